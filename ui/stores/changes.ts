// The files the engine changed, per session: the log as recorded, the net change per file that
// the user reviews, what the user reverted, and the log's copy in IndexedDB.
import { create } from "zustand";
import { APP_ENV } from "../platform/buildSettings";
import { readStorage, writeStorage } from "../platform/storage";
import { debounce } from "./createStore";
import { lineStats } from "../transport/generated/lineStats";
import type { ChangeRecord, LineStats } from "../transport/generated/records";
import { storageEnvSuffix } from "./messages";
import { onSessionDeleted } from "./session";
import { asObject, finiteNumber } from "../platform/json";
import type { FileRole } from "../transport/generated/records";

export type ChangeType = ChangeRecord["type"];
export type { FileRole };

export interface Change extends Omit<ChangeRecord, "turnId"> {
  turnId?: string;
  artifact?: Record<string, unknown>;
}

export const BINARY_BACKUP_PREFIX = "halvon-binary-backup:";
export const isBinaryBackup = (v: unknown): v is string => typeof v === "string" && v.startsWith(BINARY_BACKUP_PREFIX);

const num = (v: unknown) => finiteNumber(v, 0);

/** Any record that claims to be a change, in its one shape. */
export function normalizeChange(raw: unknown, index = 0, defaultTimestamp = Date.now()): Change {
  const r = asObject(raw);
  const type: ChangeType = r.type === "create" || r.type === "delete" ? r.type : "edit";
  const timestamp = typeof r.timestamp === "number" && Number.isFinite(r.timestamp) ? r.timestamp : defaultTimestamp;
  let before = typeof r.before === "string" ? r.before : null;
  if (type === "create" && !isBinaryBackup(before)) before = null;
  const after = typeof r.after === "string" ? r.after : "";
  const given = asObject(r.stats);
  let stats: LineStats = { additions: num(given.additions), deletions: num(given.deletions) };
  if (!isBinaryBackup(before) && before !== after && (before !== null || type === "create")) {
    const computed = lineStats(type, before, after);
    const givenTotal = stats.additions + stats.deletions;
    if (givenTotal === 0 || computed.additions + computed.deletions < givenTotal) stats = computed;
  }
  const c: Change = {
    filePath: typeof r.filePath === "string" && r.filePath ? r.filePath : "unknown",
    type,
    timestamp,
    toolCallId: typeof r.toolCallId === "string" && r.toolCallId ? r.toolCallId : `change_${timestamp}_${index}`,
    before,
    after,
    stats,
  };
  if (typeof r.turnId === "string" && r.turnId) c.turnId = r.turnId;
  if (r.fileRole === "final_output" || r.fileRole === "intermediate" || r.fileRole === "input_copy")
    c.fileRole = r.fileRole;
  if (r.artifact && typeof r.artifact === "object") c.artifact = r.artifact as Record<string, unknown>;
  return c;
}

export const changeKey = (c: Change) => [c.filePath, c.turnId ?? "no-turn", c.timestamp, c.toolCallId].join("\0");

/** Folds one more change of a file into its net change; null when the file's net change vanishes. */
export function foldChange(prev: Change | undefined, next: Change, streaming = false): Change | null {
  if (!prev) return next;
  const creation = prev.type === "create" || next.type === "create";
  const type: ChangeType = creation ? "create" : next.type;
  const chained = next.before !== null && next.before === prev.after;
  if (chained || streaming) {
    if (prev.type === "create" && next.type === "delete" && (chained || streaming)) return null;
  }
  let before: string | null;
  if (creation) before = isBinaryBackup(prev.before) ? prev.before : isBinaryBackup(next.before) ? next.before : null;
  else before = prev.before ?? next.before;
  let stats: LineStats;
  if (isBinaryBackup(before))
    stats =
      chained || streaming
        ? next.stats
        : {
            additions: prev.stats.additions + next.stats.additions,
            deletions: prev.stats.deletions + next.stats.deletions,
          };
  else stats = lineStats(type, before, next.after);
  return { ...next, type, before, stats };
}

