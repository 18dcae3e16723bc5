import { describe, expect, it } from "vitest";
import { cleanAssistantContent, interleave, splitAtSentence, stripSystemNotes } from "./textParts";
import { splitMarkdownBlocks } from "./useFrameValue";
import { tableAsMarkdown, tableAsTsv } from "./TableCopy";
// Imported with the file, not inside the test: loading the message list's module graph can take
// longer than one test may on a loaded machine.
import { answerItemsOf } from "./MessageList";

describe("conversation text rules", () => {
  it("cuts a streamed reply after its first sentence for a tool call at offset 14", () => {
    const text = "Let me check. The folder has three files.";
    const parts = interleave(text, [
      { id: "c", name: "Bash", args: {}, status: "complete", timestamp: 1, textOffset: 14 },
    ]);
    expect(parts.map((p) => (p.kind === "text" ? p.text : "[tool]"))).toEqual([
      "Let me check. ",
      "[tool]",
      "The folder has three files.",
    ]);
  });

  it("does not cut inside a code fence", () => {
    const text = "Intro.\n```\ncode();\n```\nAfter.";
    const parts = interleave(text, [
      { id: "c", name: "Bash", args: {}, status: "complete", timestamp: 1, textOffset: 15 },
    ]);
    expect(
      parts
        .filter((p) => p.kind === "text")
        .map((p) => (p as { text: string }).text)
        .join(""),
    ).toBe(text);
    expect(parts.at(-1)?.kind).toBe("text");
  });

  it.each([
    ["Version 1.5 is out. Next", 0, 12, 20],
    ["第一句。第二句", 0, 5, 4],
  ])("breaks %j near %i/%i at %i", (text, from, target, at) => expect(splitAtSentence(text, from, target)).toBe(at));

  it("strips leading system notes and drops empty closing sections", () => {
    expect(stripSystemNotes("[System: TodoWrite [nested] reminder] Real answer")).toBe("Real answer");
    expect(cleanAssistantContent("Answer.\n\n## Next Steps\n")).toBe("Answer.");
    expect(cleanAssistantContent("Answer.\n\n## Next Steps\n- do it")).toBe("Answer.\n\n## Next Steps\n- do it");
  });

  it("splits markdown at blank lines but never inside a code fence", () => {
    expect(splitMarkdownBlocks("a\n\nb\n```\nx\n\ny\n```\n\nc")).toEqual(["a", "b\n```\nx\n\ny\n```", "c"]);
  });

  it("copies tables as Markdown and as tab-separated rows", () => {
    const head = [["a", "b|c"]];
    const body = [["1", " 2  x "], ["3"]];
    expect(tableAsMarkdown(head, body)).toBe("| a | b\\|c |\n| --- | --- |\n| 1 | 2 x |\n| 3 |  |");
    expect(tableAsTsv(head, body)).toBe("a\tb|c\n1\t 2  x \n3");
  });
});

describe("question-response card", () => {
  it("reads the answers back from the answer block of a loaded message", () => {
    const answerText =
      'questions:\n  - question: "Format"\n    type: single_select\n    answer: "Word"\n  - question: "Parts"\n    type: multi_select\n    answer:\n      - "A"\n      - "B, C"';
    const items = answerItemsOf({
      id: "m",
      role: "user",
      content: "",
      timestamp: 1,
      interaction: { kind: "agent_question_response", answerText },
    });
    expect(items).toEqual([
      { question: "Format", values: ["Word"] },
      { question: "Parts", values: ["A", "B, C"] },
    ]);
  });
});
