// Message and stream records, and the pure rules about them (hidden notes, titles, summaries).
import type {
  ChangeRecord as WireChangeRecord,
  SessionMessage,
  ToolCallRecord,
  ToolResultRecord,
} from "../transport/generated/records";
import type { Mode } from "./types";

/** A tool call as the page keeps it: the engine's record with the page's timing and status notes. */
export interface ToolCall extends ToolCallRecord {
  timestamp: number;
  startedAt?: number;
  textOffset?: number;
  lastStatusText?: string;
  lastStatusAt?: number;
}
/** A tool result as the page keeps it; one the page makes itself (a stopped call) may lack the figures. */
export interface ToolResult extends Omit<ToolResultRecord, "isError" | "durationMs"> {
  isError?: ToolResultRecord["isError"];
  durationMs?: ToolResultRecord["durationMs"];
  timestamp: number;
}
/** A change as a stream collects it from the engine's events: only the file is sure to be known. */
export interface ChangeRecord extends Partial<Omit<WireChangeRecord, "filePath" | "type">> {
  filePath: string;
  type?: string;
  [k: string]: unknown;
}
export interface ArtifactRecord {
  id: string;
  path: string;
  turnId?: string;
  [k: string]: unknown;
}

/**
 * A message as the page keeps it: the engine's message (the fields it sends are declared once,
 * in the records), with the page's own records of tool calls and changes and its own notes.
 */
export interface Message extends Omit<
  SessionMessage,
  "toolCalls" | "toolResults" | "changes" | "compactMeta" | "cuaTimeline"
> {
  thinkingDurationMs?: number;
  toolCalls?: ToolCall[];
  toolResults?: ToolResult[];
  changes?: ChangeRecord[];
  artifacts?: ArtifactRecord[];
  visionEscalated?: boolean;
  isCompactSummary?: boolean;
  compactMeta?: { messagesSummarized?: number; tokensBefore?: number; tokensAfter?: number };
  uiOnly?: boolean;
  contextExcluded?: boolean;
  hiddenInTimeline?: boolean;
  notice?: { kind: string; durationMinutes?: number };
  interaction?: { kind: string; title?: string; answerText?: string };
  cuaTimeline?: unknown;
  statusText?: string;
  [k: string]: unknown;
}

export interface StreamRecord {
  sessionId: string;
  text: string;
  thinking: string;
  thinkingStartedAt: number | null;
  statusText: string;
  statusUpdatedAt: number | null;
  attemptTextStart: number;
  attemptThinkingStart: number;
  toolCalls: ToolCall[];
  toolResults: ToolResult[];
  changes: ChangeRecord[];
  artifacts: ArtifactRecord[];
  visionEscalated: boolean;
  steeredMessages: { text: string; afterToolIndex: number }[];
  turnId: string;
}

export interface SessionRecord {
  id: string;
  mode: Mode;
  title: string;
  manualTitle?: boolean;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
  workDir: string | null;
  gitBranch?: string | null;
  worktreeBranch?: string | null;
  worktreeBaseBranch?: string | null;
  reasoningModel?: string;
  reasoningModelLabel?: string | null;
  pinned: boolean;
  cuaProvider?: "local" | "saas";
  corvaneChatHistoryId?: string | null;
}

export function emptyStream(sessionId: string): StreamRecord {
  return {
    sessionId,
    text: "",
    thinking: "",
    thinkingStartedAt: null,
    statusText: "",
    statusUpdatedAt: null,
    attemptTextStart: 0,
    attemptThinkingStart: 0,
    toolCalls: [],
    toolResults: [],
    changes: [],
    artifacts: [],
    visionEscalated: false,
    steeredMessages: [],
    turnId: "",
  };
}

export function contentText(content: unknown): string {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .map((p) =>
        p && typeof p === "object" && typeof (p as { text?: unknown }).text === "string"
          ? (p as { text: string }).text
          : "",
      )
      .join("");
  }
  return "";
}

