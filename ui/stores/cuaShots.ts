// Screenshots of computer-use calls, by tool call id, for the cards that show them. Only the
// newest ones are kept: they are large and the engine does not store them.
import { create } from "zustand";

const KEEP = 40;

interface CuaShotState {
  byCall: Record<string, string>;
  add(toolCallId: string, image: string): void;
}

export const useCuaShotStore = create<CuaShotState>()((set) => ({
  byCall: {},
  add: (toolCallId, image) =>
    set((s) => {
      const entries = Object.entries(s.byCall).filter(([id]) => id !== toolCallId);
      entries.push([toolCallId, image]);
      return { byCall: Object.fromEntries(entries.slice(-KEEP)) };
    }),
}));
