import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetBridgeForTests } from "../../transport/invoke";
import { useSessionStore, type SessionRecord } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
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

beforeEach(() => {
  installFakeShell();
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
