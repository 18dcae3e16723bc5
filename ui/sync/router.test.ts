import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { isStaleInstanceEvent, resetRouterForTests, routeEvent } from "./router";
import { useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";
import { useMcpSettings } from "../stores/mcpSettings";
import { useToolsStore } from "../stores/tools";

const ACTIVE = "session_active";
let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  shell = installFakeShell();
  resetRouterForTests();
  useUIStore.setState({ activeMode: "chat" });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    activeSessionId: { chat: ACTIVE, cowork: null, code: null, cua: null },
  });
});
afterEach(() => vi.useRealTimers());

const textOf = (id: string) => useSessionStore.getState().streaming[id]?.text;

describe("instance fence", () => {
  const cases: { name: string; current: string | null; payload: Record<string, unknown>; lands: string | null }[] = [
    {
      name: "an event of the current instance lands in its session",
      current: "B",
      payload: { sessionId: "s1", _appInstanceId: "B" },
      lands: "s1",
    },
    {
      name: "a stale instance's event is dropped",
      current: "B",
      payload: { sessionId: "s1", _appInstanceId: "A" },
      lands: null,
    },
    { name: "an unstamped event always passes", current: "B", payload: { sessionId: "s1" }, lands: "s1" },
    {
      name: "before any instance is known nothing is fenced",
      current: null,
      payload: { sessionId: "s1", _appInstanceId: "A" },
      lands: "s1",
    },
    {
      name: "a stamped event without a session is dropped",
      current: "B",
      payload: { _appInstanceId: "B" },
      lands: null,
    },
    {
      name: "an unstamped event without a session goes to the active session",
      current: "B",
      payload: {},
      lands: ACTIVE,
    },
    {
      name: "an empty stamp counts as unstamped",
      current: "B",
      payload: { sessionId: "s1", _appInstanceId: "" },
      lands: "s1",
    },
  ];
  it.each(cases)("$name", ({ current, payload, lands }) => {
    if (current) routeEvent("sidecarStarted", { appInstanceId: current });
    routeEvent("token", { ...payload, text: "x" });
    routeEvent("thinking", { ...payload, text: "y" });
    const ids = Object.keys(useSessionStore.getState().streaming);
    expect(ids).toEqual(lands ? [lands] : []);
    if (lands) expect(useSessionStore.getState().streaming[lands].thinking).toBe("y");
  });

  it("replacing the instance fences the old one and logs the replacement", () => {
    routeEvent("sidecarStarted", { appInstanceId: "A" });
    routeEvent("sidecarStarted", { appInstanceId: "B", sidecarPid: 7 });
    expect(isStaleInstanceEvent({ _appInstanceId: "A" })).toBe(true);
    expect(isStaleInstanceEvent({ _appInstanceId: "B" })).toBe(false);
    expect(shell.logEvents().map((e) => e.event)).toContain("sidecar.instance.replaced");
  });

  it("host events are never fenced: a crash from any instance runs the recovery", () => {
    routeEvent("sidecarStarted", { appInstanceId: "B" });
    useSessionStore.getState().appendStreamToken("partial", "s1");
    routeEvent("crashed", { _appInstanceId: "A" });
    expect(textOf("s1")).toBeUndefined();
    expect(useSessionStore.getState().messages.s1[0].content).toMatch(/\*\*Error:\*\* /);
  });

  it("throttles the stale-drop warning and reports the drops in between", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    routeEvent("sidecarStarted", { appInstanceId: "B" });
    const drops = () => shell.logEvents().filter((e) => e.event === "sidecar.event.stale_instance_drop");
    for (let i = 0; i < 10; i++) routeEvent("token", { sessionId: "s", text: "x", _appInstanceId: "A" });
    expect(drops()).toHaveLength(1);
    vi.setSystemTime(1_006_000);
    routeEvent("token", { sessionId: "s", text: "x", _appInstanceId: "A" });
    expect(drops()).toHaveLength(2);
    expect((drops()[1].data as { droppedSinceLastLog: number }).droppedSinceLastLog).toBe(10);
  });
});

