// Parse cards made by the composer's attachment parsing live only in the page; the engine never
// stores them. They are kept in browser storage as well so that a reload or a later load of the
// session can put them back next to the user message they belong to.
import type { Message } from "./messages";
import { isObject } from "../platform/json";
import { readStorage, writeStorage } from "../platform/storage";

export const PARSE_HISTORY_KEY = "halvon_attachment_parse_history_v1";
export const PARSE_HISTORY_PER_SESSION = 50;

type History = Record<string, Message[]>;

export function isParseNotice(m: unknown): m is Message {
  if (!isObject(m) || m.role !== "assistant" || m.uiOnly !== true || typeof m.id !== "string") return false;
  const first = Array.isArray(m.toolCalls) ? (m.toolCalls[0] as unknown) : undefined;
  return isObject(first) && String(first.name ?? "").toLowerCase() === "parseattachment";
}

/** The stored cards by session; anything unreadable counts as nothing stored. */
export function readParseHistory(): History {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readStorage(PARSE_HISTORY_KEY) ?? "{}");
  } catch {
    return {};
  }
  if (!isObject(parsed)) return {};
  const out: History = {};
  for (const [sessionId, list] of Object.entries(parsed)) {
    if (Array.isArray(list)) out[sessionId] = list.filter(isParseNotice);
  }
  return out;
}

const time = (m: Message) => (Number.isFinite(m.timestamp) ? m.timestamp : 0);

/** Stores (or replaces in place, by id) one card of a session, keeping that session's newest 50. */
export function recordParseNotice(sessionId: string, notice: Message): void {
  if (!sessionId || !isParseNotice(notice)) return;
  const history = readParseHistory();
  const list = (history[sessionId] ?? []).slice();
  const at = list.findIndex((m) => m.id === notice.id);
  if (at >= 0) list[at] = notice;
  else list.push(notice);
  list.sort((a, b) => time(a) - time(b));
  history[sessionId] = list.slice(-PARSE_HISTORY_PER_SESSION);
  if (!writeStorage(PARSE_HISTORY_KEY, JSON.stringify(history)))
    console.warn("[Composer] parse history write failed:", "storage write refused");
}

export function storedParseNotices(sessionId: string): Message[] {
  return readParseHistory()[sessionId] ?? [];
}

const callArgs = (m: Message): Record<string, unknown> => {
  const args = m.toolCalls?.[0]?.args;
  return isObject(args) ? args : {};
};

/**
 * Puts the session's parse cards (those among the page's current messages and those stored) into
 * a freshly loaded message list, each after the user message it followed when it was made.
 */
export function mergeParseNotices(sessionId: string, loaded: Message[], current: Message[] = []): Message[] {
  const notices = [...current.filter(isParseNotice), ...storedParseNotices(sessionId)].sort(
    (a, b) => time(a) - time(b),
  );
  const out = loaded.slice();
  const ids = new Set(out.map((m) => m.id));
  for (const notice of notices) {
    const args = callArgs(notice);
    if (typeof args.sessionId === "string" && args.sessionId && args.sessionId !== sessionId) continue;
    if (ids.has(notice.id)) continue;
    ids.add(notice.id);
    // Past the anchor, skip the cards already placed behind it.
    const after = (index: number, limit?: number) => {
      let i = index + 1;
      while (i < out.length && isParseNotice(out[i]) && (limit === undefined || time(out[i]) <= limit)) i++;
      return i;
    };
    let at = -1;
    const byId =
      typeof args.afterUserMessageId === "string" ? out.findIndex((m) => m.id === args.afterUserMessageId) : -1;
    if (byId >= 0) at = after(byId);
    if (at < 0 && typeof args.afterUserOrdinal === "number" && args.afterUserOrdinal >= 1) {
      let seen = 0;
      const byOrdinal = out.findIndex((m) => m.role === "user" && ++seen === args.afterUserOrdinal);
      if (byOrdinal >= 0) at = after(byOrdinal);
    }
    if (at < 0) {
      const users = out.map((m, i) => (m.role === "user" ? i : -1)).filter((i) => i >= 0);
      const earlier = users.filter((i) => time(out[i]) <= time(notice));
      const anchor = earlier.length ? earlier[earlier.length - 1] : users[0];
      if (anchor !== undefined) at = after(anchor, time(notice));
    }
    if (at < 0) at = out.length;
    out.splice(at, 0, notice);
  }
  return out;
}
