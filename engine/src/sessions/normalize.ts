import { MAX_JSON_DEPTH, nestedDeeperThan } from "../util/jsonSafety";
import { obj } from "../util/params";
import type { ChangeRecord, SessionMessage, ToolCallRecord, ToolResultRecord } from "./types";

// A timeline carries a few screenshots at most; one that is larger than this is not kept.
const MAX_TIMELINE_CHARS = 4 * 1024 * 1024;

/** A nested value from outside, kept only when its nesting is within bounds. */
function bounded<T>(value: T | null): T | null {
  return value !== null && nestedDeeperThan(value, MAX_JSON_DEPTH) ? null : value;
}

// The notes the page adds to a conversation after a stop, in each interface language.
const PAGE_NOTES = new Set(["Manually stopped by user.", "已被用户手动停止。"]);
// How the page shows a failed answer: the streamed text, then the failure.
const ERROR_MARK = "**Error:** ";

/** The page's text of an answer that failed: what streamed, then the failure. */
export function shownContent(m: Pick<SessionMessage, "content" | "error">): string {
  if (!m.error) return m.content;
  return m.content ? `${m.content}\n\n${ERROR_MARK}${m.error}` : ERROR_MARK + m.error;
}

// Turns message records from disk or from the page (restoreSession) into the engine's own
// shape. Anything unexpected is dropped rather than trusted: these records end up in
// model requests and in files.

function text(value: unknown): string {
  if (typeof value === "string") return value;
  if (Array.isArray(value)) {
    return value
      .map((part) => {
        const p = obj(part);
        if (!p) return "";
        if (typeof p.text === "string") return p.text;
        if (p.type === "image_url" || p.type === "image") return "[image]";
        return "";
      })
      .filter(Boolean)
      .join("\n");
  }
  return "";
}

function toolCalls(value: unknown): ToolCallRecord[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ToolCallRecord[] = [];
  for (const raw of value) {
    const c = obj(raw);
    if (!c || typeof c.id !== "string" || c.id === "") continue;
    const status = c.status === "error" || c.status === "stopped" || c.status === "running" ? c.status : "complete";
    out.push({
      id: c.id,
      name: typeof c.name === "string" && c.name ? c.name : "tool",
      args: bounded(obj(c.args)) ?? {},
      status: status === "running" ? "stopped" : status,
    });
  }
  return out.length ? out : undefined;
}

function toolResults(value: unknown): ToolResultRecord[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: ToolResultRecord[] = [];
  for (const raw of value) {
    const r = obj(raw);
    if (!r || typeof r.id !== "string" || r.id === "") continue;
    const rec: ToolResultRecord = {
      id: r.id,
      name: typeof r.name === "string" && r.name ? r.name : "tool",
      output: typeof r.output === "string" ? r.output : text(r.output),
      isError: r.isError === true,
      durationMs: typeof r.durationMs === "number" && Number.isFinite(r.durationMs) ? r.durationMs : 0,
    };
    const meta = bounded(obj(r.metadata));
    if (meta) rec.metadata = meta;
    if (typeof r.image === "string" && r.image.startsWith("data:image/")) rec.image = r.image;
    out.push(rec);
  }
  return out.length ? out : undefined;
}

