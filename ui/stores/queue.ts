// Messages typed while a turn streams, per session, sent one per turn afterwards.
import { create } from "zustand";
import { randomBase36 } from "../platform/storage";
import type { Mode } from "./types";

export interface QueuedMessage {
  id: string;
  mode: Mode;
  sessionId: string;
  text: string;
  displayAs?: string;
  attachments: { mimeType: string; size: number; [k: string]: unknown }[];
  skillInvocation: unknown;
  /** Further fields of the user message the item becomes (a template's start record). */
  messageExtra?: Record<string, unknown>;
}

export interface MessageQueueState {
  queuedMessagesBySession: Record<string, QueuedMessage[]>;
  enqueueMessage(item: QueuedMessage): void;
  shiftSessionQueue(sessionId: string): void;
  clearSessionQueue(sessionId: string): void;
  clearAllQueues(): void;
}

export function newQueueId(): string {
  return "queue_" + Date.now() + "_" + randomBase36(8);
}

export function makeQueuedMessage(
  p: Omit<QueuedMessage, "id" | "attachments"> & { attachments?: Record<string, unknown>[] },
): QueuedMessage {
  return {
    ...p,
    id: newQueueId(),
    attachments: (p.attachments ?? []).map((a) => ({
      ...a,
      mimeType: typeof a.mimeType === "string" ? a.mimeType : "",
      size: typeof a.size === "number" ? a.size : 0,
    })),
    skillInvocation: p.skillInvocation ?? null,
  };
}

export const useMessageQueueStore = create<MessageQueueState>()((set) => ({
  queuedMessagesBySession: {},
  enqueueMessage: (item) =>
    set((s) => ({
      queuedMessagesBySession: {
        ...s.queuedMessagesBySession,
        [item.sessionId]: [...(s.queuedMessagesBySession[item.sessionId] ?? []), item],
      },
    })),
  shiftSessionQueue: (id) =>
    set((s) => {
      const rest = (s.queuedMessagesBySession[id] ?? []).slice(1);
      const next = { ...s.queuedMessagesBySession };
      if (rest.length) next[id] = rest;
      else delete next[id];
      return { queuedMessagesBySession: next };
    }),
  clearSessionQueue: (id) =>
    set((s) => {
      const next = { ...s.queuedMessagesBySession };
      delete next[id];
      return { queuedMessagesBySession: next };
    }),
  clearAllQueues: () => set({ queuedMessagesBySession: {} }),
}));

/** The steer text for a session's queued items: one numbered line each. */
export function steerTextOf(items: QueuedMessage[]): string {
  return items.map((q, i) => `${i + 1}. ${q.text.trim() || "[attachment-only message]"}`).join("\n");
}
