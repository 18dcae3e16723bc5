import { describe, expect, it } from "vitest";
import { buildAnswer, displayOptions, showHeader } from "./answers";
import { normalizeQuestionRequest } from "../../stores/approvals";

describe("question answers", () => {
  const single = {
    question: "Which format?",
    header: "Format",
    options: [{ label: "PDF" }, { label: "Other" }, { label: "Word" }],
  };
  const multi = {
    question: "Which parts?",
    header: "Question 2",
    options: [{ label: "A" }, { label: "B" }],
    multiSelect: true as const,
  };

  it("moves the question's own Other option last", () => {
    expect(displayOptions(single, "Other…")).toEqual({
      options: [{ label: "PDF" }, { label: "Word" }],
      otherLabel: "Other",
    });
    expect(displayOptions(multi, "Other…").otherLabel).toBe("Other…");
  });

  it.each([
    ["Format", true],
    ["Question 2", false],
    ["问题", false],
    ["", false],
  ])("header %j is shown: %s", (h, shown) => expect(showHeader(h)).toBe(shown));

  it("builds the answer block and the map by question", () => {
    const r = buildAnswer(
      [single, multi],
      [
        { labels: [], other: true, otherText: " Markdown " },
        { labels: ["A", "B"], other: false, otherText: "" },
      ],
    );
    expect(r.answers).toEqual({ "Which format?": "Markdown", "Which parts?": "A, B" });
    expect(r.answerText).toBe(
      [
        "questions:",
        '  - question: "Format"',
        "    type: single_select",
        '    answer: "Markdown"',
        '  - question: "Question 2"',
        "    type: multi_select",
        "    answer:",
        '      - "A"',
        '      - "B"',
      ].join("\n"),
    );
    expect(buildAnswer([single], [undefined]).answerText).toBe("");
  });

  it.each([
    [
      { id: " q1 ", questions: [{ question: " Pick ", options: "a, b ,,c" }] },
      {
        id: "q1",
        questions: [
          { question: "Pick", header: "Question 1", options: [{ label: "a" }, { label: "b" }, { label: "c" }] },
        ],
      },
    ],
    [
      { id: "q2", question: "Legacy?" },
      { id: "q2", questions: [{ question: "Legacy?", header: "Question", options: [] }], legacyQuestion: "Legacy?" },
    ],
    [{ id: "q3", questions: [{ header: "no text" }] }, null],
    [{ questions: [{ question: "x" }] }, null],
  ])("normalises the request %j", (payload, expected) => {
    const r = normalizeQuestionRequest(payload as Record<string, unknown>);
    if (expected === null) expect(r).toBe(null);
    else expect(r).toMatchObject(expected);
  });
});
