import { isValidSessionId } from "../util/ids";
import { wellFormed } from "../util/jsonSafety";
import { JOURNAL_SUFFIX } from "./journal";
import type { Session } from "./types";

export type SessionSummary = Pick<Session, "id" | "mode" | "title" | "workDir" | "createdAt" | "updatedAt"> & {
  messageCount: number;
};

export interface IndexEntry {
  summary: SessionSummary;
  /** The session file the summary was taken from, by its size and time (whole milliseconds): -1 while a write runs. */
  file: string;
  size: number;
  mtimeMs: number;
  /** The summary as list text, made once per change of the summary. */
  json?: string;
}

// The index file: a first line naming the format, then one JSON line per session,
// `[file, size, mtimeMs, summary]`. The summary is written exactly as the list sends it, so a
// line that reads back cleanly lends its own text to the list and nothing is serialised again.
const HEADER = '{"version":2}';
const SUMMARY_KEYS = 7;

const LONE_SURROGATE = /[\ud800-\udfff]/;
const isWellFormedText = (s: string) => !LONE_SURROGATE.test(s) || wellFormed(s) === s;
// Text decoded from UTF-8 holds no lone surrogate: one reaches a summary only through an escape
// ("\ud800"), which the engine never writes. An index with no such escape anywhere has
// well-formed texts throughout; one with it (or with an escaped backslash before "ud8", a false
// alarm) has every line's texts checked.
const SURROGATE_ESCAPE = /\\u[dD][89a-fA-F]/;

/** Whether the object has the summary's fields, of the right kinds (others may be there too). */
function hasSummaryFields(s: Record<string, unknown>): boolean {
  if (!isValidSessionId(s.id) || typeof s.mode !== "string" || typeof s.title !== "string") return false;
  if (!(typeof s.workDir === "string" || s.workDir === null)) return false;
  return Number.isFinite(s.createdAt) && Number.isFinite(s.updatedAt) && Number.isFinite(s.messageCount);
}

/** A summary with its texts made well-formed, so that its JSON needs no later scan. */
export function cleanSummary(s: SessionSummary): SessionSummary {
  return {
    ...s,
    mode: wellFormed(s.mode) as Session["mode"],
    title: wellFormed(s.title),
    workDir: s.workDir === null ? null : wellFormed(s.workDir),
  };
}

/** A session's summary (and nothing else of it), its texts made well-formed. */
export function sessionSummary(
  s: Pick<Session, "id" | "mode" | "title" | "workDir" | "createdAt" | "updatedAt">,
  messageCount: number,
): SessionSummary {
  const { id, mode, title, workDir, createdAt, updatedAt } = s;
  return cleanSummary({ id, mode, title, workDir, createdAt, updatedAt, messageCount });
}

/** A summary read from a file; null unless it has the summary's fields (of the right kinds). */
export function asSummary(v: unknown): SessionSummary | null {
  if (!v || typeof v !== "object" || Array.isArray(v) || !hasSummaryFields(v as Record<string, unknown>)) return null;
  return sessionSummary(v as SessionSummary, (v as SessionSummary).messageCount);
}

// Runs once per session at start-up, before the first list: plain indexed access and direct
// checks, since the first thousands of calls run before the compiler has optimised anything.
function decodeLine(line: string, textsChecked: boolean): IndexEntry | null {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    return null;
  }
  if (!Array.isArray(v) || v.length !== 4) return null;
  const file: unknown = v[0];
  const size: unknown = v[1];
  const mtimeMs: unknown = v[2];
  const raw: unknown = v[3];
  if (typeof file !== "string" || !Number.isSafeInteger(size) || !Number.isSafeInteger(mtimeMs)) return null;
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  // Exactly the summary's fields: the object read is the summary itself, no copy needed.
  if (!hasSummaryFields(raw as Record<string, unknown>) || Object.keys(raw).length !== SUMMARY_KEYS) return null;
  const summary = raw as SessionSummary;
  const id = summary.id;
  const named =
    file.startsWith(id) &&
    (file.length === id.length + JOURNAL_SUFFIX.length
      ? file.endsWith(JOURNAL_SUFFIX)
      : file.length === id.length + 5 && file.endsWith(".json"));
  if (!named) return null;
  if (!textsChecked) {
    if (!isWellFormedText(summary.title) || !isWellFormedText(summary.mode)) return null;
    if (summary.workDir !== null && !isWellFormedText(summary.workDir)) return null;
  }
  // Nothing before the summary holds a brace (the file is named by the id), so the summary's
  // own text runs from the first brace to the closing bracket: the list's text for the session.
  const json = line.endsWith("]") ? line.slice(line.indexOf("{"), -1) : undefined;
  return { summary, file, size: size as number, mtimeMs: mtimeMs as number, json };
}

/**
 * The entries of an index file (its text decoded from UTF-8) by session id; null when it is not
 * an index this engine writes.
 */
export function decodeIndex(text: string): Map<string, IndexEntry> | null {
  // One native split rather than a scan per line: this runs cold, before the first list.
  const lines = text.split("\n");
  if (lines.length < 2 || lines[0] !== HEADER) return null;
  const textsChecked = !SURROGATE_ESCAPE.test(text);
  const out = new Map<string, IndexEntry>();
  for (let i = 1; i < lines.length; i++) {
    // A damaged line costs only its own entry: that session is summarised from its file.
    const e = lines[i] ? decodeLine(lines[i], textsChecked) : null;
    if (e) out.set(e.summary.id, e);
  }
  return out;
}

/** The entries of the older index (one JSON object), read once when moving to the current one. */
export function decodeOlderIndex(text: string): Map<string, IndexEntry> {
  const stored = new Map<string, IndexEntry>();
  try {
    const raw = JSON.parse(text) as { sessions?: unknown };
    if (raw && Array.isArray(raw.sessions)) {
      for (const e of raw.sessions as Record<string, unknown>[]) {
        const summary = asSummary(e?.summary);
        if (summary && typeof e.file === "string" && typeof e.size === "number" && typeof e.mtimeMs === "number")
          stored.set(summary.id, { summary, file: e.file, size: e.size, mtimeMs: e.mtimeMs });
      }
    }
  } catch {
    // Damaged: every entry is taken from its file.
  }
  return stored;
}

/** The summary's list text, kept on the entry. */
export function entryJson(e: IndexEntry): string {
  e.json ??= JSON.stringify(e.summary);
  return e.json;
}

export function encodeIndex(entries: Iterable<IndexEntry>): string {
  const lines = [HEADER];
  for (const e of entries) lines.push(`[${JSON.stringify(e.file)},${e.size},${e.mtimeMs},${entryJson(e)}]`);
  return `${lines.join("\n")}\n`;
}
