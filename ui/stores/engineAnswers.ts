// The engine's latest answer of each kind that a screen asks for while it is open (memory, soul,
// rollups, the workspace pick). The sync routes put them here; the screen that asked reacts to
// those that arrive while it is open, as it would to a reply.
import { create } from "zustand";

export type AnswerPayload = Record<string, unknown>;

interface EngineAnswersState {
  latest: Record<string, AnswerPayload>;
  receive: (name: string, payload: AnswerPayload) => void;
}

export const useEngineAnswerStore = create<EngineAnswersState>()((set) => ({
  latest: {},
  // A fresh entry each time, so that two equal answers in a row are two answers to the reader.
  receive: (name, payload) => set((s) => ({ latest: { ...s.latest, [name]: { ...payload } } })),
}));

/** Calls `handle` for every answer named in `names` that arrives from now on; returns the stop. */
export function onEngineAnswers(names: readonly string[], handle: (name: string, payload: AnswerPayload) => void) {
  return useEngineAnswerStore.subscribe((state, previous) => {
    for (const name of names) {
      const payload = state.latest[name];
      if (payload && payload !== previous.latest[name]) handle(name, payload);
    }
  });
}