describe("routing", () => {
  it("hides status lines the engine marks as bookkeeping, whatever their wording, and shows progress", () => {
    useSessionStore.getState().startStreaming(ACTIVE);
    routeEvent("status", { message: "Reading the answer", kind: "bookkeeping" });
    expect(useSessionStore.getState().streaming[ACTIVE].statusText).toBe("");
    routeEvent("status", { message: "Reading file..." });
    expect(useSessionStore.getState().streaming[ACTIVE].statusText).toBe("Reading file...");
  });

  // Each agreed bookkeeping wording, as a line without a mark would bring it.
  it.each([
    ["Config updated: theme", false],
    ["config updated for key showThinking", false],
    ["Engine initialized", false],
    ["Halvon Engine ready", false],
    ["  halvon engine READY  ", false],
    ["Invalid model selection", false],
    ["Model config is locked in this build", false],
    ["All permissions reset to defaults", false],
    ["SaaS CUA is disabled by feature flag", false],
    ["Python runtime ready", false],
    ["New conversation started", false],
    ["Model switched to halvon-brain", false],
    ["Permission mode: bypass", false],
    ["Auto-safe mode: on", false],
    ["Planning mode ON", false],
    ["Planning mode off", false],
    ["CUA mode: local", false],
    ["CUA profile: default", false],
    ["CUA provider: local", false],
    ["CUA provider is locked in this build", false],
    ["SaaS CUA mode: fast", false],
    ["SaaS CUA task model: m", false],
    ["SaaS CUA display: 1", false],
    ["SaaS CUA feature: on", false],
    ["Search engine: bing", false],
    ["File logging: on", false],
    ["Session deleted: session_1", false],
    // Near misses are progress.
    ["Config updates are being read", true],
    ["Halvon Engine ready to answer", true],
    ["Model switched tomorrow", true],
    ["Planning mode ONLINE", true],
    ["Reading file...", true],
  ])("an unmarked status line %j is shown: %s", (message, shown) => {
    useSessionStore.getState().startStreaming(ACTIVE);
    routeEvent("status", { message });
    expect(useSessionStore.getState().streaming[ACTIVE].statusText).toBe(shown ? message : "");
  });

  it.each([
    [{ message: "Compacting the conversation…", compaction: "started" }, true],
    [{ message: "compact failed: down", compaction: "failed" }, false],
    [{ message: "Nothing to compact: the conversation is too small", compaction: "skipped" }, false],
    // The wording alone ends nothing.
    [{ message: "compact skipped: a new message arrived meanwhile" }, true],
  ])("a status line %j leaves the session compacting: %s", (p, stillCompacting) => {
    useUIStore.getState().setCompacting(true, "s");
    routeEvent("status", { sessionId: "s", ...p });
    expect(!!useUIStore.getState().compactingBySessionId.s).toBe(stillCompacting);
    useUIStore.getState().setCompacting(false);
  });

  it.each([
    [{ durationMs: 90000 }, 2],
    [{}, 5],
    [{ durationMinutes: 3.4 }, 3],
  ])("a turn budget notice of %j shows %i minutes", (p, minutes) => {
    routeEvent("turnBudgetReached", { sessionId: "s", ...p });
    expect(useSessionStore.getState().messages.s[0].notice).toEqual({
      kind: "turn_budget_reached",
      durationMinutes: minutes,
    });
  });

  it("re-arms the sync after a restart with the restart reason", async () => {
    routeEvent("restarted", { attempts: 1 });
    await vi.waitFor(
      () =>
        expect(
          shell
            .logEvents()
            .some((e) => e.event === "sidecar.sync.corvane" && (e.data as { reason: string }).reason === "restart"),
        ).toBe(true),
      { timeout: 5000 },
    );
  });

  it("a scheduled job's run lands in the sidebar of its mode under the job's name, once", () => {
    useSessionStore.setState({ sessions: { chat: [], cowork: [], code: [], cua: [] } });
    const job = { id: "job_1", name: "Morning digest", cron: "0 9 * * *", mode: "chat", prompt: "digest" };
    routeEvent("jobRun", { jobId: "job_1", name: "Morning digest", sessionId: "session_job", job });
    routeEvent("jobRun", { jobId: "job_1", name: "Morning digest", sessionId: "session_job", job });
    const { sessions } = useSessionStore.getState();
    expect(sessions.chat.map((r) => [r.id, r.title])).toEqual([["session_job", "Morning digest"]]);
    expect(sessions.cowork).toEqual([]);
    expect(shell.calls("list_jobs").length).toBe(2);
    // The job's prompt is the user's message, once, and the run's answer streams under it.
    const messages = useSessionStore.getState().messages.session_job;
    expect(messages.map((m) => [m.role, m.content])).toEqual([["user", "digest"]]);
    routeEvent("token", { sessionId: "session_job", text: "Here is the digest" });
    expect(textOf("session_job")).toBe("Here is the digest");
  });

  it("opens an MCP authorization address only when it is a web address", () => {
    routeEvent("mcpOAuthStart", { name: "x", authorizationUrl: "file:///etc/passwd" });
    routeEvent("mcpOAuthStart", { name: "y", authorizationUrl: "https://auth.example.com/authorize?x=1" });
    expect(shell.calls("open_path").map((c) => c.args.path)).toEqual(["https://auth.example.com/authorize?x=1"]);
  });

  it("ends the MCP sign-in dialog on any result, and a failed sign-in says why", () => {
    for (const [result, notice] of [
      [{ name: "y", ok: false, cancelled: true, error: null }, null],
      [{ name: "y", ok: false, cancelled: false, error: "the user said no" }, "y: the user said no"],
    ] as const) {
      useMcpSettings.getState().setNotice(null);
      routeEvent("mcpOAuthStart", { name: "y", authorizationUrl: "https://auth.example.com/authorize" });
      expect(useToolsStore.getState().mcpOAuth?.name).toBe("y");
      routeEvent("mcpOAuthResult", result);
      expect(useToolsStore.getState().mcpOAuth).toBeNull();
      expect(useMcpSettings.getState().notice?.text ?? null).toBe(notice);
    }
  });
});

