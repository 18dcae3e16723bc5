// Answers to requests that a settings section or the onboarding wizard makes while it is open:
// each lands in the answer store, which that screen reads. Answers that other routes already
// handle (the soul, the rollup list) record themselves there too.
import { useEngineAnswerStore } from "../stores/engineAnswers";
import type { Payload, Route } from "./routeTypes";

export const recordAnswer = (name: string, p: Payload) => useEngineAnswerStore.getState().receive(name, p);

const ANSWERS = [
  "memoryList",
  "memoryWriteResult",
  "memoryDeleteResult",
  "memoryDistillResult",
  "rollupProposalApplyResult",
  "rollupRunResult",
  "workspaceFoldersSelected",
];

export const ANSWER_ROUTES: Record<string, Route> = Object.fromEntries(
  ANSWERS.map((name) => [name, { fence: true, run: (p: Payload) => recordAnswer(name, p) }]),
);
