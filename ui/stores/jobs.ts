// Scheduled jobs as the engine last listed them, and the jobs dialog's own state.
import { create } from "zustand";
import type { Mode } from "./types";
import { finiteNumber, text } from "../platform/json";
import type { Job as SentJob } from "../transport/generated/records";

/** A job as the dialog shows it: the time of its next run is known, or null. */
export type Job = SentJob & { nextRunAt: number | null };

export interface JobsState {
  open: boolean;
  jobs: Job[];
  /** The engine's answer to the last create that failed. */
  error: string | null;
  busy: boolean;
  /** Counts the creates the engine confirmed; the form starts afresh after each. */
  created: number;
  setOpen(open: boolean): void;
  setJobs(list: unknown): void;
  setError(error: string | null): void;
  setBusy(busy: boolean): void;
  noteCreated(): void;
}

const num = (v: unknown) => finiteNumber(v, null);

/** The engine's records as the page shows them; anything without an id is dropped. */
export function normalizeJobs(list: unknown): Job[] {
  if (!Array.isArray(list)) return [];
  const out: Job[] = [];
  for (const raw of list as Record<string, unknown>[]) {
    if (!raw || typeof raw !== "object" || !text(raw.id)) continue;
    out.push({
      id: text(raw.id),
      name: text(raw.name),
      cron: text(raw.cron),
      mode: (["chat", "cowork", "code", "cua"].includes(text(raw.mode)) ? raw.mode : "cowork") as Mode,
      prompt: text(raw.prompt),
      enabled: raw.enabled !== false,
      createdAt: num(raw.createdAt) ?? 0,
      lastRunAt: num(raw.lastRunAt),
      lastSessionId: text(raw.lastSessionId) || null,
      runCount: num(raw.runCount) ?? 0,
      nextRunAt: num(raw.nextRunAt),
    });
  }
  return out;
}

export const useJobsStore = create<JobsState>()((set) => ({
  open: false,
  jobs: [],
  error: null,
  busy: false,
  created: 0,
  setOpen: (open) => set({ open, ...(open ? {} : { error: null }) }),
  setJobs: (list) => set({ jobs: normalizeJobs(list) }),
  setError: (error) => set({ error }),
  setBusy: (busy) => set({ busy }),
  noteCreated: () => set((s) => ({ created: s.created + 1 })),
}));