describe("working state", () => {
  const codeSession = (id: string) => ({
    id,
    mode: "code" as const,
    title: id,
    createdAt: 1,
    updatedAt: 1,
    messageCount: 0,
    workDir: "/p",
    pinned: false,
  });
  it("accepts only the session's own worktree branch", async () => {
    const { worktreeBranchOf } = await import("./workStateRoutes");
    useSessionStore.setState({ sessions: { chat: [], cowork: [], cua: [], code: [codeSession("session_w1")] } });
    routeEvent("worktreeChanged", {
      sessionId: "session_w1",
      active: true,
      branchName: "feature/other",
      worktreePath: "/x",
    });
    expect(useSessionStore.getState().sessions.code[0].worktreeBranch ?? null).toBe(null);
    const own = worktreeBranchOf("session_w1");
    expect(own).toBe("halvon-session-session-w1");
    routeEvent("worktreeChanged", {
      sessionId: "session_w1",
      active: true,
      branchName: own,
      baseBranch: "main",
      worktreePath: "/p/.halvon/worktrees/w1",
    });
    expect(useSessionStore.getState().sessions.code[0]).toMatchObject({
      worktreeBranch: own,
      worktreeBaseBranch: "main",
      workDir: "/p/.halvon/worktrees/w1",
    });
  });

  it("tracks a sub-agent from spawn to completion and warns when the session is missing", async () => {
    const { useAgentStore } = await import("../stores/agents");
    routeEvent("agentSpawned", { sessionId: "s", id: "a1", name: "researcher" });
    routeEvent("agentProgress", { sessionId: "s", id: "a1", text: "reading" });
    routeEvent("agentComplete", { sessionId: "s", id: "a1", result: "done" });
    routeEvent("agentSpawned", { id: "a2" });
    const [a] = useAgentStore.getState().agents.s;
    expect(a).toMatchObject({ id: "a1", status: "completed", lastStatusText: "reading", result: "done" });
    expect(shell.logEvents().map((e) => e.event)).toContain("agent.spawned.missing_session");
  });
});

