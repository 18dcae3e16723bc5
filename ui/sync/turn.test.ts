import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "./router";
import { resetTurnStateForTests } from "./turnState";
import { useAgentStore } from "../stores/agents";
import { useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { applyQuotaRule } from "./turn";
import { MAX_SHOWN_ERROR_CHARS, shownErrorText } from "./turnErrors";

const S = "session_t";
const st = () => useSessionStore.getState();

beforeEach(() => {
  installFakeShell();
  resetRouterForTests();
  resetTurnStateForTests();
  useUIStore.setState({ activeMode: "chat", language: "en" });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    activeSessionId: { chat: S, cowork: null, code: null, cua: null },
  });
  useAgentStore.setState({ stopState: {}, agents: {} });
  useToolsStore.setState({ mergeWorktreeError: {}, todos: {} });
});

type Step = [string, Record<string, unknown>?];
const run = (steps: Step[]) => {
  st().startStreaming(S);
  st().appendStreamToken("partial", S);
  for (const [name, p] of steps) {
    if (name === "userStop") useAgentStore.getState().setStopState(S, "stopping");
    else routeEvent(name, { sessionId: S, ...(p ?? {}) });
  }
};
const streamOpen = () => !!st().streaming[S];
const contents = () => (st().messages[S] ?? []).map((m) => m.content);
const banner = () => useToolsStore.getState().mergeWorktreeError[S]?.kind ?? null;

describe("turn completion state machine", () => {
  const cases: { name: string; steps: Step[]; open: boolean; banner: string | null; last?: RegExp }[] = [
    {
      name: "a successful completion ends the stream",
      steps: [["complete", { reason: "success" }]],
      open: false,
      banner: null,
      last: /^partial$/,
    },
    {
      name: "an error ends the stream with the error line",
      steps: [["error", { message: "boom" }]],
      open: false,
      banner: null,
      last: /\*\*Error:\*\* boom$/,
    },
    {
      name: "an error then a success completion shows the retries-exhausted banner",
      steps: [
        ["error", { message: "x" }],
        ["complete", { reason: "success" }],
      ],
      open: false,
      banner: "upstream_retry_exhausted",
    },
    {
      name: "a stop keeps the stream open through the completion",
      steps: [["userStop"], ["abortRequested", { runningAgentIds: [] }], ["complete", { reason: "aborted" }]],
      open: true,
      banner: null,
    },
    {
      name: "a confirmed settlement finalizes and says so",
      steps: [
        ["userStop"],
        ["abortRequested", {}],
        ["complete", { reason: "aborted" }],
        ["abortSettled", { confirmed: true }],
      ],
      open: false,
      banner: null,
      last: /^Manually stopped by user\.$/,
    },
    {
      name: "an unconfirmed settlement changes nothing",
      steps: [["userStop"], ["abortRequested", {}], ["abortSettled", {}]],
      open: true,
      banner: null,
    },
    {
      name: "unresolved sub-agents keep the session stopping",
      steps: [["userStop"], ["abortRequested", {}], ["abortSettled", { confirmed: true, unresolvedAgentIds: ["a1"] }]],
      open: true,
      banner: null,
    },
    {
      name: "an error during a stop parks instead of failing",
      steps: [["userStop"], ["error", { message: "aborted by user" }]],
      open: true,
      banner: null,
    },
    {
      name: "incomplete todos set their banner",
      steps: [["complete", { reason: "incomplete_todos", unfinishedTodos: [{ status: "pending", content: "write" }] }]],
      open: false,
      banner: "incomplete_todos",
    },
    {
      name: "a connection reset ends the stream without inline text",
      steps: [["error", { message: "read ECONNRESET" }]],
      open: false,
      banner: null,
      last: /^partial$/,
    },
  ];
  it.each(cases)("$name", ({ steps, open, banner: expected, last }) => {
    run(steps);
    expect(streamOpen()).toBe(open);
    expect(banner()).toBe(expected);
    if (last) expect(contents().at(-1)).toMatch(last);
  });

  it("finalizes a duplicate completion only once", () => {
    run([
      [
        "complete",
        { reason: "success", traceId: "t1", usage: { estimatedTokens: 5, contextWindow: 10, iterations: 2 } },
      ],
    ]);
    st().appendStreamToken("next turn", S);
    routeEvent("complete", {
      sessionId: S,
      reason: "success",
      traceId: "t1",
      usage: { estimatedTokens: 5, contextWindow: 10, iterations: 2 },
    });
    expect(streamOpen()).toBe(true);
  });

  it("a completion within 10 s of a settled stop counts as stopped: todos abort, no banner", () => {
    run([["userStop"], ["abortRequested", {}], ["abortSettled", { confirmed: true }]]);
    useToolsStore.getState().setTodos(S, [{ content: "a", status: "in_progress", activeForm: "doing a" }]);
    routeEvent("error", { sessionId: S, message: "x" });
    st().appendStreamToken("more", S);
    routeEvent("complete", { sessionId: S, reason: "success" });
    expect(banner()).toBe(null);
    expect(useToolsStore.getState().todos[S][0]).toEqual({ content: "a", status: "aborted" });
  });

  it.each([
    [
      {},
      "Upstream request failed after retries",
      "Upstream request still failed after automatic retries. Please retry.",
    ],
    [
      { statusCode: "429", errorMessage: "remain quota is 0" },
      "Upstream request failed after retries (429)",
      "Model quota exhausted or balance is insufficient. Please purchase a plan and try again.",
    ],
  ])("the retries-exhausted banner of a completion %j", (fields, title, message) => {
    run([["complete", { reason: "retry_exhausted", ...fields }]]);
    expect(useToolsStore.getState().mergeWorktreeError[S]).toMatchObject({ title, message });
  });

  it.each([
    [
      "insufficient_quota for this key",
      "Model quota exhausted or balance is insufficient. Please purchase a plan and try again.",
    ],
    ["plain failure", "plain failure"],
  ])("maps the error %j through the quota rule", (msg, shown) => expect(applyQuotaRule(msg)).toBe(shown));
});

