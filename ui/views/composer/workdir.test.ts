import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetBridgeForTests } from "../../transport/invoke";
import { useSessionStore, type SessionRecord } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { defaultModelModeConfig, setModelModeConfig } from "../../stores/models";
import { modelChoice, switchToOtherModel } from "./modelRoute";
import { sendComposerMessage } from "./send";
import { switchWorkspace } from "./workdir";

const session = (id: string, workDir: string, messageCount = 0): SessionRecord => ({
  id,
  mode: "cowork",
  title: "New session",
  createdAt: 1,
  updatedAt: 1,
  messageCount,
  workDir,
  pinned: false,
});
const ids = () => useSessionStore.getState().sessions.cowork.map((r) => r.id);
const active = () => useSessionStore.getState().activeSessionId.cowork;

let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  shell = installFakeShell();
  resetBridgeForTests();
  useUIStore.setState({ activeMode: "cowork", workDir: "/p/a", language: "en" });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    loadingSessions: {},
    sessions: { chat: [], cowork: [session("a1", "/p/a", 2)], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: "a1", code: null, cua: null },
  });
});

describe("switching the work folder", () => {
  it("going back and forth between two folders makes one empty session per folder, not one per switch", async () => {
    await switchWorkspace("/p/b");
    const b = active();
    expect(useSessionStore.getState().sessions.cowork.find((r) => r.id === b)?.workDir).toBe("/p/b");
    await switchWorkspace("/p/a");
    await switchWorkspace("/p/b");
    await switchWorkspace("/p/a");
    await switchWorkspace("/p/b/");
    expect(ids()).toHaveLength(3);
    expect(active()).toBe(b);
  });

  it("a folder whose only sessions hold messages or a running turn gets a new one", async () => {
    useSessionStore.setState((s) => ({
      sessions: { ...s.sessions, cowork: [...s.sessions.cowork, session("b1", "/p/b"), session("b2", "/p/b")] },
      messages: { b1: [{ id: "m", role: "user", content: "hi", timestamp: 1 }] },
      streaming: { b2: { sessionId: "b2" } as never },
    }));
    await switchWorkspace("/p/b");
    expect(ids()).toHaveLength(4);
    expect(["b1", "b2"]).not.toContain(active());
    expect(useUIStore.getState().workDir).toBe("/p/b");
  });
});

describe("the model chosen before the first message", () => {
  const expert = "halvon-brain";
  const fast = "halvon-fleetwing";
  type Start = "no session" | "an empty session" | "an empty session of the folder" | "a session with messages";
  const starts: [Start, string][] = [
    ["no session", expert],
    ["an empty session", expert],
    ["an empty session of the folder", expert],
    ["a session with messages", fast],
  ];

  it.each(starts)("with %s, Expert then a folder: the folder's first turn uses %s", async (start, model) => {
    localStorage.clear();
    const routed = defaultModelModeConfig();
    routed.providers[0].baseUrl = "https://models.example.test";
    setModelModeConfig(routed);
    const rows: SessionRecord[] = {
      "no session": [],
      "an empty session": [session("e", "")],
      "an empty session of the folder": [{ ...session("b0", "/p/b"), reasoningModel: fast }],
      "a session with messages": [session("a1", "/p/a", 2)],
    }[start].map((r) => ({ ...r, workDir: r.workDir || null }));
    const activeId = start === "no session" || start === "an empty session of the folder" ? null : rows[0].id;
    useUIStore.setState({ workDir: activeId === "a1" ? "/p/a" : null });
    useSessionStore.setState({
      sessions: { chat: [], cowork: rows, code: [], cua: [] },
      activeSessionId: { chat: null, cowork: activeId, code: null, cua: null },
    });

    expect(await switchToOtherModel("cowork")).toBe(true);
    await switchWorkspace("/p/b");

    const state = useSessionStore.getState();
    const picked = state.sessions.cowork.find((r) => r.id === state.activeSessionId.cowork)!;
    expect(picked.workDir).toBe("/p/b");
    // What the toggle shows for the folder's session.
    expect(modelChoice("cowork", picked.reasoningModel)?.current.modelId).toBe(model);

    const before = shell.invokes.length;
    await sendComposerMessage("hello");
    const turn = shell.invokes.slice(before);
    const sent = turn.findIndex((c) => c.cmd === "send_message");
    expect(turn[sent].args).toMatchObject({ sessionId: picked.id, mode: "cowork" });
    const routedBefore = turn.slice(0, sent);
    expect(routedBefore.filter((c) => c.cmd === "switch_model").map((c) => c.args.model)).toEqual([model]);
    expect(
      routedBefore.filter((c) => c.cmd === "set_config" && c.args.key === "model").map((c) => c.args.value),
    ).toEqual([model]);
  });
});
