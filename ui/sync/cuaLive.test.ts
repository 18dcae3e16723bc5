import { beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeShell } from "../test-support/fakeShell";
import type { Message } from "../stores/messages";
import { useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { describeCuaAction, reduceCuaLiveState, type CuaLiveState } from "./cuaLive";
import { localStepLine, resetCuaRoutesForTests } from "./cuaRoutes";
import { resetBridgeForTests } from "../transport/invoke";
import { convertEngineMessages } from "../stores/messageConvert";
import { routeEvent } from "./router";
import { turnState } from "./turnState";

type Raw = Record<string, unknown>;
const fold = (updates: Raw[], start: CuaLiveState | null = null) =>
  updates.reduce<CuaLiveState | null>((s, raw, i) => reduceCuaLiveState(s, raw, 1000 + i * 500), start)!;
const view = (s: CuaLiveState) => ({
  phase: s.phase,
  statusText: s.statusText,
  goals: s.goals.map((g) => `${g.status}:${g.goal}`),
  takeoverActive: s.takeoverActive,
});

beforeEach(() => useUIStore.setState({ language: "en" }));

describe("the cloud live-state reducer", () => {
  it.each<[string, Raw[], ReturnType<typeof view>]>([
    [
      "a new task is planned without goals",
      [{ step_evaluate: "Task created", analysis: "Corvane task created: abc" }],
      { phase: "planning", statusText: "规划中", goals: [], takeoverActive: false },
    ],
    [
      "a plan waiting for confirmation",
      [{ step_evaluate: "Task created" }, { step_evaluate: "Plan ready", analysis: "Execution plan: 1. open" }],
      { phase: "planning_with_plan", statusText: "等待确认计划", goals: [], takeoverActive: false },
    ],
    [
      "a new goal settles the running one by its own status",
      [
        { step_evaluate: "Task created" },
        { step_evaluate: "Running", next_goal: "Open the browser" },
        { step_evaluate: "Running", next_goal: "Search the weather" },
      ],
      {
        phase: "executing",
        statusText: "执行中",
        goals: ["success:Open the browser", "running:Search the weather"],
        takeoverActive: true,
      },
    ],
    [
      "the same goal text updates the last goal only",
      [
        { status: "running", next_goal: "Open the browser" },
        { status: "running", step_evaluate: "Failed", next_goal: "Open the browser" },
      ],
      { phase: "executing", statusText: "执行中", goals: ["failed:Open the browser"], takeoverActive: false },
    ],
    [
      "a final failure settles running goals as failed",
      [
        { status: "running", next_goal: "A" },
        { status: "failed", analysis: "final state captured" },
      ],
      { phase: "planning", statusText: "已失败", goals: ["failed:A"], takeoverActive: false },
    ],
    [
      "completion settles running goals as success",
      [{ step_evaluate: "action received", analysis: "Click the button" }, { step_evaluate: "Completed" }],
      { phase: "planning", statusText: "已完成", goals: ["success:Click the button"], takeoverActive: false },
    ],
    [
      "an unknown raw status falls back to the evaluation",
      [{ status: "weird", step_evaluate: "stopped by the user?", next_goal: "X" }],
      { phase: "executing", statusText: "执行中", goals: ["running:X"], takeoverActive: true },
    ],
    [
      "a stop keeps goals and ends the takeover",
      [{ status: "running", next_goal: "X" }, { status: "stopped" }],
      { phase: "planning", statusText: "已停止", goals: ["success:X"], takeoverActive: false },
    ],
  ])("%s", (_name, updates, expected) => {
    expect(view(fold(updates))).toEqual(expected);
  });

  it("carries task data over and starts afresh on a new task", () => {
    const first = fold([
      { step_evaluate: "Task created", task_id: "t1", execution_mode: "execute", task_model: "ultra" },
      { status: "running", next_goal: "Goal one", result: "partial" },
    ]);
    expect([first.taskId, first.mode, first.taskModel, first.resultText, first.startedAt]).toEqual([
      "t1",
      "execute",
      "ultra",
      "partial",
      1000,
    ]);
    const second = reduceCuaLiveState(first, { step_evaluate: "Task created", taskId: "t2" }, 9000);
    expect([second.taskId, second.mode, second.goals.length, second.resultText, second.startedAt]).toEqual([
      "t2",
      "execute",
      0,
      "",
      9000,
    ]);
  });

  it.each<[string, unknown, string | null]>([
    ["https", { image_url: "https://cdn.test/a.png" }, "https://cdn.test/a.png"],
    [
      "a later key when the first is unsafe",
      { image_url: "file:///etc/passwd", imageUrl: "data:image/png;base64,AA" },
      "data:image/png;base64,AA",
    ],
    ["the agent context", { agent_context: { imageUrl: "/shots/1.png" } }, "/shots/1.png"],
    ["nothing usable", { currentImageUrl: "javascript:alert(1)" }, null],
  ])("takes the screenshot from %s", (_n, extra, expected) => {
    const s = fold([{ status: "running", next_goal: "G", ...(extra as Raw) }]);
    expect(s.goals[0].screenshotUrl).toBe(expected);
  });

  it("cuts long texts and keeps the first describable action", () => {
    const s = fold([
      {
        status: "running",
        next_goal: "g".repeat(400),
        result: "r".repeat(2000),
        actions: [null, "", { click: { x: 10, y: 20 } }, { type: "wait", ms: 500 }],
      },
    ]);
    expect(s.goals[0].goal).toHaveLength(280);
    expect(s.resultText).toHaveLength(1400);
    expect(s.goals[0].currentAction).toBe("Click at (10, 20)");
  });
});

describe("action descriptions", () => {
  it.each<[unknown, string]>([
    ['{"name":"open_app","arguments":{"app_name":"Safari"}}', "Open Safari"],
    [{ action: "rightsingle", position: [5, 6] }, "Right-click at (5, 6)"],
    [{ name: "double_click" }, "Double-click at the current position"],
    [{ drag: { x1: 1, y1: 2 } }, "Drag from (1, 2) to unknown position"],
    [{ name: "scroll_down" }, "Scroll down"],
    [{ name: "scroll", dy: -3.4 }, "Scroll -3"],
    [{ name: "input_text", text: "hello   world" }, "Type “hello world”"],
    [{ name: "hotkey", keys: ["ctrl", "c"] }, "Press ctrl + c"],
    [{ name: "press_combination", key1: "cmd", key2: "tab" }, "Press cmd + tab"],
    [{ name: "wait", duration_ms: 1500 }, "Wait 1.5s"],
    [{ name: "wait", seconds: 2 }, "Wait 2s"],
    [{ name: "get_screen_size" }, "Read the screen size"],
    [{ name: "zoom", level: 2, target: "x".repeat(50) }, `zoom(level=2, target=${"x".repeat(35)}…)`],
    [{ name: "zoom", desc_template: "Zoom in" }, "Zoom in"],
    ["just a sentence", "just a sentence"],
    ["{broken json", "{broken json"],
    [42, ""],
  ])("%j reads %s", (action, text) => {
    expect(describeCuaAction(action)).toBe(text);
  });

  it("keeps a description within its length", () => {
    const d = describeCuaAction({ name: "type_text", text: "a".repeat(100) }, 10);
    expect(d.length).toBeLessThanOrEqual(24);
    expect(d.endsWith("…")).toBe(true);
  });
});

describe("a local step line", () => {
  it.each<[Raw, string, string]>([
    [
      { step: 2, max_steps: 10, step_evaluate: "Success", analysis: "ok", next_goal: "none" },
      "",
      "🧠 Brain Step 2/10 ✅ Success 📊 Analysis: ok",
    ],
    [{ step_evaluate: "", next_goal: "go" }, "", "🧠 Brain Step ?/? 🤷 Unknown 🎯 Next Goal: go"],
    [{ step: 1, max_steps: 3, step_evaluate: "Failed badly" }, "", "🧠 Brain Step 1/3 ❌ Failed"],
    [{}, "  plain   text ", "plain text"],
  ])("%j gives the line", (raw, update, line) => {
    expect(localStepLine(update, raw)).toBe(line);
  });

  it("cuts a long analysis at 500 characters", () => {
    expect(localStepLine("", { step: 1, max_steps: 1, analysis: "a".repeat(600) })).toContain("a".repeat(500) + "...");
  });
});

describe("cloud step updates in a session", () => {
  const SID = "cua1";
  const msgs = () => useSessionStore.getState().messages[SID] ?? [];
  const send = (raw: Raw, update = "u") =>
    routeEvent("cuaBrainUpdate", { sessionId: SID, update, raw: { mode: "saas", ...raw } });

  beforeEach(() => {
    localStorage.clear();
    resetBridgeForTests();
    resetCuaRoutesForTests();
    useToolsStore.setState({ cuaLiveStates: {}, cuaProgress: "old line" });
    useUIStore.setState({ activeMode: "cua", cuaProvider: "saas", cuaAutoMinimize: false });
    useSessionStore.setState({
      streaming: {},
      sessions: {
        chat: [],
        cowork: [],
        code: [],
        cua: [
          {
            id: SID,
            mode: "cua",
            title: "t",
            createdAt: 1,
            updatedAt: 1,
            messageCount: 1,
            workDir: null,
            pinned: false,
          },
        ],
      },
      activeSessionId: { chat: null, cowork: null, code: null, cua: SID },
      messages: { [SID]: [{ id: "u1", role: "user", content: "check the weather", timestamp: 1 } as Message] },
    });
  });

  it("stores a finished run once, syncs it to the engine, and keeps the first run when a second starts", async () => {
    const shell = installFakeShell();
    send({ step_evaluate: "Task created", task_id: "t1" });
    expect(useToolsStore.getState().cuaProgress).toBeNull();
    send({ status: "running", next_goal: "Open weather", image_url: "https://cdn.test/1.png" });
    send({ status: "completed", result: "Sunny" });
    send({ status: "completed", result: "Sunny" });
    const stored = msgs().filter((m) => m.cuaTimeline);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ role: "assistant", content: "" });
    expect(stored[0].id).toMatch(/^cua_timeline_\d+_[0-9a-z]{8}$/);
    expect(stored[0].cuaTimeline).toMatchObject({
      statusText: "已完成",
      taskId: "t1",
      resultText: "Sunny",
      takeoverActive: false,
    });
    await flush();
    const sync = shell.calls("restore_session");
    expect(sync).toHaveLength(1);
    expect(sync[0].args).toMatchObject({ mode: "cua", sessionId: SID, workDir: null });

    // The user asks again: the next task's creation keeps the finished run where it was.
    useSessionStore
      .getState()
      .appendUserMessage(SID, { id: "u2", role: "user", content: "and tomorrow?", timestamp: 5 });
    send({ step_evaluate: "Task created", task_id: "t2" });
    expect(msgs().map((m) => m.id.replace(/^cua_timeline_.*/, "timeline"))).toEqual(["u1", "timeline", "u2"]);
    expect((useToolsStore.getState().cuaLiveStates[SID] as CuaLiveState).taskId).toBe("t2");
  });

  it("inserts an unfinished run before the latest question when a new task starts", () => {
    installFakeShell();
    send({ step_evaluate: "Task created", task_id: "t1" });
    send({ status: "running", next_goal: "Half way" });
    useSessionStore
      .getState()
      .appendUserMessage(SID, { id: "u2", role: "user", content: "stop, do this", timestamp: 5 });
    send({ step_evaluate: "Task created", task_id: "t2" });
    const ids = msgs().map((m) => (m.cuaTimeline ? "timeline" : m.id));
    expect(ids).toEqual(["u1", "timeline", "u2"]);
  });

  it("ignores an empty cloud update", () => {
    installFakeShell();
    send({}, "");
    expect(useToolsStore.getState().cuaLiveStates[SID]).toBeUndefined();
    expect(msgs()).toHaveLength(1);
  });

  it("minimizes the window once when the run starts executing, only with the setting on", () => {
    for (const on of [false, true]) {
      resetCuaRoutesForTests();
      turnState.minimizedForCua.clear();
      useToolsStore.setState({ cuaLiveStates: {} });
      useUIStore.setState({ cuaAutoMinimize: on });
      installFakeShell();
      let minimized = 0;
      (window as unknown as { halvonShell: { window: unknown } }).halvonShell.window = {
        minimize: () => Promise.resolve(++minimized),
      };
      send({ step_evaluate: "Task created" });
      send({ status: "running", next_goal: "A" });
      send({ status: "running", next_goal: "B" });
      expect(minimized).toBe(on ? 1 : 0);
    }
  });

  it("logs a failed sync and keeps the messages", async () => {
    installFakeShell({
      restore_session: () => {
        throw new Error("engine gone");
      },
    });
    send({ status: "running", next_goal: "G" });
    send({ status: "failed", result: "No network" });
    await flush();
    expect(msgs().filter((m) => m.cuaTimeline)).toHaveLength(1);
  });
});

describe("a loaded computer-use session", () => {
  it("keeps each stored timeline and ignores one that is not an object", () => {
    const timeline = { statusText: "已完成", goals: [] };
    const list = convertEngineMessages([
      { id: "u1", role: "user", content: "go", timestamp: 1 },
      { id: "cua_timeline_2_x", role: "assistant", content: "", timestamp: 2, cuaTimeline: timeline },
      { id: "a3", role: "assistant", content: "done", timestamp: 3, cuaTimeline: "junk" },
    ]);
    expect(list.map((m) => [m.id, m.cuaTimeline ?? null])).toEqual([
      ["u1", null],
      ["cua_timeline_2_x", timeline],
      ["a3", null],
    ]);
  });
});