const SYSTEM_NOTES: RegExp[] = [
  /^\[system:\s*this turn stopped because it reached the[\s\S]*execution budget\./i,
  /^\[system:\s*execute this plan step by step\./i,
  /^\[system:\s*you have called[\s\S]*identical arguments\./i,
  /^\[system:\s*error\s*[—–-]\s*you generated fake cua output/i,
  /^\[system:\s*todowrite/i,
  /^\[system:\s*you are repeating the same planning text without calling tools\./i,
  /^\[system:\s*you stopped but the task may not be complete\./i,
];

export function startsWithSystemNote(text: string): boolean {
  const t = text.trim();
  return SYSTEM_NOTES.some((re) => re.test(t));
}

export function isHiddenMessage(m: { role?: unknown; content?: unknown; hiddenInTimeline?: unknown }): boolean {
  if (m.hiddenInTimeline === true) return true;
  const text = contentText(m.content).trim();
  if (m.role === "user") return text === "" || startsWithSystemNote(text);
  if (m.role === "assistant") return /^\[system:\s*todowrite/i.test(text);
  return false;
}

/**
 * Cleans a title the engine generated or the last run stored: think blocks, tags, extra blanks and
 * surrounding quotes go, and it is cut to 60 characters. A model sometimes answers with a JSON object or
 * list instead of a title; such an answer counts as no title.
 */
export function cleanSessionTitle(raw: unknown): string {
  let t = typeof raw === "string" ? raw : "";
  t = t.replace(/<think>[\s\S]*?<\/think>/gi, " ").replace(/<think>[\s\S]*$/i, " ");
  t = t.replace(/<\/?[A-Za-z][^>]*>/g, " ");
  t = t.replace(/\s+/g, " ").trim();
  t = t.replace(/^["'「」《》“”]+|["'「」《》“”]+$/g, "");
  t = t.slice(0, 60);
  return /^\s*[[{]/.test(t) ? "" : t;
}

/**
 * The title a session gets from its first message. Leading bracketed tags ("[worktree] fix the build") and
 * stray opening brackets are left out, so the title reads the same after a restart, when stored titles
 * starting with a bracket count as empty.
 */
export function titleFromFirstMessage(text: string): string {
  const line = text.replace(/[\r\n]+/g, " ");
  const untagged = line.replace(/^(\s*\[[^\]]*\])+/, "").replace(/^[\s[{]+/, "");
  return cleanSessionTitle(untagged.slice(0, 40).trim());
}

export function isComputerUseName(name: unknown): boolean {
  return typeof name === "string" && name.replace(/[^A-Za-z]/g, "").toLowerCase() === "computeruse";
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function stepSummary(calls: ToolCall[], results: ToolResult[], changes: ChangeRecord[]): string {
  let completed = 0,
    failed = 0,
    stopped = 0;
  const byId = new Map(results.map((r) => [r.id, r]));
  for (const c of calls) {
    const r = byId.get(c.id);
    if (r) r.isError ? failed++ : completed++;
    else if (c.status === "error") failed++;
    else if (c.status === "complete") completed++;
    else if (c.status === "stopped") stopped++;
  }
  const callIds = new Set(calls.map((c) => c.id));
  for (const r of results) if (!callIds.has(r.id)) r.isError ? failed++ : completed++;
  const files = new Set(changes.map((c) => c.filePath)).size;
  const parts: string[] = [];
  if (files) parts.push(`Updated ${plural(files, "file")}.`);
  if (completed) parts.push(`Completed ${plural(completed, "tool call")}.`);
  if (failed) parts.push(`${plural(failed, "tool call")} failed.`);
  if (stopped) parts.push(`Stopped ${plural(stopped, "tool call")}.`);
  if (!parts.length && calls.length) parts.push(`Completed ${plural(calls.length, "step")}.`);
  return parts.join(" ");
}

/** Storage environment suffix: "prod" adds none, any other environment ":" and its key. */
export function storageEnvSuffix(envKey: string): string {
  let k = envKey.trim().toLowerCase();
  if (!k || k === "production") k = "prod";
  else if (k === "testing") k = "test";
  else k = k.replace(/[^a-z0-9_-]/g, "-");
  return k === "prod" ? "" : ":" + k;
}
