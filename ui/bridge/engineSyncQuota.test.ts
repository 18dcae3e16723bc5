import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetBridgeForTests } from "./invoke";
import { quotaBootstrapSettled, syncAuthState } from "./engineSync";
import { QUOTA_UPDATED_EVENT, setQuotaSummaryBuilderForTests, useQuotaStore, type QuotaSummary } from "../stores/quota";

const snap = vi.hoisted(() => ({
  phase: "authenticated",
  selectedEnvKey: "dev",
  envKey: "dev",
  authApiBase: "http://127.0.0.1:7880",
  cloudWebUrl: "",
  token: "tok",
  userId: "u1",
  username: "ann",
  companyId: "",
  companyName: "",
  companyDeploymentMode: "",
  deploymentMode: "",
}));
vi.mock("../stores/auth", async (original) => ({
  ...(await original<typeof import("../stores/auth")>()),
  getAuthSidecarSnapshot: () => snap,
}));

const summary = (extra: Partial<QuotaSummary>): QuotaSummary => ({
  companyId: "",
  companyName: "",
  apiPlatformBaseUrl: "https://models.example.test",
  apiPlatformUsername: "ann",
  apiPlatformAccountId: "u1",
  quota: 2000000,
  usedQuota: 0,
  quotaPerUnit: 10000,
  displayName: "积分",
  apiKeyReady: false,
  apiKey: "",
  tokenName: "",
  ...extra,
});

let events: unknown[] = [];
const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
beforeEach(() => {
  localStorage.clear();
  resetBridgeForTests();
  installFakeShell();
  useQuotaStore.getState().reset();
  events = [];
  window.addEventListener(QUOTA_UPDATED_EVENT, onEvent);
});
afterEach(() => {
  window.removeEventListener(QUOTA_UPDATED_EVENT, onEvent);
  setQuotaSummaryBuilderForTests(null);
  snap.phase = "authenticated";
  snap.token = "tok";
});

describe("credits summary after sign-in", () => {
  it.each([
    ["a key handed out", "authenticated", "tok", { apiKey: "sk-a" }, { apiKey: "sk-a", apiKeyReady: true }],
    ["a key not ready yet", "authenticated", "tok", {}, { apiKey: "", apiKeyReady: false }],
    [
      "ready without a key in the answer",
      "authenticated",
      "tok",
      { apiKeyReady: true },
      { apiKey: "", apiKeyReady: true },
    ],
    ["signed out", "unauthenticated", "", { apiKey: "sk-a" }, null],
    ["no token", "authenticated", "", { apiKey: "sk-a" }, null],
  ])("%s", async (_name, phase, token, answer, want) => {
    snap.phase = phase;
    snap.token = token;
    const builder = vi.fn(async () => summary(answer));
    setQuotaSummaryBuilderForTests(builder);
    await syncAuthState("auth-change");
    await quotaBootstrapSettled();
    if (want === null) {
      expect(builder).not.toHaveBeenCalled();
      expect(events).toEqual([]);
      return;
    }
    expect(builder).toHaveBeenCalledTimes(1);
    expect(events).toHaveLength(1);
    expect(events[0]).toMatchObject({ quota: 2000000, ...want });
    // The page's own listener applied it to the credits store as a full summary.
    expect(useQuotaStore.getState().summary).toMatchObject(want);
  });

  it("a failed fetch sends no event and leaves the sync finished", async () => {
    setQuotaSummaryBuilderForTests(async () => {
      throw new Error("HTTP 502");
    });
    await syncAuthState("init");
    await quotaBootstrapSettled();
    expect(events).toEqual([]);
    expect(useQuotaStore.getState().summary).toBeNull();
  });
});
