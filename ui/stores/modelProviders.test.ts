import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import {
  apiKeyFormError,
  applyActiveProvider,
  normalizeBaseUrl,
  parseStoredRows,
  resetModelProvidersForTests,
  ROWS_KEY,
  useModelProviders,
} from "./modelProviders";
import { useEngineConfigStore } from "./engineConfig";

afterEach(() => {
  localStorage.clear();
  resetModelProvidersForTests();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("model providers", () => {
  it.each([
    ["https://api.example.com/v1/", "https://api.example.com/v1"],
    ["  http://127.0.0.1:8000/v1 ", "http://127.0.0.1:8000/v1"],
    ["file:///etc/passwd", ""],
    ["javascript:alert(1)", ""],
    ["https://user:pw@example.com/v1", ""],
    ["api.example.com/v1", ""],
    ["", ""],
  ])("base address %j reads as %j", (raw, expected) => {
    expect(normalizeBaseUrl(raw)).toBe(expected);
  });

  it.each([
    ["", "empty"],
    ["abc" + "x".repeat(30), "prefix"],
    ["sk-" + "a".repeat(19), "length"],
    ["sk-" + "a".repeat(129), "length"],
    ["sk-" + "a".repeat(20) + ".b", "charset"],
    ["sk-" + "a_b-C9".repeat(5), null],
  ])("key %j: %s", (key, error) => {
    expect(apiKeyFormError(key)).toBe(error);
  });

  it("reads stored rows with defaults and hands back keys found in them", () => {
    const { rows, keys } = parseStoredRows(
      [
        {
          id: "custom-1",
          name: "A",
          baseUrl: "http://x/v1",
          model: "m",
          apiKey: "sk-old",
          testStatus: "success",
          testMessage: "ok",
        },
        { name: "B", testStatus: "testing" },
        { id: "custom-1", name: "dup" },
        "junk",
      ],
      1000,
    );
    expect(rows.map((r) => [r.id, r.name, r.testStatus])).toEqual([
      ["custom-1", "A", "success"],
      ["custom-1001", "B", "idle"],
      ["custom-1002", "dup", "idle"],
    ]);
    expect([...keys]).toEqual([["custom-1", "sk-old"]]);
  });

  it("a key found in a stored row goes to the keyring and the rows are rewritten without it at once", async () => {
    const shell = installFakeShell();
    localStorage.setItem(
      ROWS_KEY,
      JSON.stringify([{ id: "custom-7", name: "Mine", baseUrl: "http://h/v1", model: "m", apiKey: "sk-leaked" }]),
    );
    useModelProviders.getState().load();
    expect(localStorage.getItem(ROWS_KEY)).not.toContain("sk-leaked");
    await flush();
    expect(shell.calls("save_api_key_for_env").map((c) => c.args)).toEqual([
      { envKey: "model-provider-custom-7", key: "sk-leaked" },
    ]);
    for (let i = 0; i < localStorage.length; i++)
      expect(localStorage.getItem(localStorage.key(i)!)).not.toContain("sk-leaked");
  });

  it("the chosen row is handed to the engine with its keyring key and the model as the user's choice", async () => {
    const shell = installFakeShell({
      get_api_key_for_env: (a) => (a.envKey === "model-provider-custom-9" ? "sk-kept" : ""),
    });
    localStorage.setItem(
      ROWS_KEY,
      JSON.stringify([{ id: "custom-9", name: "Local", baseUrl: "http://127.0.0.1:9/v1/", model: "llama" }]),
    );
    useModelProviders.getState().load();
    await useModelProviders.getState().choose("custom-9");
    const sent = shell.invokes
      .filter((i) => i.cmd === "set_config" || i.cmd === "switch_model")
      .map((i) => [i.cmd, i.args.key ?? "", i.args.value ?? i.args.model, i.args.managed === true]);
    expect(sent).toEqual([
      ["set_config", "baseUrl", "http://127.0.0.1:9/v1", true],
      ["set_config", "apiKey", "sk-kept", false],
      ["switch_model", "", "llama", true],
      ["set_config", "model", "llama", true],
    ]);
    expect(await applyActiveProvider()).toBe(true);
  });

  it("choosing a row makes the set-up notice follow the endpoint now in force", async () => {
    const config = { baseUrl: "", model: "" };
    installFakeShell({
      set_config: (args) => {
        if (args.key === "baseUrl" || args.key === "model") config[args.key] = String(args.value);
        return null;
      },
      get_config: () => ({ modelConfigured: config.baseUrl !== "" && config.model !== "" }),
    });
    useEngineConfigStore.getState().setFromConfig({ modelConfigured: false });
    localStorage.setItem(
      ROWS_KEY,
      JSON.stringify([{ id: "custom-1", name: "Local", baseUrl: "http://127.0.0.1:9/v1", model: "llama" }]),
    );
    useModelProviders.getState().load();
    await useModelProviders.getState().choose("custom-1");
    expect(useEngineConfigStore.getState().modelConfigured).toBe(true);
  });

  it("a row without a model or with a bad address is never handed to the engine", async () => {
    const shell = installFakeShell();
    localStorage.setItem(ROWS_KEY, JSON.stringify([{ id: "custom-3", name: "X", baseUrl: "ftp://h", model: "m" }]));
    useModelProviders.getState().load();
    await useModelProviders.getState().choose("custom-3");
    expect(shell.calls("set_config")).toEqual([]);
  });
});