export function netChanges(
  log: Change[],
  revertedFiles: Record<string, true>,
  revertedKeys: Record<string, true>,
): Change[] {
  const byPath = new Map<string, Change>();
  for (const c of log) {
    if (revertedFiles[c.filePath] || revertedKeys[changeKey(c)]) continue;
    const folded = foldChange(byPath.get(c.filePath), c);
    if (folded) byPath.set(c.filePath, folded);
    else byPath.delete(c.filePath);
  }
  return [...byPath.values()];
}

interface ChangeState {
  changeLog: Record<string, Change[]>;
  changes: Record<string, Change[]>;
  revertedFiles: Record<string, Record<string, true>>;
  revertedChangeKeys: Record<string, Record<string, true>>;
  displayOverrides: Record<string, Record<string, Change>>;
  persistNotice: { kind: "degraded" | "failed"; message: string } | null;

  addChange(sessionId: string, change: unknown): void;
  setSessionChangeLog(sessionId: string, changes: unknown[]): void;
  setDisplayChangeOverride(sessionId: string, change: Change): void;
  clearDisplayChangeOverride(sessionId: string, path: string): void;
  removeChange(sessionId: string, path: string): void;
  clearChanges(sessionId: string): void;
  markRevertedChange(sessionId: string, change: unknown): void;
  markRevertedFile(sessionId: string, path: string): void;
  clearRevertedFiles(sessionId: string): void;
  isChangeReverted(sessionId: string, change: Change): boolean;
  isChangeSuperseded(sessionId: string, change: Change): boolean;
  retryPersist(): void;
  getSessionStats(sessionId: string): {
    fileCount: number;
    additions: number;
    deletions: number;
    created: number;
    modified: number;
    deleted: number;
  };
  dismissPersistNotice(): void;
}

const suffix = () => storageEnvSuffix(APP_ENV);
const DB_NAME = () => "halvon-changes-db" + suffix();
const LEGACY_KEY = () => "halvon-changes" + suffix();
const legacyFallback = () => readStorage("halvon_storage_legacy_changes_fallback") === "1";

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (typeof indexedDB === "undefined") return reject(new Error("IndexedDB unavailable"));
    const req = indexedDB.open(DB_NAME(), 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains("changes")) req.result.createObjectStore("changes", { keyPath: "id" });
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("open failed"));
  });
}

async function writeDb(log: Record<string, Change[]>): Promise<void> {
  const db = await openDb();
  try {
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction("changes", "readwrite");
      tx.objectStore("changes").put({ id: "changes", changes: log, updatedAt: Date.now() });
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error ?? new Error("write failed"));
      tx.onabort = () => reject(tx.error ?? new Error("write aborted"));
    });
  } finally {
    db.close();
  }
}

async function readDb(): Promise<Record<string, unknown[]> | null> {
  const db = await openDb();
  try {
    return await new Promise((resolve, reject) => {
      const req = db.transaction("changes", "readonly").objectStore("changes").get("changes");
      req.onsuccess = () => {
        const rec = req.result as { changes?: unknown } | undefined;
        resolve(rec?.changes && typeof rec.changes === "object" ? (rec.changes as Record<string, unknown[]>) : null);
      };
      req.onerror = () => reject(req.error ?? new Error("read failed"));
    });
  } finally {
    db.close();
  }
}

function trimmedCopy(log: Record<string, Change[]>, sessions: number, entries: number, chars: number) {
  const cut = (s: string | null) => (s === null ? null : s.slice(0, chars));
  const newest = (list: Change[]) => list[list.length - 1]?.timestamp ?? 0;
  const kept = Object.entries(log)
    .sort((a, b) => newest(b[1]) - newest(a[1]))
    .slice(0, sessions)
    .map(([id, list]) => [
      id,
      list.slice(-entries).map((c) => ({ ...c, before: cut(c.before), after: cut(c.after) ?? "" })),
    ]);
  return JSON.stringify({ changes: Object.fromEntries(kept) });
}

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...map };
  delete next[key];
  return next;
};

