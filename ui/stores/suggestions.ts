// Suggested next actions per workspace (the strip above the composer) and the demo tour's
// tasks. Kept in memory only: each answer of the engine replaces what was there.
import { create } from "zustand";
import type { SuggestedAction } from "../transport/generated/records";

export type { SuggestedAction };

export interface SuggestionEntry {
  suggestions: SuggestedAction[];
  loading: boolean;
  error: string | null;
  fetchedAt: number | null;
  requestId: string | null;
  dossierMtime: number | null;
  deep: boolean;
}

export const EMPTY_ENTRY: SuggestionEntry = {
  suggestions: [],
  loading: false,
  error: null,
  fetchedAt: null,
  requestId: null,
  dossierMtime: null,
  deep: false,
};

export type SuggestMode = "cowork" | "code";

export function workspaceKey(directory: string | null | undefined, mode: string | null | undefined): string {
  const m: SuggestMode = mode === "code" ? "code" : "cowork";
  return `${m}::${directory ? directory : "__none__"}`;
}

/** A request id: prefix, the current milliseconds and six random base-36 characters. */
export function makeRequestId(prefix: "sa" | "tour"): string {
  let r = "";
  while (r.length < 6) r += Math.random().toString(36).slice(2);
  return `${prefix}_${Date.now()}_${r.slice(0, 6)}`;
}

/** Suggestions as the engine sends them, keeping only complete records. */
export function normalizeActions(value: unknown): SuggestedAction[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    if (!v || typeof v !== "object") return [];
    const o = v as Record<string, unknown>;
    const s = (k: string) => (typeof o[k] === "string" ? (o[k] as string) : "");
    if (!s("title") || !s("prompt")) return [];
    return [
      {
        id: s("id") || s("title"),
        icon: s("icon") || "✨",
        title: s("title"),
        description: s("description"),
        prompt: s("prompt"),
        capability_tags: Array.isArray(o.capability_tags)
          ? o.capability_tags.filter((t): t is string => typeof t === "string")
          : [],
      },
    ];
  });
}

interface SuggestionState {
  byWorkspace: Record<string, SuggestionEntry>;
  visible: boolean;
  visibleKey: string | null;
  dismissedKeys: Record<string, true>;
  refreshCounter: number;
  setLoading(key: string, requestId: string): void;
  setSuccess(key: string, requestId: string | null, suggestions: SuggestedAction[], dossierMtime?: number | null): void;
  setError(key: string, requestId: string | null, error: string): void;
  setDeepResult(key: string, suggestions: SuggestedAction[], dossierMtime?: number | null): void;
  show(key?: string): void;
  hide(): void;
  dismiss(key: string): void;
  refresh(): void;
}

const entryOf = (s: SuggestionState, key: string) => s.byWorkspace[key] ?? EMPTY_ENTRY;
// An answer for an older request than the one awaited is dropped.
const awaitsOther = (e: SuggestionEntry, requestId: string | null) =>
  e.requestId !== null && requestId !== null && e.requestId !== requestId;

export const useSuggestionStore = create<SuggestionState>()((set) => ({
  byWorkspace: {},
  visible: false,
  visibleKey: null,
  dismissedKeys: {},
  refreshCounter: 0,
  setLoading: (key, requestId) =>
    set((s) => ({
      byWorkspace: { ...s.byWorkspace, [key]: { ...entryOf(s, key), loading: true, error: null, requestId } },
    })),
  setSuccess: (key, requestId, suggestions, dossierMtime) =>
    set((s) => {
      const e = entryOf(s, key);
      if (awaitsOther(e, requestId)) return {};
      return {
        byWorkspace: {
          ...s.byWorkspace,
          [key]: {
            suggestions,
            loading: false,
            error: null,
            fetchedAt: Date.now(),
            requestId: null,
            dossierMtime: dossierMtime ?? e.dossierMtime,
            deep: false,
          },
        },
      };
    }),
  setError: (key, requestId, error) =>
    set((s) => {
      const e = entryOf(s, key);
      if (awaitsOther(e, requestId)) return {};
      return { byWorkspace: { ...s.byWorkspace, [key]: { ...e, loading: false, error, requestId: null } } };
    }),
  setDeepResult: (key, suggestions, dossierMtime) =>
    set((s) => ({
      byWorkspace: {
        ...s.byWorkspace,
        [key]: {
          suggestions,
          loading: false,
          error: null,
          fetchedAt: Date.now(),
          requestId: null,
          dossierMtime: dossierMtime ?? null,
          deep: true,
        },
      },
    })),
  show: (key) =>
    set((s) => {
      const k = key ?? s.visibleKey;
      if (!k) return {};
      const dismissedKeys = { ...s.dismissedKeys };
      delete dismissedKeys[k];
      return { visible: true, visibleKey: k, dismissedKeys };
    }),
  hide: () => set({ visible: false, visibleKey: null }),
  dismiss: (key) =>
    set((s) => ({ visible: false, visibleKey: null, dismissedKeys: { ...s.dismissedKeys, [key]: true } })),
  refresh: () => set((s) => ({ refreshCounter: s.refreshCounter + 1 })),
}));

export interface TourTask extends SuggestedAction {
  reliability?: "high" | "medium";
  hero?: boolean;
  needs_files?: boolean;
}

interface TourTaskState {
  tasks: TourTask[];
  loading: boolean;
  error: string | null;
  pendingRequestId: string | null;
  executingTaskId: string | null;
  executingStartedAt: number | null;
  narrationDismissed: boolean;
  setTasks(tasks: TourTask[]): void;
  setLoading(loading: boolean, requestId?: string | null): void;
  setError(error: string): void;
  startExecuting(taskId: string): void;
  stopExecuting(): void;
  dismissNarration(): void;
  resetNarration(): void;
}

export const useTourTaskStore = create<TourTaskState>()((set) => ({
  tasks: [],
  loading: false,
  error: null,
  pendingRequestId: null,
  executingTaskId: null,
  executingStartedAt: null,
  narrationDismissed: false,
  setTasks: (tasks) => set({ tasks, loading: false, error: null, pendingRequestId: null }),
  setLoading: (loading, requestId) =>
    set((s) => ({
      loading,
      pendingRequestId: loading ? (requestId ?? null) : null,
      error: loading ? null : s.error,
    })),
  setError: (error) => set({ error, loading: false, pendingRequestId: null }),
  startExecuting: (taskId) =>
    set({ executingTaskId: taskId, executingStartedAt: Date.now(), narrationDismissed: false }),
  stopExecuting: () => set({ executingTaskId: null, executingStartedAt: null }),
  dismissNarration: () => set({ narrationDismissed: true }),
  resetNarration: () => set({ narrationDismissed: false }),
}));
