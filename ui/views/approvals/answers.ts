// The answer the engine receives for a question request: a readable block and a map by question.
import type { Question, QuestionOption } from "../../stores/approvals";

export interface Selection {
  labels: string[];
  other: boolean;
  otherText: string;
}

const OTHER = /^(other|其他|custom|自定义)$/i;
const GENERIC_HEADER = /^(question|问题)\s*\d*$/i;

/** Options with an "Other" entry last: the question's own other/custom option, else an added one. */
export function displayOptions(q: Question, otherLabel: string): { options: QuestionOption[]; otherLabel: string } {
  const clean = q.options.map((o) => ({ ...o, label: o.label.replace(/\s+/g, " ").trim() }));
  const own = clean.find((o) => OTHER.test(o.label));
  return { options: clean.filter((o) => o !== own), otherLabel: own?.label ?? otherLabel };
}

export const showHeader = (header: string) => !!header.trim() && !GENERIC_HEADER.test(header.trim());

export function valuesOf(sel: Selection | undefined): string[] {
  if (!sel) return [];
  const values = [...sel.labels];
  if (sel.other && sel.otherText.trim()) values.push(sel.otherText.trim());
  return values;
}

export const isAnswered = (sel: Selection | undefined) => valuesOf(sel).length > 0;

export function buildAnswer(questions: Question[], selections: (Selection | undefined)[]) {
  const answers: Record<string, string> = {};
  const lines: string[] = [];
  const answerItems: { question: string; answer: string; values: string[]; multiSelect?: true }[] = [];
  questions.forEach((q, i) => {
    const values = valuesOf(selections[i]);
    if (!values.length) return;
    answers[q.question] = values.join(", ");
    lines.push("  - question: " + JSON.stringify(q.header || q.question || `Question ${i + 1}`));
    lines.push("    type: " + (q.multiSelect ? "multi_select" : "single_select"));
    if (q.multiSelect) {
      lines.push("    answer:");
      for (const v of values) lines.push("      - " + JSON.stringify(v));
    } else {
      lines.push("    answer: " + JSON.stringify(values[0]));
    }
    answerItems.push({
      question: q.question,
      answer: values.join(", "),
      values,
      ...(q.multiSelect ? { multiSelect: true as const } : {}),
    });
  });
  return { answers, answerText: lines.length ? ["questions:", ...lines].join("\n") : "", answerItems };
}