describe("a model's error text of any length", () => {
  // A model server's error answer, as long as the engine lets it be.
  const long = "upstream said: " + "é".repeat(200_000);
  const shown = (value: string | undefined) => {
    expect(value).toBeDefined();
    const v = value ?? "";
    expect(v.length).toBeLessThanOrEqual(MAX_SHOWN_ERROR_CHARS + 100);
    expect(v).toContain("upstream said: éé");
    expect(v.endsWith("…")).toBe(true);
  };
  it.each<[string, Step, () => (string | undefined)[]]>([
    [
      "the retries-exhausted banner",
      ["complete", { reason: "retry_exhausted", errorMessage: long }],
      () => {
        const b = useToolsStore.getState().mergeWorktreeError[S];
        return [b?.message, b?.raw];
      },
    ],
    ["the error line of the answer", ["error", { message: long }], () => [contents().at(-1)]],
    [
      "a retry notice",
      ["status", { message: `Model request failed, retrying (1/2): ${long}` }],
      () => [st().streaming[S]?.statusText],
    ],
  ])("is cut short in %s", (_what, step, texts) => {
    run([step]);
    for (const t of texts()) shown(t);
  });

  it("keeps a short text and a surrogate pair at the cut whole", () => {
    expect(shownErrorText("short")).toBe("short");
    const pairAtCut = "a".repeat(MAX_SHOWN_ERROR_CHARS - 1) + "😀" + "b";
    expect(shownErrorText(pairAtCut)).toBe("a".repeat(MAX_SHOWN_ERROR_CHARS - 1) + "…");
  });
});

describe("task-complete notification", () => {
  it("is shown once for a turn that finished while the window was not in use", async () => {
    const shell = installFakeShell();
    const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    for (let i = 0; i < 2; i++) {
      st().startStreaming(S);
      st().appendStreamToken("answer", S);
      routeEvent("complete", {
        sessionId: S,
        reason: "success",
        traceId: "trace-n",
        taskId: "task-n",
        usage: { estimatedTokens: 1, contextWindow: 9, iterations: i },
      });
    }
    await vi.waitFor(() => expect(shell.calls("show_task_complete_notification")).toHaveLength(1), { timeout: 5000 });
    expect(shell.calls("show_task_complete_notification")[0].args).toEqual({
      title: "Task completed",
      body: "The task completed successfully. You can view the result in the app.",
    });
    hasFocus.mockRestore();
  });

  it("is not shown while the window is focused", async () => {
    const shell = installFakeShell();
    const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    run([["complete", { reason: "success", traceId: "trace-f" }]]);
    await new Promise((r) => setTimeout(r, 10));
    expect(shell.calls("show_task_complete_notification")).toHaveLength(0);
    hasFocus.mockRestore();
  });
});

describe("a stop the engine never settles", () => {
  it("is settled by the page after the grace period", () => {
    vi.useFakeTimers();
    try {
      run([["userStop"], ["abortRequested", {}], ["complete", { reason: "success" }]]);
      expect(streamOpen()).toBe(true);
      vi.advanceTimersByTime(15000);
      expect(streamOpen()).toBe(false);
      expect(useAgentStore.getState().stopState[S]).toBe("idle");
      expect(contents().at(-1)).toBe("Manually stopped by user.");
    } finally {
      vi.useRealTimers();
    }
  });
});
