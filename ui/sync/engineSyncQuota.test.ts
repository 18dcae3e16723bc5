import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetBridgeForTests } from "../transport/invoke";
import {
  NO_API_KEY_MESSAGE,
  pushAccountBeforeSend,
  quotaBootstrapSettled,
  syncAuthState,
  syncEngineState,
} from "./engineSync";
import { defaultModelModeConfig, setModelModeConfig, setSelectedModel } from "../stores/models";
import { resetCredentialsForTests } from "../stores/credentials";
import { useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";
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
  resetCredentialsForTests();
  setModelModeConfig(defaultModelModeConfig());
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

const configPushes = (shell: ReturnType<typeof installFakeShell>) =>
  shell.invokes
    .filter(
      (i) =>
        i.cmd === "switch_model" ||
        (i.cmd === "set_config" && ["apiKey", "baseUrl", "model"].includes(String(i.args.key))),
    )
    .map((i) =>
      i.cmd === "switch_model"
        ? ["switch_model", i.args.model, i.args.managed]
        : [i.args.key, i.args.value, i.args.managed],
    );

describe("the managed key and the model routes", () => {
  beforeEach(() => {
    useUIStore.setState({ activeMode: "chat" });
    useSessionStore.setState({ activeSessionId: { chat: null, cowork: null, cua: null, code: null } });
    setSelectedModel("halvon-brain");
  });

  it("a sign-in gives the routes the answer's base address and the engine its key and model", async () => {
    const shell = installFakeShell();
    setQuotaSummaryBuilderForTests(async () => summary({ apiKey: "abc", apiPlatformBaseUrl: "http://127.0.0.1:9/" }));
    await syncAuthState("auth-change");
    await quotaBootstrapSettled();
    expect(configPushes(shell)).toEqual([
      ["apiKey", "", undefined],
      ["apiKey", "sk-abc", undefined],
      ["baseUrl", "http://127.0.0.1:9/v1", true],
      ["switch_model", "halvon-brain", true],
      ["model", "halvon-brain", true],
    ]);
    // An engine restart hands the same model back with its route and the owner's key.
    shell.invokes.length = 0;
    await syncEngineState("restart");
    await quotaBootstrapSettled();
    expect(configPushes(shell).slice(0, 4)).toEqual([
      ["apiKey", "sk-abc", undefined],
      ["baseUrl", "http://127.0.0.1:9/v1", true],
      ["switch_model", "halvon-brain", true],
      ["model", "halvon-brain", true],
    ]);
    expect(Object.values(localStorage).some((v) => String(v).includes("abc"))).toBe(false);
  });

  it.each([
    ["the answer has no key", async () => summary({})],
    [
      "the answer is a failure",
      async () => {
        throw new Error("HTTP 502");
      },
    ],
  ])("a send is stopped when %s", async (_name, builder) => {
    const shell = installFakeShell();
    setQuotaSummaryBuilderForTests(async () => summary({ apiKey: "abc" }));
    await syncAuthState("auth-change");
    await quotaBootstrapSettled();
    setQuotaSummaryBuilderForTests(builder);
    await expect(pushAccountBeforeSend()).rejects.toThrow();
    // The engine keeps no key of the account, and the send never went out.
    const keys = configPushes(shell).filter((p) => p[0] === "apiKey");
    expect(keys[keys.length - 1]).toEqual(["apiKey", "", undefined]);
    expect(shell.calls("send_message")).toEqual([]);
  });

  it("a send without a key names the reason", async () => {
    setQuotaSummaryBuilderForTests(async () => summary({}));
    await expect(pushAccountBeforeSend()).rejects.toThrow(NO_API_KEY_MESSAGE);
  });
});
