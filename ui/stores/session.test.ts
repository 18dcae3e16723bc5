import { beforeEach, describe, expect, it } from "vitest";
import {
  cleanSessionTitle,
  finalizeMessages,
  loadStoredSessions,
  titleFromFirstMessage,
  sessionsStorageKey,
  storageEnvSuffix,
  stepSummary,
  useSessionStore,
  type StreamRecord,
} from "./session";
import { emptyStream } from "./messages";

const S = "session_a";
const store = () => useSessionStore.getState();

beforeEach(() => {
  useSessionStore.setState({ messages: {}, streaming: {}, recentlyCompleted: {} });
});

describe("streaming token assembly", () => {
  type Op = ["token" | "thinking" | "attempt" | "reset" | "start", string?, string?];
  const cases: { name: string; ops: Op[]; text: string; thinking: string }[] = [
    {
      name: "tokens append in order",
      ops: [
        ["token", "Hel"],
        ["token", "lo"],
        ["token", " world"],
      ],
      text: "Hello world",
      thinking: "",
    },
    {
      name: "thinking is kept apart from the text",
      ops: [
        ["thinking", "hmm "],
        ["token", "A"],
        ["thinking", "ok"],
      ],
      text: "A",
      thinking: "hmm ok",
    },
    { name: "a late token creates the stream", ops: [["token", "late"]], text: "late", thinking: "" },
    {
      name: "a reset cuts back to the start of the failed attempt",
      ops: [
        ["token", "kept "],
        ["thinking", "t1"],
        ["attempt"],
        ["token", "lost"],
        ["thinking", "t2"],
        ["reset"],
        ["token", "again"],
      ],
      text: "kept again",
      thinking: "t1",
    },
    {
      name: "start replaces an old stream",
      ops: [["token", "old"], ["start"], ["token", "new"]],
      text: "new",
      thinking: "",
    },
    {
      name: "empty tokens change nothing",
      ops: [
        ["token", ""],
        ["token", "x"],
        ["token", ""],
      ],
      text: "x",
      thinking: "",
    },
  ];
  it.each(cases)("$name", ({ ops, text, thinking }) => {
    for (const [op, value] of ops) {
      if (op === "token") store().appendStreamToken(value!, S);
      if (op === "thinking") store().appendStreamThinking(value!, S);
      if (op === "attempt") store().markStreamAttemptStart(S);
      if (op === "reset") store().resetStreaming(S);
      if (op === "start") store().startStreaming(S);
    }
    expect(store().streaming[S].text).toBe(text);
    expect(store().streaming[S].thinking).toBe(thinking);
  });

  it("routes a token without a session to the only stream, and drops it when there are several", () => {
    store().startStreaming("a");
    store().appendStreamToken("x");
    expect(store().streaming.a.text).toBe("x");
    store().startStreaming("b");
    store().appendStreamToken("y");
    expect([store().streaming.a.text, store().streaming.b.text]).toEqual(["x", ""]);
  });

  it("status and stop never create a stream", () => {
    store().appendStreamStatus("Reading file...", S);
    store().stopRunningToolCalls(S);
    store().finalizeStream(undefined, S);
    expect(store().streaming[S]).toBeUndefined();
  });
});

describe("finalizing a stream", () => {
  const call = (id: string, status: "complete" | "error" | "running" = "complete") => ({
    id,
    name: "Bash",
    args: {},
    status,
    timestamp: 1,
  });
  it("turns a text stream into one assistant message and removes the stream", () => {
    store().appendStreamToken("  Answer  ", S);
    store().finalizeStream(undefined, S);
    const [m] = store().messages[S];
    expect(m).toMatchObject({ role: "assistant", content: "Answer" });
    expect(m.id).toMatch(/^msg_\d+_[0-9a-z]{8}$/);
    expect(store().streaming[S]).toBeUndefined();
  });

  it("summarises a turn without text", () => {
    expect(
      stepSummary(
        [call("1"), call("2"), call("3"), call("4", "error")],
        [],
        [{ filePath: "/a" }, { filePath: "/b" }, { filePath: "/a" }],
      ),
    ).toBe("Updated 2 files. Completed 3 tool calls. 1 tool call failed.");
    expect(stepSummary([call("1", "running")], [], [])).toBe("Completed 1 step.");
  });

  it("splits a steered turn into assistant, user, assistant, user, assistant", () => {
    const st: StreamRecord = {
      ...emptyStream(S),
      text: "Final text",
      toolCalls: [1, 2, 3, 4, 5].map((n) => call("c" + n)),
      steeredMessages: [
        { text: "first steer", afterToolIndex: 2 },
        { text: "second steer", afterToolIndex: 4 },
      ],
    };
    const out = finalizeMessages(st);
    expect(out.map((m) => [m.role, m.content, (m.toolCalls ?? []).map((c) => c.id)])).toEqual([
      ["assistant", "", ["c1", "c2"]],
      ["user", "first steer", []],
      ["assistant", "", ["c3", "c4"]],
      ["user", "second steer", []],
      ["assistant", "Final text", ["c5"]],
    ]);
    expect(out[1].id).toMatch(/^msg_\d+_steer_/);
    const times = out.map((m) => m.timestamp);
    expect(times).toEqual([...times].sort((a, b) => a - b));
    expect(new Set(times).size).toBe(times.length);
  });

  it("gives two finalizations in the same millisecond increasing times", () => {
    store().appendStreamToken("a", "x");
    store().appendStreamToken("b", "y");
    store().finalizeStream(undefined, "x");
    store().finalizeStream(undefined, "y");
    expect(store().messages.y[0].timestamp).toBeGreaterThan(store().messages.x[0].timestamp);
  });
});

