// Questions and notices put to the user from outside any component (the update store's, for one).
// They wait here, oldest first; the app's dialog host shows the oldest and answers it here. The
// browser's own confirm and alert boxes are never used: WebKit titles them with the page's address.
import { create } from "zustand";

export interface AppDialogRequest {
  id: number;
  /** A question has OK and Cancel; a notice has OK only. */
  kind: "confirm" | "notice";
  text: string;
}

interface AppDialogsState {
  queue: AppDialogRequest[];
  /** Settles the request: true for OK; Cancel, Escape and a click outside give false. */
  answer(id: number, yes: boolean): void;
}

const waiting = new Map<number, (yes: boolean) => void>();
let lastId = 0;

export const useAppDialogs = create<AppDialogsState>()((set) => ({
  queue: [],
  answer: (id, yes) => {
    const settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    set((s) => ({ queue: s.queue.filter((r) => r.id !== id) }));
    settle(yes);
  },
}));

function put(kind: AppDialogRequest["kind"], text: string): Promise<boolean> {
  const id = ++lastId;
  return new Promise((settle) => {
    waiting.set(id, settle);
    useAppDialogs.setState((s) => ({ queue: [...s.queue, { id, kind, text }] }));
  });
}

/** Asks in the app's own dialog; true once the user chose OK. */
export const askInApp = (text: string): Promise<boolean> => put("confirm", text);

/** Tells in the app's own dialog; settles once the user has put it away. */
export const tellInApp = (text: string): Promise<void> => put("notice", text).then(() => undefined);
