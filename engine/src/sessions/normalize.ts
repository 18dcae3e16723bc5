import { obj } from "../util/params";
import type { SessionMessage, ToolCallRecord, ToolResultRecord } from "./types";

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
      args: obj(c.args) ?? {},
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
    const meta = obj(r.metadata);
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
  if (Array.isArray(m.attachments) && m.attachments.length) msg.attachments = m.attachments;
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
  if (msg.content === "" && !msg.toolCalls && !msg.attachments && !msg.thinking) return null;
  return msg;
}

export function normalizeMessages(raw: unknown[]): SessionMessage[] {
  const out: SessionMessage[] = [];
  raw.forEach((m, i) => {
    const n = normalizeMessage(m, i);
    if (n) out.push(n);
  });
  return out;
}