export function normalizeMessage(raw: unknown, index: number): SessionMessage | null {
  const m = obj(raw);
  if (!m) return null;
  if (m.uiOnly === true || m.contextExcluded === true) return null;
  const role = m.role === "user" || m.role === "assistant" ? m.role : null;
  if (!role) return null;
  const timestamp = typeof m.timestamp === "number" && Number.isFinite(m.timestamp) ? m.timestamp : Date.now();
  const msg: SessionMessage = {
    id: typeof m.id === "string" && m.id ? m.id : `restored_${timestamp}_${index}`,
    role,
    content: text(m.content),
    timestamp,
  };
  if (typeof m.turnId === "string" && m.turnId) msg.turnId = m.turnId;
  if (typeof m.displayAs === "string" && m.displayAs) msg.displayAs = m.displayAs;
  if (Array.isArray(m.attachments) && m.attachments.length && bounded(m.attachments)) msg.attachments = m.attachments;
  if (typeof m.thinking === "string" && m.thinking) msg.thinking = m.thinking;
  const calls = toolCalls(m.toolCalls);
  if (calls) msg.toolCalls = calls;
  const results = toolResults(m.toolResults);
  if (results) msg.toolResults = results;
  if (m.isCompactSummary === true) {
    msg.isCompactSummary = true;
    const meta = obj(m.compactMeta);
    msg.compactMeta = {
      messagesSummarized: typeof meta?.messagesSummarized === "number" ? meta.messagesSummarized : 0,
      tokensBefore: typeof meta?.tokensBefore === "number" ? meta.tokensBefore : 0,
      tokensAfter: typeof meta?.tokensAfter === "number" ? meta.tokensAfter : 0,
    };
  }
  if (m.stoppedByUser === true) msg.stoppedByUser = true;
  if (role === "assistant") {
    if (typeof m.error === "string" && m.error) msg.error = m.error;
    else {
      // A record from the page carries the failure inside its text.
      const marked = `\n\n${ERROR_MARK}`;
      const split = msg.content.startsWith(ERROR_MARK)
        ? { before: "", after: msg.content.slice(ERROR_MARK.length) }
        : msg.content.includes(marked)
          ? {
              before: msg.content.slice(0, msg.content.lastIndexOf(marked)),
              after: msg.content.slice(msg.content.lastIndexOf(marked) + marked.length),
            }
          : null;
      if (split) {
        msg.error = split.after;
        msg.content = split.before;
      }
    }
    if (m.interrupted === true) msg.interrupted = true;
    const timeline = bounded(obj(m.cuaTimeline));
    if (timeline && JSON.stringify(timeline).length <= MAX_TIMELINE_CHARS) msg.cuaTimeline = timeline;
    if (m.note === true || msg.id.startsWith("abort_settled_") || PAGE_NOTES.has(msg.content.trim())) msg.note = true;
  }
  if (msg.content === "" && !msg.toolCalls && !msg.attachments && !msg.thinking && !msg.error && !msg.cuaTimeline)
    return null;
  return msg;
}

/** Counts what a load had to leave out, so that it can be reported. */
export interface SkipReport {
  messages: number;
  changes: number;
}

export function normalizeMessages(raw: unknown[], report?: SkipReport): SessionMessage[] {
  const out: SessionMessage[] = [];
  raw.forEach((m, i) => {
    const n = normalizeMessage(m, i);
    if (n) out.push(n);
    else if (report) {
      // Records the page keeps to itself are left out on purpose; anything else was damaged.
      const o = obj(m);
      if (!o || (o.uiOnly !== true && o.contextExcluded !== true && o.role !== "user" && o.role !== "assistant"))
        report.messages++;
    }
  });
  return out;
}

const CHANGE_TYPES = new Set(["create", "edit", "delete"]);
const finiteOr = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** File change records from disk; a damaged entry is skipped (and counted), the rest is kept. */
export function normalizeChanges(raw: unknown, report?: SkipReport): ChangeRecord[] {
  if (!Array.isArray(raw)) return [];
  const out: ChangeRecord[] = [];
  for (const entry of raw) {
    const c = obj(entry);
    const valid =
      c !== null &&
      typeof c.filePath === "string" &&
      c.filePath !== "" &&
      typeof c.type === "string" &&
      CHANGE_TYPES.has(c.type) &&
      (typeof c.before === "string" || c.before === null) &&
      typeof c.after === "string" &&
      typeof c.toolCallId === "string" &&
      typeof c.turnId === "string";
    if (!valid) {
      if (report) report.changes++;
      continue;
    }
    const stats = obj(c.stats);
    const record: ChangeRecord = {
      filePath: c.filePath as string,
      type: c.type as ChangeRecord["type"],
      before: c.before as string | null,
      after: c.after as string,
      timestamp: finiteOr(c.timestamp, 0),
      toolCallId: c.toolCallId as string,
      turnId: c.turnId as string,
      stats: { additions: finiteOr(stats?.additions, 0), deletions: finiteOr(stats?.deletions, 0) },
    };
    if (c.reverted === true) record.reverted = true;
    out.push(record);
  }
  return out;
}
