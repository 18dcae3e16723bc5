import { obj } from "../util/params";
import { fail, ok, type QuestionInput, type ToolDef } from "./types";

function parseQuestions(value: unknown): QuestionInput[] {
  if (!Array.isArray(value)) return [];
  const out: QuestionInput[] = [];
  value.forEach((raw, i) => {
    const q = obj(raw);
    const text = typeof q?.question === "string" ? q.question.trim() : "";
    if (!q || !text) return;
    const options: QuestionInput["options"] = [];
    for (const o of Array.isArray(q.options) ? q.options : []) {
      if (typeof o === "string" && o.trim()) options.push({ label: o.trim() });
      const oo = obj(o);
      if (oo && typeof oo.label === "string" && oo.label.trim()) {
        options.push({
          label: oo.label.trim(),
          ...(typeof oo.description === "string" ? { description: oo.description } : {}),
        });
      }
    }
    out.push({
      question: text,
      header: typeof q.header === "string" && q.header.trim() ? q.header.trim() : `Question ${i + 1}`,
      options,
      multiSelect: q.multiSelect === true,
    });
  });
  return out;
}

export const askUserQuestionTool: ToolDef = {
  name: "AskUserQuestion",
  description:
    "Ask the user one or more questions and wait for the answers. Use it when a choice only the user can make blocks the task.",
  parameters: {
    type: "object",
    properties: {
      questions: {
        type: "array",
        items: {
          type: "object",
          properties: {
            question: { type: "string" },
            header: { type: "string", description: "A short label" },
            options: {
              type: "array",
              items: {
                type: "object",
                properties: { label: { type: "string" }, description: { type: "string" } },
                required: ["label"],
              },
            },
            multiSelect: { type: "boolean" },
          },
          required: ["question"],
        },
      },
    },
    required: ["questions"],
  },
  needsPermission: false,
  describe: () => "Ask the user",
  async run(args, ctx) {
    const questions = parseQuestions(args.questions);
    if (!questions.length) return fail("At least one question with text is required");
    const { answerText } = await ctx.askQuestions(questions);
    return ok(answerText.trim() ? `The user answered:\n${answerText}` : "The user gave no answer.");
  },
};

export const proposePlanTool: ToolDef = {
  name: "ProposePlan",
  description:
    "Planning mode is on: present your plan (a summary and its steps) for the user to approve before you change anything. Wait for the answer.",
  parameters: {
    type: "object",
    properties: {
      plan: { type: "string", description: "What you intend to do, in a few sentences" },
      steps: { type: "array", items: { type: "string" }, description: "The steps in order" },
    },
    required: ["plan"],
  },
  needsPermission: false,
  describe: () => "Propose a plan",
  async run(args, ctx) {
    const plan = typeof args.plan === "string" ? args.plan.trim() : "";
    const steps = Array.isArray(args.steps)
      ? args.steps.filter((s): s is string => typeof s === "string" && s.trim() !== "")
      : [];
    if (!plan && !steps.length) return fail("A plan text or steps are required");
    const answer = await ctx.proposePlan(plan, steps);
    if (!answer.approved) return ok("The user did not approve the plan. Ask what to change; do not carry it out.");
    const edited = answer.editedPlan?.trim();
    return ok(`The user approved the plan${edited ? ` with these changes:\n${edited}` : ""}. Carry it out now.`);
  },
};
