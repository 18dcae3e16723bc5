import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetBridgeForTests } from "../transport/invoke";
import { syncEngineState } from "./engineSync";
import { useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";
import { defaultModelModeConfig, setModelModeConfig } from "../stores/models";
import { resetCredentialsForTests } from "../stores/credentials";

const record = (id: string) => ({
  id,
  mode: "code" as const,
  title: "t",
  createdAt: 1,
  updatedAt: 1,
  messageCount: 0,
  workDir: "/repo",
  pinned: false,
  reasoningModel: "halvon-brain",
});

beforeEach(() => {
  localStorage.clear();
  resetCredentialsForTests();
  // The built-in route with the base address a cloud sign-in gives it.
  const routed = defaultModelModeConfig();
  routed.providers[0].baseUrl = "https://models.example.test";
  setModelModeConfig(routed);
  resetBridgeForTests();
  useUIStore.setState({ activeMode: "code", workDir: "/repo", language: "en" });
  useSessionStore.setState({
    messages: {},
    streaming: {},
    sessions: { chat: [], cowork: [], cua: [], code: [record("s1")] },
    activeSessionId: { chat: null, cowork: null, cua: null, code: "s1" },
  });
});

const step = (i: { cmd: string; args: Record<string, unknown> }) =>
  i.cmd === "set_config" ? "set_config:" + i.args.key : i.cmd;

describe("engine state sync after a restart", () => {
  it("pushes the settings, the account and then the active session, in order", async () => {
    const shell = installFakeShell();
    await syncEngineState("restart");
    const steps = shell.invokes.filter((i) => i.cmd !== "append_log" && i.cmd !== "set_runtime_log_config").map(step);
    expect(steps).toEqual([
      "get_config",
      "get_api_key_for_env",
      "set_config:apiKey",
      "set_config:baseUrl",
      "switch_model",
      "set_config:model",
      // a model route handed over: the set-up notice asks the engine again
      "get_config",
      "set_config:saasCUAFeatureEnabled",
      "set_config:cuaProfile",
      "set_config:cuaProvider",
      "set_config:saasCUAMode",
      "set_config:saasCUATaskModel",
      "set_config:saasCUADisplayId",
      "set_config:verifyAnswers",
      "set_config:userProfile",
      "set_config:allowComputerUse",
      "set_config:allowWebSearch",
      "soul_read",
      "set_config:saasCUAFeatureEnabled",
      "set_config:cloudAuthPhase",
      "set_config:cloudAuthToken",
      "set_config:authApiBase",
      "set_config:cloudEnvKey",
      "set_config:cloudExternalUserId",
      "set_config:cloudCompanyId",
      "set_config:cloudDeploymentMode",
      "set_config:deviceId",
      "set_config:apiKey",
      // the endpoint may have changed hands: the set-up notice asks the engine again
      "get_config",
      "list_skills",
      "python_runtime_status",
      "set_work_dir",
      "set_work_dir",
      "load_session",
      "get_worktree_status",
    ]);
    // The model goes back as the user's own choice, with its route.
    expect(shell.calls("switch_model")[0].args).toEqual({ model: "halvon-brain", managed: true });
    expect(shell.calls("set_config").find((c) => c.args.key === "baseUrl")?.args.value).toBe(
      "https://models.example.test/v1",
    );
    expect(shell.calls("set_work_dir").map((c) => c.args)).toEqual([
      { path: "/repo" },
      { path: "/repo", sessionId: "s1" },
    ]);
  });

  it("gives a Chat session no folder of its own unless it has one", async () => {
    useUIStore.setState({ activeMode: "chat" });
    useSessionStore.setState({
      sessions: { chat: [{ ...record("c1"), mode: "chat", workDir: "" }], cowork: [], cua: [], code: [record("s1")] },
      activeSessionId: { chat: "c1", cowork: null, cua: null, code: "s1" },
    });
    const shell = installFakeShell();
    await syncEngineState("restart");
    expect(shell.calls("set_work_dir").map((c) => c.args)).toEqual([{ path: "/repo" }]);
  });

  it("restores local messages instead of loading, and starts a new chat when loading fails", async () => {
    let shell = installFakeShell();
    useSessionStore.getState().appendUserMessage("s1", { id: "m1", role: "user", content: "hi", timestamp: 1 });
    useSessionStore
      .getState()
      .appendUserMessage("s1", { id: "n1", role: "assistant", content: "note", timestamp: 2, uiOnly: true });
    await syncEngineState("init");
    expect(shell.calls("load_session")).toHaveLength(0);
    expect((shell.calls("restore_session")[0].args.messages as { id: string }[]).map((m) => m.id)).toEqual(["m1"]);

    useSessionStore.setState({ messages: {} });
    shell = installFakeShell({
      load_session: () => {
        throw new Error("no such session");
      },
    });
    await syncEngineState("init");
    expect(shell.calls("new_chat").map((c) => c.args)).toEqual([{ mode: "code", sessionId: "s1" }]);
  });

  it("writes no API key or developer setting into browser storage", async () => {
    localStorage.setItem("halvon_test_custom_model_api_key", "sk-secret");
    localStorage.setItem("halvon_deepseek_api_key", "sk-other");
    installFakeShell();
    await syncEngineState("init");
    const keys = Object.keys(localStorage);
    expect(keys.filter((k) => /api_key|token|secret/i.test(k))).toEqual([]);
    expect(Object.values(localStorage).some((v) => String(v).includes("sk-"))).toBe(false);
  });
});

describe("model push without a usable route", () => {
  it("leaves the engine's own model alone while the built-in route has no base address", async () => {
    setModelModeConfig(defaultModelModeConfig());
    const shell = installFakeShell();
    await syncEngineState("init");
    expect(shell.calls("switch_model")).toEqual([]);
    expect(shell.calls("set_config").filter((c) => c.args.key === "model" || c.args.key === "baseUrl")).toEqual([]);
  });
});

describe("history at start-up", () => {
  it("asks for the active chat's history first, once", async () => {
    useUIStore.setState({ activeMode: "chat", workDir: null });
    useSessionStore.setState({
      sessions: {
        chat: [{ ...record("c1"), mode: "chat", workDir: null, messageCount: 12 }],
        cowork: [],
        cua: [],
        code: [],
      },
      activeSessionId: { chat: "c1", cowork: null, cua: null, code: null },
    });
    const shell = installFakeShell();
    await syncEngineState("init");
    const steps = shell.invokes.filter((i) => i.cmd !== "append_log" && i.cmd !== "set_runtime_log_config").map(step);
    expect(steps.slice(0, 2)).toEqual(["load_session", "get_config"]);
    expect(steps.filter((s) => s === "load_session")).toHaveLength(1);
  });

  it("loads a session with a work directory only after the directory is set", async () => {
    const shell = installFakeShell();
    useSessionStore.setState({
      sessions: { chat: [], cowork: [], cua: [], code: [{ ...record("s1"), messageCount: 3 }] },
    });
    await syncEngineState("init");
    const steps = shell.invokes.map(step);
    expect(steps.indexOf("load_session")).toBeGreaterThan(steps.lastIndexOf("set_work_dir"));
  });
});
