import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import type { EngineEvents } from "../protocol/emitter";
import { memoryTypeOf, namedItems } from "../memory/handlers";
import { slugify } from "../memory/memoryStore";
import { digestText, recentConversations } from "../memory/recentConversations";
import { askModel, extractJson } from "../model/oneShot";
import { writeFileAtomic } from "../util/atomicFile";
import { errorText, str } from "../util/params";
import { RequestError } from "../util/requestError";
import type { RollupProposal } from "./rollupStore";

/** What this area's handlers use of the engine. */
type RollupContext = Pick<HandlerContext, "emitter" | "appHome" | "config" | "memory" | "rollups" | "sessions">;

const ROLLUP_TIMEOUT_MS = 120_000;
const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

/** The local calendar day of a time, as YYYY-MM-DD. */
export function localDate(t: number): string {
  const d = new Date(t);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function dayBounds(date: string): [number, number] {
  const [y, m, d] = date.split("-").map(Number);
  const start = new Date(y, m - 1, d).getTime();
  return [start, new Date(y, m - 1, d + 1).getTime()];
}

const ROLLUP_SYSTEM = [
  "You review one day of a user's conversations with their desktop assistant and propose what to keep:",
  '- "memory": a lasting fact about the user, their preferences, feedback or projects;',
  '- "skill": a reusable procedure the user asked for more than once or will clearly need again, written as instructions for the assistant.',
  "Leave out secrets, passwords and keys, and one-off details.",
  'Answer with a JSON array only: [{"type": "memory" or "skill", "name": short title, "body": the memory text or the skill\'s instructions, "reason": one sentence on why, "memoryType": for a memory one of user|feedback|project|reference|note}].',
  "At most 6 items; an empty array when the day holds nothing worth keeping.",
].join("\n");

function toRollupProposals(value: unknown, date: string): RollupProposal[] {
  return namedItems(value, 6).map(({ item, name, body, reason }) => {
    const type = item.type === "skill" ? "skill" : "memory";
    return {
      id: `rp_${Date.now().toString(36)}_${randomBytes(4).toString("hex")}`,
      type,
      date,
      name,
      body,
      reason,
      ...(type === "memory" ? { memoryType: memoryTypeOf(item.memoryType) } : {}),
      status: "pending",
      createdAt: Date.now(),
    };
  });
}

function listProposals(engine: RollupContext): void {
  engine.emitter.emit("rollupProposals", {
    proposals: engine.rollups.pending(),
    lastRunDate: engine.rollups.lastRunDate(),
  });
}

type RollupRun = EngineEvents["rollupRunResult"];

const running = new Map<string, Promise<RollupRun>>();

/** Rolls up one day; a day already rolled up, or without conversations, is skipped. */
export function runRollup(engine: RollupContext, date: string, force: boolean): Promise<RollupRun> {
  const busy = running.get(date);
  if (busy) return busy;
  const job = (async (): Promise<RollupRun> => {
    if (!force && engine.rollups.hasRun(date)) return { ok: true, skipped: true, date, reason: "already rolled up" };
    const [from, to] = dayBounds(date);
    const digests = recentConversations(engine.sessions, from, to);
    if (digests.length === 0) return { ok: true, skipped: true, date, reason: "no conversations that day" };
    const answer = await askModel(engine.config.endpoint(), {
      system: ROLLUP_SYSTEM,
      user: `Conversations of ${date}:\n${digestText(digests)}`,
      timeoutMs: ROLLUP_TIMEOUT_MS,
    });
    const proposals = toRollupProposals(extractJson(answer, "array"), date);
    engine.rollups.addRun(date, proposals);
    engine.emitter.emit("dailyRollupReady", { date, count: proposals.length });
    return { ok: true, skipped: false, date, count: proposals.length };
  })().finally(() => running.delete(date));
  running.set(date, job);
  return job;
}

const rollupProposalsList: Handler<"rollupProposalsList", RollupContext> = (engine) => listProposals(engine);

function saveSkill(engine: RollupContext, name: string, body: string, reason: string): string {
  const root = path.join(engine.appHome, "skills");
  const slug = slugify(name, (s) => fs.existsSync(path.join(root, s)));
  const description = (reason || name).replace(/\s+/g, " ").trim();
  const text = `---\nname: ${JSON.stringify(name)}\ndescription: ${JSON.stringify(description)}\n---\n\n${body.trim()}\n`;
  writeFileAtomic(path.join(root, slug, "SKILL.md"), text, 0o644);
  return slug;
}

const rollupProposalApply: Handler<"rollupProposalApply", RollupContext> = (engine, params) => {
  const id = str(params, "id") ?? "";
  try {
    const p = engine.rollups.get(id);
    if (!p) throw new Error(`No rollup proposal has the id ${JSON.stringify(id)}`);
    if (p.status !== "pending") throw new Error(`The proposal was already ${p.status}`);
    const editedName = str(params, "editedName");
    const editedBody = str(params, "editedBody");
    const name = editedName !== null && editedName.trim() ? editedName.trim() : p.name;
    const body = editedBody !== null && editedBody.trim() ? editedBody : p.body;
    // Save first: a proposal is marked applied only once what it proposed really exists.
    let saved: Record<string, unknown>;
    if (p.type === "skill") saved = { skill: saveSkill(engine, name, body, p.reason) };
    else {
      const m = engine.memory.write({ name, body, type: p.memoryType ?? "note", description: p.reason });
      saved = { slug: m.slug };
    }
    engine.rollups.decide(id, "applied", { name, body });
    engine.emitter.emit("rollupProposalApplyResult", { ok: true, id, type: p.type, ...saved });
  } catch (err) {
    engine.emitter.emit("rollupProposalApplyResult", { ok: false, id, error: errorText(err) });
    throw new RequestError("failed", errorText(err));
  }
};

const rollupProposalReject: Handler<"rollupProposalReject", RollupContext> = (engine, params) => {
  const id = str(params, "id") ?? "";
  try {
    engine.rollups.decide(id, "rejected");
    engine.emitter.emit("rollupProposalApplyResult", { ok: true, id, rejected: true });
  } catch (err) {
    engine.emitter.emit("rollupProposalApplyResult", { ok: false, id, rejected: true, error: errorText(err) });
    throw new RequestError("failed", errorText(err));
  }
};

const rollupRunNow: Handler<"rollupRunNow", RollupContext> = async (engine, params) => {
  const given = str(params, "date");
  const date = given ?? localDate(Date.now());
  if (!DATE_RE.test(date) || Number.isNaN(dayBounds(date)[0])) {
    engine.emitter.emit("rollupRunResult", { ok: false, date, error: `Not a day (YYYY-MM-DD): ${date}` });
    return;
  }
  try {
    engine.emitter.emit("rollupRunResult", await runRollup(engine, date, true));
  } catch (err) {
    engine.emitter.emit("rollupRunResult", { ok: false, date, error: errorText(err) });
  }
};

const HOUR_MS = 3600_000;

/**
 * Rolls up yesterday once a day while "autoDailyRollup" is on: checked shortly after start
 * and then every hour, so a computer that sleeps over midnight still catches up.
 */
export function startDailyRollups(engine: RollupContext, firstCheckMs = 60_000): () => void {
  const check = () => {
    if (!engine.config.getBoolean("autoDailyRollup", true)) return;
    const yesterday = localDate(Date.now() - 24 * HOUR_MS);
    if (engine.rollups.hasRun(yesterday)) return;
    runRollup(engine, yesterday, false).catch((err) =>
      engine.emitter.log("warn", "engine.rollup.failed", `The daily rollup of ${yesterday} failed: ${errorText(err)}`),
    );
  };
  const first = setTimeout(check, firstCheckMs);
  const every = setInterval(check, HOUR_MS);
  first.unref();
  every.unref();
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}

export const ROLLUP_HANDLERS = {
  rollupProposalsList,
  rollupProposalApply,
  rollupProposalReject,
  rollupRunNow,
} satisfies AreaHandlers<RollupContext>;
