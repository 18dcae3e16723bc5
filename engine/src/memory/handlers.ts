import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import { askModel, extractJson } from "../model/oneShot";
import { RequestError } from "../util/requestError";
import { errorText, obj, str } from "../util/params";
import { digestText, recentConversations } from "./recentConversations";

/** What this area's handlers use of the engine. */
type MemoryContext = Pick<HandlerContext, "emitter" | "config" | "memory" | "sessions">;

const DISTILL_TIMEOUT_MS = 90_000;
const DISTILL_WINDOW_MS = 7 * 24 * 3600_000;
export const MEMORY_TYPES = ["user", "feedback", "project", "reference", "note"];

const memoryList: Handler<"memoryList", MemoryContext> = (engine) => {
  engine.emitter.emit("memoryList", { memories: engine.memory.list() });
};

const memorySearch: Handler<"memorySearch", MemoryContext> = async (engine, params) => {
  const query = str(params, "query") ?? "";
  engine.emitter.emit("memorySearchResult", { query, results: await engine.memory.search(query) });
};

const memoryWrite: Handler<"memoryWrite", MemoryContext> = (engine, params) => {
  const name = str(params, "name");
  const body = str(params, "body");
  try {
    if (name === null || body === null) throw new RequestError("invalid_params", '"name" and "body" must be text');
    const entry = engine.memory.write({
      name,
      body,
      type: str(params, "type") ?? "note",
      description: str(params, "description") ?? "",
    });
    engine.emitter.emit("memoryWriteResult", { ok: true, slug: entry.slug, name: entry.name });
  } catch (err) {
    engine.emitter.emit("memoryWriteResult", { ok: false, name, error: errorText(err) });
    throw err instanceof RequestError ? err : new RequestError("failed", errorText(err));
  }
};

const memoryDelete: Handler<"memoryDelete", MemoryContext> = (engine, params) => {
  const slug = str(params, "slug") ?? "";
  let error = "";
  try {
    if (!engine.memory.delete(slug)) error = `No memory is stored as ${JSON.stringify(slug)}`;
  } catch (err) {
    error = errorText(err);
  }
  engine.emitter.emit("memoryDeleteResult", error ? { ok: false, slug, error } : { ok: true, slug });
  if (error) throw new RequestError("failed", error);
};

const soulRead: Handler<"soulRead", MemoryContext> = (engine) => {
  engine.emitter.emit("soul", { soul: engine.memory.readSoul() });
};

const soulWrite: Handler<"soulWrite", MemoryContext> = (engine, params) => {
  const text = str(params, "text");
  if (text === null) throw new RequestError("invalid_params", '"text" must be text');
  engine.memory.writeSoul(text);
  engine.emitter.emit("soulWriteResult", { ok: true });
};

const DISTILL_SYSTEM = [
  "You read a user's recent conversations with their desktop assistant and pick out facts worth remembering across sessions:",
  "who the user is, how they like to work, feedback they gave about answers, ongoing projects and where things are.",
  "Leave out secrets, passwords, keys and one-off details. Do not repeat what is already remembered.",
  'Answer with a JSON array only: [{"name": short title, "type": one of user|feedback|project|reference|note, "body": the fact in one to three sentences, "reason": why it is worth remembering}].',
  "At most 8 items; an empty array when nothing is worth remembering.",
].join("\n");

import type { MemoryProposal } from "../protocol/generated/records";

export type { MemoryProposal };

/** The usable items of a model's JSON answer: objects with a non-blank name and body, at most `limit`. */
export function namedItems(
  value: unknown,
  limit: number,
): { item: Record<string, unknown>; name: string; body: string; reason: string }[] {
  if (!Array.isArray(value)) return [];
  const out: { item: Record<string, unknown>; name: string; body: string; reason: string }[] = [];
  for (const v of value) {
    const item = obj(v);
    if (!item) continue;
    const name = typeof item.name === "string" ? item.name.trim().slice(0, 120) : "";
    const body = typeof item.body === "string" ? item.body.trim() : "";
    if (!name || !body) continue;
    out.push({ item, name, body, reason: typeof item.reason === "string" ? item.reason.trim() : "" });
    if (out.length >= limit) break;
  }
  return out;
}

/** A memory type named by the model, or "note" when it named none of ours. */
export function memoryTypeOf(v: unknown): string {
  return typeof v === "string" && MEMORY_TYPES.includes(v) ? v : "note";
}

export function toProposals(value: unknown, limit: number): MemoryProposal[] {
  return namedItems(value, limit).map(({ item, name, body, reason }) => ({
    name,
    type: memoryTypeOf(item.type),
    body,
    reason,
  }));
}

const runDistill: Handler<"runDistill", MemoryContext> = async (engine) => {
  const now = Date.now();
  const digests = recentConversations(engine.sessions, now - DISTILL_WINDOW_MS, now + 1);
  if (digests.length === 0) {
    engine.emitter.emit("memoryDistillResult", { ok: true, proposals: [], error: null });
    return;
  }
  const known = engine.memory
    .list()
    .map((m) => `- ${m.name}: ${m.body.slice(0, 200)}`)
    .join("\n");
  try {
    const answer = await askModel(engine.config.endpoint(), {
      system: DISTILL_SYSTEM,
      user: `Already remembered:\n${known || "(nothing yet)"}\n\nRecent conversations:\n${digestText(digests)}`,
      timeoutMs: DISTILL_TIMEOUT_MS,
    });
    const names = new Set(engine.memory.list().map((m) => m.name.toLowerCase()));
    const proposals = toProposals(extractJson(answer, "array"), 8).filter((p) => !names.has(p.name.toLowerCase()));
    engine.emitter.emit("memoryDistillResult", { ok: true, proposals, error: null });
  } catch (err) {
    engine.emitter.emit("memoryDistillResult", { ok: false, proposals: [], error: errorText(err) });
  }
};

export const MEMORY_HANDLERS = {
  memoryList,
  memorySearch,
  memoryWrite,
  memoryDelete,
  soulRead,
  soulWrite,
  runDistill,
} satisfies AreaHandlers<MemoryContext>;
