import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { lookupText } from "../../platform/i18n";
import {
  apiKeyOwnerId,
  resetCredentialsForTests,
  setManagedApiKey,
  setManagedPlatformBaseUrl,
} from "../../stores/credentials";
import { setSelectedModel } from "../../stores/models";
import { testBuiltInProvider } from "./ModelConfigPanel";

type ManagedModel = { baseUrl: string; apiKey: string; model: string };

// A signed-in member: the managed key and address belong to this owner.
vi.mock("../../stores/auth", async (load) => ({
  ...(await load<typeof import("../../stores/auth")>()),
  getAuthSidecarSnapshot: () => ({ phase: "authenticated", envKey: "test", userId: "u-1", token: "t" }),
}));

const t = (k: string, vars?: Record<string, string | number>) => lookupText("en", k, vars);
const KEY = "sk-" + "a".repeat(24);

beforeEach(() => {
  localStorage.clear();
  resetCredentialsForTests();
});

/** What the sign-in sync keeps from the API-key ensure answer, for the signed-in owner. */
function holdManaged(value: ManagedModel | null): void {
  if (!value) return;
  const owner = apiKeyOwnerId("test", "u-1");
  setManagedApiKey(value.apiKey, owner);
  setManagedPlatformBaseUrl(value.baseUrl, owner);
  setSelectedModel(value.model);
}

describe("testing the built-in provider", () => {
  it.each<[string, ManagedModel | null, boolean, string, string[]]>([
    ["no managed key or address", null, false, t("settings.testApi.fillRequired"), []],
    [
      "a key of the wrong form is kept for the engine but not tested",
      { baseUrl: "https://m.example", apiKey: "sk-short", model: "m1" },
      false,
      t("settings.apiKey.formatError.length", { min: 20, max: 128 }),
      ["set_config apiKey sk-short", "set_config baseUrl https://m.example/v1"],
    ],
    [
      "a good key is tested at the address with /v1",
      { baseUrl: "https://m.example/v1/", apiKey: KEY, model: "m1" },
      true,
      t("settings.testApi.success"),
      [
        `set_config apiKey ${KEY}`,
        "set_config baseUrl https://m.example/v1",
        `test_api ${KEY} https://m.example/v1 m1`,
      ],
    ],
    [
      "a refused test reports the service's message",
      { baseUrl: "https://refuse.example", apiKey: KEY, model: "m1" },
      false,
      t("settings.testApi.failed", { message: "401 Unauthorized" }),
      [
        `set_config apiKey ${KEY}`,
        "set_config baseUrl https://refuse.example/v1",
        `test_api ${KEY} https://refuse.example/v1 m1`,
      ],
    ],
  ])("%s", async (_, value, ok, message, calls) => {
    holdManaged(value);
    const shell = installFakeShell({
      test_api: (a) => {
        if (String(a.baseUrl).includes("refuse")) throw new Error("401 Unauthorized");
        return "ok";
      },
    });
    expect(await testBuiltInProvider("en", t)).toEqual({ ok, message });
    const seen = shell.invokes
      .filter((i) => i.cmd === "set_config" || i.cmd === "test_api")
      .map((i) =>
        i.cmd === "set_config"
          ? `set_config ${i.args.key} ${i.args.value}`
          : `test_api ${i.args.apiKey} ${i.args.baseUrl} ${i.args.model}`,
      );
    expect(seen).toEqual(calls);
    if (value) expect(localStorage.getItem("halvon_test_settings_base_url")).toMatch(/\/v1$/);
  });
});
