import * as fs from "node:fs";
import * as path from "node:path";
import type OpenAI from "openai";
import { obj } from "../util/params";
import type { SessionMessage } from "./types";

type ChatMessage = OpenAI.Chat.Completions.ChatCompletionMessageParam;
type UserPart = OpenAI.Chat.Completions.ChatCompletionContentPart;

// Attachment text is capped so one large document cannot fill the whole context window.
const MAX_ATTACHMENT_CHARS = 60_000;

/**
 * The markdown the program parsed an attachment into. It lives in the parse cache under the
 * app home; a path anywhere else is not read, since the record comes from the page.
 */
function parsedContent(parsed: Record<string, unknown>, appHome: string): string {
  const file = typeof parsed.contentPath === "string" ? parsed.contentPath : "";
  if (!file || !appHome) return "";
  const root = path.resolve(appHome);
  const target = path.resolve(file);
  if (!target.startsWith(root + path.sep)) return "";
  let fd: number | undefined;
  try {
    // Never a link out of the app home, nor a FIFO that would hold the turn up.
    fd = fs.openSync(target, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    if (!fs.fstatSync(fd).isFile()) return "";
    const buf = Buffer.alloc(MAX_ATTACHMENT_CHARS * 4);
    const n = fs.readSync(fd, buf, 0, buf.length, 0);
    return buf.subarray(0, n).toString("utf8");
  } catch {
    return "";
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function attachmentParts(attachments: unknown[] | undefined, appHome: string): { text: string; images: string[] } {
  if (!attachments?.length) return { text: "", images: [] };
  const lines: string[] = [];
  const images: string[] = [];
  for (const raw of attachments) {
    const a = obj(raw);
    if (!a) continue;
    const name = typeof a.name === "string" ? a.name : "attachment";
    const isImage = a.type === "image" || (typeof a.mimeType === "string" && a.mimeType.startsWith("image/"));
    if (isImage && typeof a.data === "string" && a.data.startsWith("data:image/")) {
      images.push(a.data);
      lines.push(`[Image attached: ${name}]`);
      continue;
    }
    const label = isImage ? "Image attached" : "File";
    let body = "";
    if (typeof a.content === "string" && a.content) body = a.content;
    else {
      const parsed = obj(a.parsed);
      if (parsed) body = parsedContent(parsed, appHome) || (typeof parsed.summary === "string" ? parsed.summary : "");
    }
    const where = typeof a.path === "string" && a.path ? `\nFull path: ${a.path}` : "";
    if (body.length > MAX_ATTACHMENT_CHARS) body = `${body.slice(0, MAX_ATTACHMENT_CHARS)}\n… [truncated]`;
    lines.push(`[${label}: ${name}]${where}${body ? `\n${body}` : ""}`);
  }
  return { text: lines.join("\n\n"), images };
}

/** The model's view of one stored message (none, one, or a tool call's several). */
function itemsOf(m: SessionMessage, withImages: boolean, appHome: string): ChatMessage[] {
  const out: ChatMessage[] = [];
  if (m.role === "user") {
    if (m.isCompactSummary) {
      out.push({ role: "user", content: `Summary of the earlier conversation:\n${m.content}` });
      return out;
    }
    const { text, images } = attachmentParts(m.attachments, appHome);
    const body = text ? `${m.content}\n\n${text}` : m.content;
    if (images.length) {
      const parts: UserPart[] = [{ type: "text", text: body }];
      for (const url of images) parts.push({ type: "image_url", image_url: { url } });
      out.push({ role: "user", content: parts });
    } else {
      out.push({ role: "user", content: body });
    }
    return out;
  }
  if (m.isCompactSummary) {
    out.push({ role: "user", content: `Summary of the earlier conversation:\n${m.content}` });
    return out;
  }
  // The page's own notes and the failures it showed are not answers of the model.
  if (m.note) return out;
  if (!m.toolCalls?.length) {
    if (m.content) out.push({ role: "assistant", content: m.content });
    return out;
  }
  out.push({
    role: "assistant",
    content: m.content || null,
    tool_calls: m.toolCalls.map((c) => ({
      id: c.id,
      type: "function" as const,
      function: { name: c.name, arguments: JSON.stringify(c.args) },
    })),
  });
  const images: string[] = [];
  for (const call of m.toolCalls) {
    const result = m.toolResults?.find((r) => r.id === call.id);
    const content = result
      ? `${result.isError ? "Error: " : ""}${result.output}`
      : call.status === "stopped"
        ? "The user stopped this tool call before it finished."
        : "(no result recorded)";
    out.push({ role: "tool", tool_call_id: call.id, content });
    if (result?.image && withImages) images.push(result.image);
  }
  if (images.length) {
    const parts: UserPart[] = [{ type: "text", text: "Screenshot from the tool call above:" }];
    for (const url of images) parts.push({ type: "image_url", image_url: { url } });
    out.push({ role: "user", content: parts });
  }
  return out;
}

function lastImageIndexOf(messages: SessionMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].toolResults?.some((r) => r.image)) return i;
  return -1;
}

/**
 * Builds the model's view of a conversation. Every recorded tool call gets a tool
 * answer (a call without one would be rejected by the API), and only the newest
 * screenshot is sent as an image, since old screens only cost tokens.
 */
export function toModelMessages(system: string, messages: SessionMessage[], appHome = ""): ChatMessage[] {
  const out: ChatMessage[] = [{ role: "system", content: system }];
  const lastImageIndex = lastImageIndexOf(messages);
  messages.forEach((m, i) => out.push(...itemsOf(m, i === lastImageIndex, appHome)));
  return mergeUserRuns(out);
}

// A long conversation is turned into the model's view, and that into request text, once per
// message rather than once per request: each stored message keeps its items and their JSON,
// and a request only joins them. An entry is used again while the message is the same object
// with the same shape (what a turn changes in place: the text as it streams, tool calls'
// states, results, the one screenshot that is sent); anything else builds it anew.
// Beyond that, the settled start of a conversation is kept joined: every message before the
// last few that is closed (no running tool call, no screenshot, not cut off) is only ever
// replaced, removed or cut off, never changed in place, so while those messages are the same
// objects in the same places their joined text stands. It is kept as UTF-8 bytes, so that a
// request encodes only what came after it and writes the rest as it is.
interface Serialised {
  shape: string;
  items: ChatMessage[];
  json: string[];
}

const serialised = new WeakMap<SessionMessage, Serialised>();

interface Settled {
  refs: SessionMessage[];
  items: ChatMessage[];
  /** The items' JSON as UTF-8, each piece starting with the comma that joins it on. */
  bytes: Buffer[];
}

const settledStarts = new WeakMap<SessionMessage[], Settled>();
// The messages a running turn may still change in place stay out of the settled start.
const OPEN_TAIL = 8;
// The settled start grows by one piece per turn; past this many they are joined into one.
const MAX_SETTLED_PIECES = 16;

function shapeOf(m: SessionMessage, withImages: boolean): string {
  let calls = "";
  if (m.toolCalls) for (const c of m.toolCalls) calls += c.status[0];
  return `${m.content.length}|${calls}|${m.toolResults?.length ?? 0}|${withImages ? 1 : 0}|${m.note ? 1 : 0}|${m.isCompactSummary ? 1 : 0}|${m.attachments?.length ?? 0}|${m.role}`;
}

function isClosed(m: SessionMessage): boolean {
  if (m.interrupted) return false;
  if (m.toolCalls?.some((c) => c.status === "running")) return false;
  return !m.toolResults?.some((r) => r.image !== undefined);
}

export interface ModelHistory {
  messages: ChatMessage[];
  /**
   * The same messages as the UTF-8 JSON text of a request's "messages" array, in pieces to be
   * written one after another; the last piece ends with the array's closing bracket.
   */
  bytes: Buffer[];
}

/** The model's view of a conversation (as `toModelMessages`) and its request text, kept ready. */
export function modelHistory(system: string, messages: SessionMessage[], appHome = ""): ModelHistory {
  const lastImageIndex = lastImageIndexOf(messages);
  let settled = settledStarts.get(messages);
  if (settled) {
    const refs = settled.refs;
    let same = refs.length <= messages.length;
    for (let i = 0; same && i < refs.length; i++) same = refs[i] === messages[i];
    if (!same || (lastImageIndex >= 0 && lastImageIndex < refs.length)) settled = undefined;
  }
  const from = settled?.refs.length ?? 0;
  const items: ChatMessage[] = [{ role: "system", content: system }];
  if (settled) for (const x of settled.items) items.push(x);
  const json: string[] = [];
  // Where each message's items start in `items` and `json` (from `from` on).
  const itemStart: number[] = [];
  const jsonStart: number[] = [];
  for (let i = from; i < messages.length; i++) {
    const m = messages[i];
    itemStart.push(items.length);
    jsonStart.push(json.length);
    const withImages = i === lastImageIndex;
    const shape = shapeOf(m, withImages);
    let entry = serialised.get(m);
    if (!entry || entry.shape !== shape) {
      const own = itemsOf(m, withImages, appHome);
      entry = { shape, items: own, json: own.map((x) => JSON.stringify(x)) };
      serialised.set(m, entry);
    }
    for (let k = 0; k < entry.items.length; k++) {
      const item = entry.items[k];
      const prev = items[items.length - 1];
      if (item.role === "user" && prev.role === "user") {
        // Two user messages in a row (a failed turn's question) are joined, as the API wants.
        const merged = mergeUserRuns([prev, item])[0];
        items[items.length - 1] = merged;
        json[json.length - 1] = JSON.stringify(merged);
        continue;
      }
      items.push(item);
      json.push(entry.json[k]);
    }
  }
  // The large settled part is handed on as the bytes it was kept as, never copied here.
  const bytes: Buffer[] = [Buffer.from("[" + JSON.stringify(items[0]))];
  if (settled) for (const piece of settled.bytes) bytes.push(piece);
  bytes.push(Buffer.from(json.length ? `,${json.join(",")}]` : "]"));

  // Extend the settled start over the closed messages before the open tail, up to a message
  // whose last item is not the user's (so that no later message joins into it).
  let end = from;
  const limit = Math.min(messages.length - OPEN_TAIL, lastImageIndex >= 0 ? lastImageIndex : messages.length);
  for (let i = from; i < limit && isClosed(messages[i]); i++) {
    const after = i + 1 - from < itemStart.length ? itemStart[i + 1 - from] : items.length;
    if (after > 1 && items[after - 1].role !== "user") end = i + 1;
  }
  if (end > from) {
    const itemsEnd = end - from < itemStart.length ? itemStart[end - from] : items.length;
    const jsonEnd = end - from < jsonStart.length ? jsonStart[end - from] : json.length;
    let kept: Buffer[] = settled?.bytes ?? [];
    if (jsonEnd > 0) kept = [...kept, Buffer.from(`,${json.slice(0, jsonEnd).join(",")}`)];
    if (kept.length > MAX_SETTLED_PIECES) kept = [Buffer.concat(kept)];
    settledStarts.set(messages, { refs: messages.slice(0, end), items: items.slice(1, itemsEnd), bytes: kept });
  }
  return { messages: items, bytes };
}

/** The history with one more message at its end (the kept pieces are shared, not copied). */
export function withLastMessage(history: ModelHistory, last: ChatMessage): ModelHistory {
  const bytes = history.bytes;
  const end = bytes[bytes.length - 1];
  return {
    messages: [...history.messages, last],
    // In place of the closing bracket that ends the last piece.
    bytes: [...bytes.slice(0, -1), end.subarray(0, end.length - 1), Buffer.from(`,${JSON.stringify(last)}]`)],
  };
}

/**
 * Joins user messages that follow each other (a failed turn leaves its question without an
 * answer), so the model gets the alternation that chat APIs require.
 */
function mergeUserRuns(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  const partsOf = (content: unknown): UserPart[] =>
    typeof content === "string" ? [{ type: "text", text: content }] : (content as UserPart[]);
  for (const m of messages) {
    const prev = out[out.length - 1];
    if (m.role === "user" && prev?.role === "user") {
      if (typeof prev.content === "string" && typeof m.content === "string") {
        out[out.length - 1] = { role: "user", content: `${prev.content}\n\n${m.content}` };
      } else {
        out[out.length - 1] = { role: "user", content: [...partsOf(prev.content), ...partsOf(m.content)] };
      }
      continue;
    }
    out.push(m);
  }
  return out;
}

/** A rough size of a conversation in tokens (about four characters per token). */
export function estimateTokens(messages: ChatMessage[]): number {
  let chars = 0;
  let images = 0;
  for (const m of messages) {
    const c = (m as { content?: unknown }).content;
    if (typeof c === "string") chars += c.length;
    else if (Array.isArray(c)) {
      for (const part of c) {
        const p = obj(part);
        if (p?.type === "image_url") images++;
        else if (typeof p?.text === "string") chars += p.text.length;
      }
    }
    const calls = (m as { tool_calls?: { function: { arguments: string } }[] }).tool_calls;
    if (calls) for (const call of calls) chars += call.function.arguments.length;
  }
  return Math.ceil(chars / 4) + images * 1600;
}
