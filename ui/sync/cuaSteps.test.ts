import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "./router";
import { useSessionStore, type SessionRecord } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { parseBrainStep } from "./cuaSteps";
import { resetTurnStateForTests } from "./turnState";

const CUA = "session_cua";
const record = (provider: "local" | "saas"): SessionRecord =>
  ({
    id: CUA,
    mode: "cua",
    title: "t",
    createdAt: 1,
    updatedAt: 1,
    messageCount: 0,
    workDir: null,
    pinned: false,
    cuaProvider: provider,
  }) as SessionRecord;

function setup(provider: "local" | "saas") {
  useUIStore.setState({ activeMode: "cua", cuaProvider: provider });
  useSessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [record(provider)] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: CUA },
    streaming: {},
    messages: {},
  });
  useSessionStore.getState().startStreaming(CUA);
  useToolsStore.getState().setCuaProgress(null);
}

const token = (text: string) => routeEvent("token", { sessionId: CUA, text });
const stream = () => useSessionStore.getState().streaming[CUA]!;

beforeEach(() => {
  installFakeShell();
  resetRouterForTests();
  resetTurnStateForTests();
});

describe("Brain Step tokens of the local computer-use provider", () => {
  it("set the progress and the step lines instead of the answer", () => {
    setup("local");
    useSessionStore.getState().addStreamToolCall({ id: "cu1", name: "ComputerUse", args: {}, status: "running" }, CUA);
    token("Opening the browser. ");
    token("🧠 Brain Step 1/20\n Analysis: the desktop is empty 🎯 Next Goal: open Firefox");
    expect(useToolsStore.getState().cuaProgress).toBe(
      "🧠 Brain Step 1/20 Analysis: the desktop is empty 🎯 Next Goal: open Firefox",
    );
    token("🧠 Brain Step 2/20 Analysis: Firefox is open");
    expect(stream().text).toBe("Opening the browser. ");
    // The finished step moved into the ComputerUse call's output; the current one is pending.
    expect(stream().toolResults.find((r) => r.id === "cu1")?.output).toBe(
      "🧠 Brain Step 1/20 Analysis: the desktop is empty 🎯 Next Goal: open Firefox",
    );
  });

  it.each([
    ["the cloud provider", "saas", "Brain Step 1/3"],
    ["a step count of zero", "local", "Brain Step 0/3"],
    ["text without a step", "local", "Brain storming 1/3"],
  ])("%s leaves the token in the answer", (_n, provider, text) => {
    setup(provider as "local" | "saas");
    token(text);
    expect(stream().text).toBe(text);
    expect(useToolsStore.getState().cuaProgress).toBeNull();
  });

  it("parses the step, its analysis and its next goal", () => {
    expect(parseBrainStep("Brain Step 3/9 Analysis: a b 🎯 Next Goal: c")).toEqual({
      mode: "local",
      step: 3,
      max_steps: 9,
      analysis: "a b",
      next_goal: "c",
    });
    expect(parseBrainStep("Brain Step 3/9 Analysis: only")?.analysis).toBe("only");
  });
});