describe("tokens from one shell batch", () => {
  it("are joined into one update and applied before the next event of another kind", async () => {
    const { routeShellEvent } = await import("./router");
    let updates = 0;
    const unsubscribe = useSessionStore.subscribe(() => updates++);
    for (const text of ["a", "b", "c"]) routeShellEvent("token", { sessionId: "s", text });
    routeShellEvent("toolCall", { sessionId: "s", id: "t1", name: "Bash" });
    for (const text of ["d", "e"]) routeShellEvent("token", { sessionId: "s", text });
    expect(useSessionStore.getState().streaming.s.toolCalls[0].textOffset).toBe(3);
    await Promise.resolve();
    unsubscribe();
    expect(useSessionStore.getState().streaming.s.text).toBe("abcde");
    expect(updates).toBe(3);
  });
});

describe("malformed payloads", () => {
  const payloads: unknown[] = [
    null,
    5,
    "text",
    [],
    { sessionId: 5 },
    {
      sessionId: "s",
      text: {},
      id: [],
      name: 7,
      args: "x",
      messages: "x",
      data: 3,
      usage: "bad",
      todos: "x",
      tasks: {},
      task: 1,
      skills: "x",
      servers: null,
      proposals: 1,
      title: {},
      path: 9,
      git: "x",
      runningAgentIds: "x",
      stoppedAgentIds: 4,
      confirmed: "yes",
      unfinishedTodos: "x",
      officeImagePagination: 3,
      metadata: [],
      output: { a: 1 },
      summary: 5,
      authorizationUrl: 12,
      cleanup: 1,
    },
  ];
  it("keeps of an MCP status list only servers with a name, each value of the type the views read", () => {
    const tool = { name: "search", description: "Finds things", inputSchema: { type: "object" } };
    routeEvent("mcpStatus", {
      servers: [
        null,
        5,
        { status: "connected" },
        { name: "odd", transport: 3, status: 4, error: {}, args: 5, tools: { length: 1 }, toolCount: "2" },
        {
          name: "ok",
          transport: "http",
          status: "connected",
          error: null,
          url: "https://mcp.example.test",
          tools: [tool, 7],
          toolCount: 1,
        },
      ],
    });
    expect(useToolsStore.getState().mcpServers).toEqual([
      {
        name: "odd",
        transport: "stdio",
        status: "disconnected",
        error: null,
        pid: null,
        tools: [],
        toolCount: 0,
        configHash: "",
        approved: false,
      },
      {
        name: "ok",
        transport: "http",
        status: "connected",
        error: null,
        pid: null,
        url: "https://mcp.example.test",
        tools: [tool],
        toolCount: 1,
        configHash: "",
        approved: false,
      },
    ]);
  });

  it("keeps of a todo list only todos with text, each value of the type the views read", () => {
    routeEvent("todosUpdated", {
      sessionId: ACTIVE,
      todos: [
        null,
        5,
        "Write tests",
        { status: "pending" },
        { content: { text: "odd" }, status: "pending" },
        { content: "Write tests", status: "done", id: 7, activeForm: 3 },
        { content: "Ship", status: "in_progress", id: "t2", activeForm: "Shipping" },
      ],
    });
    expect(useToolsStore.getState().todos[ACTIVE]).toEqual([
      { content: "Write tests", status: "pending" },
      { id: "t2", content: "Ship", status: "in_progress", activeForm: "Shipping" },
    ]);
  });

  it("never throws and never fails a handler, for every routed event", async () => {
    const { ROUTED_EVENTS } = await import("./router");
    for (const name of ROUTED_EVENTS) {
      for (const p of payloads) expect(() => routeEvent(name, p)).not.toThrow();
    }
    expect(
      shell
        .logEvents()
        .filter((e) => e.event === "engine.event.handler_failed")
        .map((e) => e.data),
    ).toEqual([]);
  });
});