export const useChangeStore = create<ChangeState>()((set, get) => {
  const recompute = (sessionId: string, patch: Partial<ChangeState> = {}) => {
    const s = { ...get(), ...patch };
    const log = s.changeLog[sessionId];
    const net = log?.length
      ? netChanges(log, s.revertedFiles[sessionId] ?? {}, s.revertedChangeKeys[sessionId] ?? {})
      : null;
    set({ ...patch, changes: net ? { ...s.changes, [sessionId]: net } : without(s.changes, sessionId) });
  };

  const persistNow = async () => {
    const log = get().changeLog;
    try {
      await writeDb(log);
      set({ persistNotice: null });
      return;
    } catch (err) {
      console.warn("[Changes] IndexedDB write failed:", err);
    }
    if (!legacyFallback()) {
      set({ persistNotice: { kind: "failed", message: "changes.persist.failed" } });
      return;
    }
    if (writeStorage(LEGACY_KEY(), trimmedCopy(log, 100, 50, 10000))) {
      set({ persistNotice: null });
    } else if (writeStorage(LEGACY_KEY(), trimmedCopy(log, 20, 10, 2000))) {
      console.warn("[Changes] localStorage quota exceeded, persisted reduced change history");
      set({ persistNotice: { kind: "degraded", message: "changes.persist.degraded" } });
    } else {
      console.warn("[Changes] localStorage persist failed after fallback:");
      set({ persistNotice: { kind: "failed", message: "changes.persist.failedQuota" } });
    }
  };
  const persist = debounce(() => void persistNow(), 500);

  return {
    changeLog: {},
    changes: {},
    revertedFiles: {},
    revertedChangeKeys: {},
    displayOverrides: {},
    persistNotice: null,

    addChange: (sessionId, raw) => {
      const c = normalizeChange(raw, get().changeLog[sessionId]?.length ?? 0);
      const s = get();
      recompute(sessionId, {
        changeLog: { ...s.changeLog, [sessionId]: [...(s.changeLog[sessionId] ?? []), c] },
        revertedFiles: { ...s.revertedFiles, [sessionId]: without(s.revertedFiles[sessionId] ?? {}, c.filePath) },
      });
      persist.schedule();
    },
    setSessionChangeLog: (sessionId, list) => {
      const normalized = list.map((c, i) => normalizeChange(c, i)).filter((c) => c.filePath !== "unknown");
      const s = get();
      recompute(sessionId, {
        changeLog: normalized.length ? { ...s.changeLog, [sessionId]: normalized } : without(s.changeLog, sessionId),
      });
      persist.schedule();
    },
    setDisplayChangeOverride: (sessionId, change) =>
      set((s) => ({
        displayOverrides: {
          ...s.displayOverrides,
          [sessionId]: { ...(s.displayOverrides[sessionId] ?? {}), [change.filePath]: change },
        },
      })),
    clearDisplayChangeOverride: (sessionId, path) => {
      if (!get().displayOverrides[sessionId]?.[path]) return;
      set((s) => ({
        displayOverrides: { ...s.displayOverrides, [sessionId]: without(s.displayOverrides[sessionId] ?? {}, path) },
      }));
    },
    removeChange: (sessionId, path) => {
      const s = get();
      recompute(sessionId, {
        changeLog: { ...s.changeLog, [sessionId]: (s.changeLog[sessionId] ?? []).filter((c) => c.filePath !== path) },
        displayOverrides: { ...s.displayOverrides, [sessionId]: without(s.displayOverrides[sessionId] ?? {}, path) },
      });
      persist.schedule();
    },
    clearChanges: (sessionId) => {
      set((s) => ({
        changeLog: without(s.changeLog, sessionId),
        changes: without(s.changes, sessionId),
        revertedFiles: without(s.revertedFiles, sessionId),
        revertedChangeKeys: without(s.revertedChangeKeys, sessionId),
        displayOverrides: without(s.displayOverrides, sessionId),
      }));
      persist.schedule();
    },
    markRevertedChange: (sessionId, raw) => {
      const key = changeKey(normalizeChange(raw));
      const s = get();
      if (s.revertedChangeKeys[sessionId]?.[key]) return;
      recompute(sessionId, {
        revertedChangeKeys: {
          ...s.revertedChangeKeys,
          [sessionId]: { ...(s.revertedChangeKeys[sessionId] ?? {}), [key]: true },
        },
      });
      persist.schedule();
    },
    markRevertedFile: (sessionId, path) => {
      const s = get();
      const keys = { ...(s.revertedChangeKeys[sessionId] ?? {}) };
      for (const c of s.changeLog[sessionId] ?? []) if (c.filePath === path) keys[changeKey(c)] = true;
      recompute(sessionId, {
        revertedFiles: { ...s.revertedFiles, [sessionId]: { ...(s.revertedFiles[sessionId] ?? {}), [path]: true } },
        revertedChangeKeys: { ...s.revertedChangeKeys, [sessionId]: keys },
      });
      persist.schedule();
    },
    clearRevertedFiles: (sessionId) => {
      const s = get();
      recompute(sessionId, {
        revertedFiles: without(s.revertedFiles, sessionId),
        revertedChangeKeys: without(s.revertedChangeKeys, sessionId),
      });
    },
    isChangeReverted: (sessionId, c) =>
      !!get().revertedFiles[sessionId]?.[c.filePath] || !!get().revertedChangeKeys[sessionId]?.[changeKey(c)],
    isChangeSuperseded: (sessionId, c) => {
      if (!sessionId || !c.filePath || get().isChangeReverted(sessionId, c)) return false;
      return (get().changeLog[sessionId] ?? []).some(
        (o) =>
          o !== c &&
          o.filePath === c.filePath &&
          !get().isChangeReverted(sessionId, o) &&
          !(c.turnId && o.turnId === c.turnId) &&
          (o.timestamp > c.timestamp || (o.timestamp === c.timestamp && o.toolCallId !== c.toolCallId)),
      );
    },
    retryPersist: () => void persistNow(),
    dismissPersistNotice: () => set({ persistNotice: null }),
    getSessionStats: (sessionId) => {
      const list = get().changes[sessionId] ?? [];
      return {
        fileCount: list.length,
        additions: list.reduce((n, c) => n + c.stats.additions, 0),
        deletions: list.reduce((n, c) => n + c.stats.deletions, 0),
        created: list.filter((c) => c.type === "create").length,
        modified: list.filter((c) => c.type === "edit").length,
        deleted: list.filter((c) => c.type === "delete").length,
      };
    },
  };
});