describe("session records", () => {
  it.each([
    ["<think>plan</think> “Report”", "Report"],
    ['{"title":1}', ""],
    ["  <b>Bold</b>   title ", "Bold title"],
    ["x".repeat(80), "x".repeat(60)],
  ])("cleans the title %j to %j", (raw, clean) => expect(cleanSessionTitle(raw)).toBe(clean));

  it("restores stored titles cleaned: one that starts with a bracket or brace loads as Untitled", () => {
    const stored = (title: unknown) => ({ id: "session_x", title, updatedAt: 1 });
    localStorage.setItem(
      sessionsStorageKey(),
      JSON.stringify({
        sessions: {
          code: [stored("fix the build"), stored('{"a": 1} parse this'), stored("<think>x</think> “Report”")],
          cowork: [stored(""), stored(42)],
        },
        activeSessionId: { code: "session_x" },
      }),
    );
    try {
      const { sessions } = loadStoredSessions();
      expect(sessions.code.map((r) => r.title)).toEqual(["fix the build", "Untitled", "Report"]);
      expect(sessions.cowork.map((r) => r.title)).toEqual(["Untitled", "Untitled"]);
    } finally {
      localStorage.removeItem(sessionsStorageKey());
    }
  });

  // A title taken from the first message must survive a restart: stored titles that start with a bracket
  // load as Untitled, so the first message's title never starts with one.
  it.each([
    ["[worktree] fix the build", "fix the build"],
    ["[a] [b]  two tags\nsecond line", "two tags second line"],
    ['{"a": 1} parse this', 'a": 1} parse this'],
    ["[only a tag]", ""],
    ["plain question", "plain question"],
    ["x".repeat(50), "x".repeat(40)],
  ])("the first message %j titles the session %j, the same after a restart", (text, title) => {
    expect(titleFromFirstMessage(text)).toBe(title);
    expect(cleanSessionTitle(titleFromFirstMessage(text))).toBe(title);
  });

  it.each([
    ["prod", ""],
    ["production", ""],
    ["", ""],
    ["Testing", ":test"],
    ["dev box", ":dev-box"],
  ])("stores environment %j with suffix %j", (env, suffix) => expect(storageEnvSuffix(env)).toBe(suffix));

  it("keeps a manual title against an engine rename", () => {
    useSessionStore.setState({
      sessions: {
        ...store().sessions,
        chat: [
          {
            id: S,
            mode: "chat",
            title: "t",
            createdAt: 1,
            updatedAt: 1,
            messageCount: 0,
            workDir: null,
            pinned: false,
          },
        ],
      },
    });
    store().renameSession("chat", S, "Mine");
    store().renameSession("chat", S, "Engine title", false);
    expect(store().sessions.chat[0].title).toBe("Mine");
  });

  it("makes the first remaining session active when the active one is deleted", () => {
    const rec = (id: string) => ({
      id,
      mode: "cowork" as const,
      title: id,
      createdAt: 1,
      updatedAt: 1,
      messageCount: 0,
      workDir: null,
      pinned: false,
    });
    useSessionStore.setState({
      sessions: { ...store().sessions, cowork: [rec("a"), rec("b")] },
      activeSessionId: { ...store().activeSessionId, cowork: "a" },
    });
    store().deleteSession("cowork", "a");
    expect(store().activeSessionId.cowork).toBe("b");
  });
});
