import { describe, expect, it } from "vitest";
import {
  buildSnapshot,
  changedKeys,
  isSecretLikeKey,
  levelFromList,
  levelsFor,
  permissionKeys,
  type SettingsForm,
} from "./engineKeys";
import { initialSection } from "./SettingsScreen";

const base: SettingsForm = {
  theme: "system",
  language: "zh",
  showThinking: false,
  permissionLevel: "ask",
  developerMode: false,
  logLevel: "info",
  soul: "严谨的办公/代码助手",
  cuaProvider: "local",
  cuaMode: "fast",
  cuaAutoMinimize: false,
  saasCUADisplayId: null,
};

describe("settings to engine keys", () => {
  // Each change of the form, and exactly the engine keys (with values) it must send.
  it.each<[string, Partial<SettingsForm>, [string, string][]]>([
    ["theme", { theme: "dark" }, [["theme", "dark"]]],
    ["language", { language: "en" }, [["language", "en"]]],
    ["show thinking", { showThinking: true }, [["showThinking", "true"]]],
    ["ask to trust all", { permissionLevel: "bypass" }, [["permissionMode", "bypass"]]],
    ["ask to auto-safe", { permissionLevel: "auto-safe" }, [["autoSafeTools", "true"]]],
    ["log level debug", { logLevel: "debug" }, [["logLevels", "audit,error,warn,info,debug"]]],
    ["log level audit", { logLevel: "audit" }, [["logLevels", "audit"]]],
    ["computer-use mode", { cuaMode: "general" }, [["cuaMode", "general"]]],
    ["computer-use provider", { cuaProvider: "saas" }, [["cuaProvider", "saas"]]],
    ["cloud display", { saasCUADisplayId: "2" }, [["saasCUADisplayId", "2"]]],
    ["personality (internal key)", { soul: "  brief  " }, [["__soul", "brief"]]],
    ["personality cut to 500", { soul: "x".repeat(600) }, [["__soul", "x".repeat(500)]]],
    ["developer mode alone", { developerMode: true }, []],
    ["minimise window alone", { cuaAutoMinimize: true }, []],
  ])("%s", (_name, patch, expected) => {
    const before = buildSnapshot(base, "local");
    const after = buildSnapshot({ ...base, ...patch }, "local");
    expect(changedKeys(before, after)).toEqual(expected);
  });

  it("a first save (nothing sent yet) sends every key in order, file logging always on", () => {
    const keys = changedKeys(null, buildSnapshot(base, "dual"));
    expect(keys.map(([k]) => k)).toEqual([
      "logToFile",
      "logLevels",
      "theme",
      "showThinking",
      "language",
      "cuaMode",
      "cuaProfile",
      "cuaProvider",
      "saasCUADisplayId",
      "__soul",
      "permissionMode",
      "autoSafeTools",
    ]);
    expect(keys[0]).toEqual(["logToFile", "true"]);
    expect(keys[6]).toEqual(["cuaProfile", "dual"]);
  });

  it.each([
    ["ask", "ask", "false"],
    ["auto-safe", "ask", "true"],
    ["bypass", "bypass", "false"],
  ] as const)("permission %s is %s / %s", (level, mode, safe) => {
    expect(permissionKeys(level)).toEqual({ permissionMode: mode, autoSafeTools: safe });
  });

  it.each([
    [["audit", "error", "warn", "info", "debug"], "debug"],
    [["audit", "error"], "error"],
    ["audit,warn", "warn"],
    [["audit"], "audit"],
    [[], "info"],
    [["bogus"], "audit"],
  ])("stored list %j reads back as %s", (list, level) => {
    expect(levelFromList(list)).toBe(level);
    expect(levelFromList(levelsFor(level as never))).toBe(level);
  });

  it.each([
    ["halvon_test_api_key", true],
    ["halvon_auth_token:dev", true],
    ["halvon_deepseek_apiKey", true],
    ["halvon_test_password", true],
    ["halvon_client_secret", true],
    ["halvon_test_search_engine", false],
    ["halvon_test_settings_base_url", false],
  ])("seeding treats %s as secret: %s", (key, secret) => {
    expect(isSecretLikeKey(key)).toBe(secret);
  });

  it.each([
    ["memory", false, "memory"],
    ["modelConfig", false, "modelConfig"],
    ["modelConfig", true, "appearance"],
    ["connectors", true, "appearance"],
    ["nope", false, "appearance"],
    [null, false, "appearance"],
  ])("asked for %s (prod %s) the screen opens at %s", (asked, prod, expected) => {
    expect(initialSection(asked, prod)).toBe(expected);
  });
});