/** Loads the kept log once at start: the browser-storage copy (when allowed), then IndexedDB. */
export async function loadPersistedChanges(): Promise<void> {
  const merge = (stored: Record<string, unknown>) => {
    for (const [sessionId, raw] of Object.entries(stored)) {
      if (!Array.isArray(raw)) continue;
      const read = raw.map((c, i) => normalizeChange(c, i));
      const mine = useChangeStore.getState().changeLog[sessionId] ?? [];
      const lastRead = read[read.length - 1]?.timestamp ?? 0;
      const lastMine = mine[mine.length - 1]?.timestamp ?? 0;
      if (lastRead > lastMine || (lastRead === lastMine && read.length >= mine.length))
        useChangeStore.getState().setSessionChangeLog(sessionId, read);
    }
  };
  if (legacyFallback()) {
    try {
      const d = JSON.parse(readStorage(LEGACY_KEY()) ?? "null") as { changes?: Record<string, unknown> } | null;
      if (d?.changes) merge(d.changes);
    } catch {
      // A damaged copy is ignored; IndexedDB follows.
    }
  }
  try {
    const stored = await readDb();
    if (stored) merge(stored);
  } catch (err) {
    console.warn("[Changes] IndexedDB read failed:", err);
  }
}

onSessionDeleted((id) => useChangeStore.getState().clearChanges(id));
