import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetBridgeForTests } from "../transport/invoke";
import {
  apiKeyOwnerId,
  applyMembershipApiKey,
  clearManagedApiKey,
  getApiKeyForOwner,
  getApiKeyInForce,
  getManagedPlatformBaseUrl,
  hadLegacyApiKey,
  loadApiKeys,
  resetCredentialsForTests,
  setManagedApiKey,
} from "./credentials";

const u1 = apiKeyOwnerId("prod", "u1");
const u2 = apiKeyOwnerId("prod", "u2");

beforeEach(() => {
  localStorage.clear();
  resetBridgeForTests();
  resetCredentialsForTests();
});

const noSecretStored = () =>
  expect(Object.values(localStorage).some((v) => /abc|sk-|old-key|managed-old/.test(String(v)))).toBe(false);

describe("model API keys", () => {
  it.each([
    ["prod", "u1", "", "prod:u1"],
    ["prod", "u1", "c9", "prod:c9:u1"],
    [" ", "u1", "", ""],
    ["prod", " ", "", ""],
  ])("the owner of %j/%j/%j is %j", (env, user, company, owner) =>
    expect(apiKeyOwnerId(env, user, company)).toBe(owner),
  );

  it("a managed key belongs to its owner only, gets the key prefix and goes to the keyring", () => {
    const shell = installFakeShell();
    setManagedApiKey("abc", u1);
    expect(getApiKeyForOwner(u1)).toBe("sk-abc");
    expect(getApiKeyForOwner(u2)).toBe("");
    clearManagedApiKey(u2);
    expect(getApiKeyForOwner(u1)).toBe("sk-abc");
    clearManagedApiKey(u1);
    expect(getApiKeyForOwner(u1)).toBe("");
    expect(shell.calls("save_api_key_for_env").map((c) => c.args.key)).toEqual(["sk-abc", ""]);
    noSecretStored();
  });

  it("in manual-key mode the key in force is used for every owner and a managed key does not replace it", async () => {
    installFakeShell({ get_api_key_for_env: () => "sk-mine" });
    localStorage.setItem("halvon_test_api_manual_override", "true");
    await loadApiKeys();
    setManagedApiKey("abc", u1);
    expect(getApiKeyInForce()).toBe("sk-mine");
    expect(getApiKeyForOwner(u2)).toBe("sk-mine");
    clearManagedApiKey(u1);
    expect(getApiKeyInForce()).toBe("sk-mine");
  });

  it("the membership answer sets and clears the owner's key and base address", () => {
    installFakeShell();
    const snap = { envKey: "prod", userId: "u1" };
    applyMembershipApiKey({ apiKey: "sk-abc", apiPlatformBaseUrl: "https://models.example.test//" }, snap);
    expect([getApiKeyForOwner(u1), getManagedPlatformBaseUrl(u1), getManagedPlatformBaseUrl(u2)]).toEqual([
      "sk-abc",
      "https://models.example.test",
      "",
    ]);
    applyMembershipApiKey({ apiKey: "", apiPlatformBaseUrl: "" }, snap);
    expect([getApiKeyForOwner(u1), getManagedPlatformBaseUrl(u1)]).toEqual(["", ""]);
    noSecretStored();
  });
});

describe("keys of an earlier run", () => {
  it.each([
    ["the keyring's key wins", "sk-ring", { halvon_test_api_key: "old-key" }, "sk-ring", []],
    ["a test-build entry moves to the keyring", "", { halvon_test_api_key: "old-key" }, "sk-old-key", ["sk-old-key"]],
    ["the oldest entry moves too", "", { halvon_api_key: "sk-old-key" }, "sk-old-key", ["sk-old-key"]],
    ["nothing anywhere", "", {}, "", []],
  ])("%s", async (_name, ring, stored, inForce, saved) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    localStorage.setItem("halvon_test_managed_api_key", "managed-old");
    localStorage.setItem("halvon_test_managed_api_key_owner", u1);
    const shell = installFakeShell({ get_api_key_for_env: () => ring });
    await loadApiKeys();
    expect(getApiKeyInForce()).toBe(inForce);
    expect(shell.calls("save_api_key_for_env").map((c) => c.args.key)).toEqual(saved);
    expect(getApiKeyForOwner(u1)).toBe("sk-managed-old");
    expect(hadLegacyApiKey()).toBe("halvon_api_key" in stored);
    expect(Object.keys(localStorage)).toEqual([]);
  });
});
