import { beforeEach, describe, expect, it } from "vitest";
import { convertEngineMessages } from "./messageConvert";
import { useUIStore } from "./ui";

const user = (id: string, extra = {}) => ({ id, role: "user", content: "question", timestamp: 1, ...extra });
const answer = (id: string, extra = {}) => ({ id, role: "assistant", content: "half an ans", timestamp: 2, ...extra });

describe("a turn the user stopped, loaded from the engine", () => {
  beforeEach(() => useUIStore.setState({ language: "en" }));

  it.each([
    {
      name: "a cut-off answer is followed by the stop note",
      raw: [user("u"), answer("a", { stoppedByUser: true })],
      shown: ["user:question", "assistant:half an ans", "assistant:Manually stopped by user."],
    },
    {
      name: "a question stopped before any answer is followed by the stop note",
      raw: [user("u", { stoppedByUser: true })],
      shown: ["user:question", "assistant:Manually stopped by user."],
    },
    {
      name: "the page's own note kept in the history is not doubled",
      raw: [
        user("u"),
        answer("a", { stoppedByUser: true }),
        { id: "abort_settled_9", role: "assistant", content: "Manually stopped by user.", note: true, timestamp: 3 },
      ],
      shown: ["user:question", "assistant:half an ans", "assistant:Manually stopped by user."],
    },
    {
      name: "an answer that was not stopped gets no note",
      raw: [user("u"), answer("a")],
      shown: ["user:question", "assistant:half an ans"],
    },
  ])("$name", ({ raw, shown }) => {
    const messages = convertEngineMessages(raw);
    expect(messages.map((m) => `${m.role}:${m.content}`)).toEqual(shown);
    expect(new Set(messages.map((m) => m.id)).size).toBe(messages.length);
  });

  it("says it in the interface language", () => {
    useUIStore.setState({ language: "zh" });
    const messages = convertEngineMessages([user("u"), answer("a", { stoppedByUser: true })]);
    expect(messages.at(-1)?.content).toBe("已被用户手动停止。");
  });
});
