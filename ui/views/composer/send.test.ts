import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { sendComposerMessage, sendQueuedMessage } from "./send";
import { steerTextOf, useMessageQueueStore, makeQueuedMessage } from "../../stores/queue";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { resetBridgeForTests } from "../../transport/invoke";
import { defaultModelModeConfig, setModelModeConfig } from "../../stores/models";
import { modelChoice, switchToOtherModel } from "./modelRoute";

let shell: ReturnType<typeof installFakeShell>;
const q = () => useMessageQueueStore.getState();

beforeEach(() => {
  shell = installFakeShell();
  resetBridgeForTests();
  localStorage.clear();
  setModelModeConfig(defaultModelModeConfig());
  useUIStore.setState({ activeMode: "chat", workDir: null, workDirSelectorOpen: false, language: "en" });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
  });
  q().clearAllQueues();
});

describe("message queue", () => {
  it("keeps each session's items in arrival order and drops a session's key when it empties", () => {
    const item = (s: string, text: string) =>
      makeQueuedMessage({ mode: "chat", sessionId: s, text, skillInvocation: null });
    q().enqueueMessage(item("a", "1"));
    q().enqueueMessage(item("b", "x"));
    q().enqueueMessage(item("a", "2"));
    expect(q().queuedMessagesBySession.a.map((i) => i.text)).toEqual(["1", "2"]);
    q().shiftSessionQueue("a");
    q().shiftSessionQueue("a");
    expect(q().queuedMessagesBySession).not.toHaveProperty("a");
    expect(q().queuedMessagesBySession.b[0].id).toMatch(/^queue_\d+_[0-9a-z]{8}$/);
  });

  it.each([
    [["a", "b", ""], "1. a\n2. b\n3. [attachment-only message]"],
    [["  padded  "], "1. padded"],
  ])("steers %j as %j", (texts, joined) => {
    expect(
      steerTextOf(
        texts.map((text) => makeQueuedMessage({ mode: "chat", sessionId: "s", text, skillInvocation: null })),
      ),
    ).toBe(joined);
  });

  it("a send while the session streams is queued, not sent", async () => {
    await sendComposerMessage("first");
    const sid = useSessionStore.getState().activeSessionId.chat!;
    expect(shell.calls("send_message")).toHaveLength(1);
    let cleared = false;
    await sendComposerMessage("second", [], undefined, null, {
      clearComposerDraft: () => {
        cleared = true;
      },
    });
    expect(shell.calls("send_message")).toHaveLength(1);
    expect(q().queuedMessagesBySession[sid].map((i) => i.text)).toEqual(["second"]);
    expect(cleared).toBe(true);
  });

  it("a queued item goes out as its own turn once the session is idle, and waits while it streams", async () => {
    await sendComposerMessage("first");
    const sid = useSessionStore.getState().activeSessionId.chat!;
    await sendComposerMessage("second");
    const item = q().queuedMessagesBySession[sid][0];
    await sendQueuedMessage(item);
    expect(shell.calls("send_message")).toHaveLength(1);
    useSessionStore.getState().finalizeStream(undefined, sid);
    await sendQueuedMessage(item);
    expect(shell.calls("send_message").map((c) => c.args.message)).toEqual(["first", "second"]);
    expect(q().queuedMessagesBySession[sid]).toBeUndefined();
    expect(useSessionStore.getState().streaming[sid]).toBeDefined();
  });

  it("a new session takes the first 40 characters of the first message as its title", async () => {
    await sendComposerMessage("line one\nline two that is long enough to be cut somewhere");
    expect(useSessionStore.getState().sessions.chat[0].title).toBe("line one line two that is long enough to");
  });

  it("in cowork with no folder anywhere the send opens the folder selector and sends nothing", async () => {
    useUIStore.setState({ activeMode: "cowork" });
    await sendComposerMessage("hello");
    expect(shell.calls("send_message")).toHaveLength(0);
    expect(useUIStore.getState().workDirSelectorOpen).toBe(true);
  });

  it("a failed send ends the turn and keeps the user message", async () => {
    shell.responders.send_message = () => {
      throw new Error("engine refused");
    };
    await sendComposerMessage("hi");
    const sid = useSessionStore.getState().activeSessionId.chat!;
    expect(useSessionStore.getState().streaming[sid]).toBeUndefined();
    expect(useSessionStore.getState().messages[sid].map((m) => m.role)).toEqual(["user"]);
  });
});

describe("model choice", () => {
  it.each([
    ["the default", 0, "halvon-fleetwing"],
    ["the other option chosen before the first message", 1, "halvon-brain"],
  ])("a new session keeps %s and every model request goes to it", async (_, switches, model) => {
    // The built-in routes with the base address a cloud sign-in gives them.
    const routed = defaultModelModeConfig();
    routed.providers[0].baseUrl = "https://models.example.test";
    setModelModeConfig(routed);
    for (let i = 0; i < switches; i++) expect(await switchToOtherModel("chat")).toBe(true);
    await sendComposerMessage("hello");
    const session = useSessionStore.getState().sessions.chat[0];
    expect(session.reasoningModel).toBe(model);
    expect(modelChoice("chat", session.reasoningModel)?.current.modelId).toBe(model);
    expect(shell.calls("switch_model").map((c) => c.args.model)).toEqual(Array(switches + 1).fill(model));
    const models = shell.calls("set_config").filter((c) => c.args.key === "model");
    expect(models.map((c) => c.args.value)).toEqual(Array(switches + 1).fill(model));
    expect(shell.calls("send_message")).toHaveLength(1);
  });
});
