import * as fs from "node:fs";
import * as path from "node:path";
import { Turn } from "../agent/turn";
import type { HandlerContext } from "./context";
import { RequestError } from "../util/requestError";
import { normalizeMessages, shownContent } from "../sessions/normalize";
import { asMode, type Session, type SessionMessage } from "../sessions/types";
import type { SessionMessage as SentMessage } from "../protocol/generated/records";
import { gitBranch } from "../util/git";
import { newId } from "../util/ids";
import { wellFormedJson } from "../util/jsonSafety";
import { bool, errorText, list, num, str, type Unchecked } from "../util/params";
import type { MethodParams } from "../protocol/methods";
import type { Job } from "../jobs/jobs";
import { invokedSkill, skillPrompt } from "../skills/skills";
import { ensureWorktree } from "../worktrees/worktreeHandlers";
import { projectFolderOf } from "../worktrees/worktrees";
import {
  BOOKKEEPING,
  ensureIdle,
  existingSession,
  optionalSessionId,
  requireSessionId,
  status,
  type AreaHandlers,
  type Handler,
} from "./common";

/**
 * The work directory set without a session (the Code and Cowork screens' folder) is the default
 * of sessions that have none. A Chat session never inherits it: it gets a work directory, and
 * with it file tools, only when one is set for that very session.
 */
function applyDefaultWorkDir(engine: HandlerContext, session: Session, mode: string): void {
  if (mode === "chat") return;
  if (session.workDir === null && engine.defaultWorkDir) session.workDir = engine.defaultWorkDir;
}

/** What starts a turn: a message's params, of which a steer or a scheduled job gives only some. */
type TurnStart = Unchecked<Partial<MethodParams<"send">>>;

function startTurn(engine: HandlerContext, session: Session, params: TurnStart, message: string): void {
  applyDefaultWorkDir(engine, session, asMode(params.mode, session.mode));
  const skill = invokedSkill(engine.appHome, session.workDir, message, params.skillInvocation);
  const turn = new Turn(engine, session, {
    message,
    displayAs: str(params, "displayAs"),
    attachments: list(params, "attachments") ?? [],
    traceId: str(params, "traceId"),
    mode: asMode(params.mode, session.mode),
    extraInstructions: skill ? skillPrompt(skill) : null,
  });
  engine.turns.set(session.id, turn);
  void turn.done.finally(() => {
    if (engine.turns.get(session.id) === turn) engine.turns.delete(session.id);
  });
}

/** Runs a scheduled job's prompt in a session of its own; returns the session's id. */
export function startJobRun(engine: HandlerContext, job: Job): string {
  const sessionId = newId("session");
  const session = engine.sessions.getOrCreate(sessionId, job.mode);
  session.title = job.name;
  startTurn(engine, session, { mode: job.mode, traceId: null }, job.prompt);
  return sessionId;
}

/**
 * Tells the page that a job ran: its conversation, then the folder it works in, as any session's
 * folder is told, so the run's conversation opens in that folder rather than in whatever folder
 * the page showed last.
 */
export function reportJobRun(engine: Pick<HandlerContext, "emitter" | "sessions">, job: Job, sessionId: string): void {
  engine.emitter.emit("jobRun", { jobId: job.id, name: job.name, sessionId, job });
  const dir = engine.sessions.get(sessionId)?.workDir ?? null;
  if (dir !== null) engine.emitter.emit("workDirChanged", { path: dir, git: { branch: gitBranch(dir) }, sessionId });
}

const send: Handler<"send"> = async (engine, params) => {
  const message = str(params, "message");
  if (message === null) throw new RequestError("invalid_params", '"message" must be text');
  const attachments = list(params, "attachments") ?? [];
  if (message.trim() === "" && attachments.length === 0)
    throw new RequestError("invalid_params", "The message is empty");
  const sessionId = optionalSessionId(params) ?? newId("session");
  const running = engine.turns.get(sessionId);
  if (running) {
    // The page queues messages while a turn runs; one that still arrives joins the running turn.
    running.steer(message);
    return;
  }
  const session = engine.sessions.getOrCreate(sessionId, asMode(params.mode));
  applyDefaultWorkDir(engine, session, asMode(params.mode, session.mode));
  // A code session that asks to be isolated works in a git worktree of its own.
  if (params.useWorktree === true && asMode(params.mode, session.mode) === "code") {
    await ensureWorktree(engine, session);
    if (engine.turns.has(sessionId)) {
      engine.turns.get(sessionId)!.steer(message);
      return;
    }
  }
  startTurn(engine, session, params, message);
};

const steer: Handler<"steer"> = (engine, params) => {
  const message = str(params, "message");
  if (message === null || message.trim() === "")
    throw new RequestError("invalid_params", '"message" must be non-empty text');
  const sessionId = requireSessionId(params);
  const running = engine.turns.get(sessionId);
  if (running) running.steer(message);
  else
    startTurn(
      engine,
      engine.sessions.getOrCreate(sessionId, asMode(params.mode)),
      { ...params, attachments: [] },
      message,
    );
};

const abort: Handler<"abort"> = (engine, params) => {
  const sessionId = optionalSessionId(params);
  const targets = sessionId ? [sessionId] : [...engine.turns.keys()];
  for (const id of targets) {
    engine.emitter.emit("abortRequested", { sessionId: id, runningAgentIds: [] });
    const turn = engine.turns.get(id);
    if (turn) turn.abort(true);
    else
      engine.emitter.emit("abortSettled", {
        sessionId: id,
        confirmed: true,
        stoppedAgentIds: [],
        unresolvedAgentIds: [],
      });
  }
};

const newChat: Handler<"newChat"> = (engine, params) => {
  const sessionId = optionalSessionId(params);
  if (!sessionId) return;
  const session = engine.sessions.getOrCreate(sessionId, asMode(params.mode));
  applyDefaultWorkDir(engine, session, asMode(params.mode, session.mode));
  engine.saveSession(session);
  status(engine, "New conversation started", sessionId, BOOKKEEPING);
};

const forceAnswer: Handler<"forceAnswer"> = (engine, params) => {
  const sessionId = requireSessionId(params);
  const turn = engine.turns.get(sessionId);
  if (!turn) throw new RequestError("not_found", "No running task to answer");
  turn.forceAnswer();
};

/**
 * The history a restore leaves. The page gives back its own copy of a conversation, and a copy
 * it took while an answer was still on its way ends before that answer, or holds only part of
 * it: put in place as it is, it would drop from the engine an answer the user has seen, and the
 * next question would reach the model without it. Where the page's copy matches the start of the
 * history held here (the same roles and texts, an answer it holds only in part counting as the
 * same), the messages held beyond it and the whole answers stay; what the page gives replaces the
 * rest as before (its own records, such as a computer-use timeline, with it).
 */
function restoredHistory(held: SessionMessage[], given: SessionMessage[]): SessionMessage[] {
  if (given.length > held.length) return given;
  const seenInPart = (g: SessionMessage, h: SessionMessage) =>
    g.role === "assistant" && g.content.length < h.content.length && h.content.startsWith(g.content);
  for (let i = 0; i < given.length; i++) {
    const g = given[i];
    const h = held[i];
    if (g.role !== h.role || (g.content !== h.content && !seenInPart(g, h))) return given;
  }
  return [...given.map((g, i) => (g.content === held[i].content ? g : held[i])), ...held.slice(given.length)];
}

const restoreSession: Handler<"restoreSession"> = (engine, params) => {
  const sessionId = requireSessionId(params);
  const messages = list(params, "messages");
  if (!messages) throw new RequestError("invalid_params", '"messages" must be a list');
  ensureIdle(engine, sessionId, "restore the session");
  const session = engine.sessions.getOrCreate(sessionId, asMode(params.mode));
  session.mode = asMode(params.mode, session.mode);
  session.messages = restoredHistory(session.messages, normalizeMessages(messages));
  const workDir = str(params, "workDir");
  if (workDir) {
    try {
      session.workDir = resolveDirectory(workDir);
    } catch {
      // A folder that has gone away leaves the session without one; the page sets another.
    }
  }
  engine.saveSession(session);
};

/**
 * The session's messages as the page reads them: screenshots stay in the engine, and each
 * assistant message carries the file changes its tool calls made (and that are not undone),
 * from which the page rebuilds its change log.
 */
function publicMessages(session: Session): SentMessage[] {
  return session.messages.map((raw) => {
    const m = raw.error ? { ...raw, content: shownContent(raw) } : raw;
    if (!m.toolCalls?.length) return m;
    const ids = new Set(m.toolCalls.map((c) => c.id));
    const changes = session.changes
      .filter((c) => !c.reverted && ids.has(c.toolCallId))
      .map(({ reverted: _r, ...c }) => c);
    return {
      ...m,
      ...(m.toolResults ? { toolResults: m.toolResults.map(({ image: _image, ...r }) => r) } : {}),
      ...(changes.length ? { changes } : {}),
    };
  });
}

// Every load answers with "sessionLoaded", so whoever waits for it is never left hanging: a
// file that cannot be read answers with an empty history and the error (and a methodError).
const loadSession: Handler<"loadSession"> = (engine, params) => {
  const sessionId = requireSessionId(params);
  let session: Session | null;
  try {
    session = engine.sessions.get(sessionId);
  } catch (err) {
    const message = errorText(err);
    engine.emitter.emit("sessionLoaded", {
      sessionId,
      mode: null,
      title: "",
      workDir: null,
      messages: [],
      artifacts: [],
      error: message,
    });
    throw new RequestError("failed", message);
  }
  const skipped = session ? engine.sessions.skipped(sessionId) : null;
  engine.emitter.emit("sessionLoaded", {
    sessionId,
    mode: session?.mode ?? null,
    title: session?.title ?? "",
    workDir: session?.workDir ?? null,
    messages: session ? publicMessages(session) : [],
    artifacts: [],
    ...(session ? {} : { notFound: true }),
    ...(skipped ? { skippedEntries: { ...skipped } } : {}),
  });
};

function normalizeDir(p: string): string {
  return p.trim().replace(/[\\/]+$/, "");
}

const listSessions: Handler<"listSessions"> = (engine, params) => {
  const mode = str(params, "mode");
  const query = (str(params, "query") ?? "").trim().toLowerCase();
  const scope = str(params, "workDir");
  const includeAll = bool(params, "includeAll") === true;
  const limit = num(params, "limit");
  const key = JSON.stringify([mode, query, scope, includeAll, limit]);
  // The whole line is kept, redacted with the keys held when it was made: a change of keys
  // makes it anew.
  const secrets = engine.emitter.secrets();
  const kept = engine.sessions.listAnswer(
    key,
    () => ({ secrets, line: engine.emitter.jsonFieldsLine("sessionList", listFields()) }),
    (k) => k.secrets.length === secrets.length && k.secrets.every((s, i) => s === secrets[i]),
  );
  engine.emitter.writeLine(kept.line);

  function listFields(): string {
    // "__extract_" sessions carry the page's one-prompt model calls (template tools): never offered.
    let sessions = engine.sessions.list().filter((s) => s.messageCount > 0 && !s.id.startsWith("__extract_"));
    if (mode) sessions = sessions.filter((s) => s.mode === mode);
    if (query)
      sessions = sessions.filter((s) => s.title.toLowerCase().includes(query) || s.id.toLowerCase().includes(query));
    if (scope && !includeAll) {
      const root = normalizeDir(scope);
      sessions = sessions.filter(
        (s) => s.workDir !== null && (normalizeDir(s.workDir) === root || s.workDir.startsWith(`${root}/`)),
      );
    }
    sessions.sort((a, b) => b.updatedAt - a.updatedAt);
    if (limit !== null && limit >= 0) sessions = sessions.slice(0, limit);
    // Put together from each session's kept text rather than serialising the whole list again,
    // and with += rather than join: the pieces stay linked until the line is written, and are
    // copied once then instead of once more here.
    let listed = "";
    for (let i = 0; i < sessions.length; i++) listed += (i === 0 ? "" : ",") + engine.sessions.summaryJson(sessions[i]);
    const scopeJson = wellFormedJson(JSON.stringify(scope));
    return `"sessions":[${listed}],"scopeWorkDir":${scopeJson},"includeAll":${includeAll}`;
  }
};

const deleteSession: Handler<"deleteSession"> = async (engine, params) => {
  const sessionId = requireSessionId(params);
  const turn = engine.turns.get(sessionId);
  if (turn) {
    turn.abort();
    await turn.done;
  }
  engine.sessions.delete(sessionId);
  engine.forgetSession(sessionId);
  status(engine, `Session deleted: ${sessionId}`, sessionId, BOOKKEEPING);
};

const revertToMessage: Handler<"revertToMessage"> = (engine, params) => {
  const sessionId = requireSessionId(params);
  const index = num(params, "messageIndex");
  ensureIdle(engine, sessionId, "rewind the session");
  const session = existingSession(engine, sessionId);
  if (index === null || !Number.isInteger(index) || index < 0 || index > session.messages.length) {
    throw new RequestError("invalid_params", `Message index out of range: ${String(params.messageIndex)}`);
  }
  session.messages = session.messages.slice(0, index);
  engine.saveSession(session);
  engine.emitter.emit("sessionReverted", { sessionId, messageIndex: index, messageCount: session.messages.length });
};

const switchModel: Handler<"switchModel"> = (engine, params) => {
  const model = str(params, "model");
  if (model === null) throw new RequestError("invalid_params", '"model" must be text');
  const r = engine.config.switchModel(model, bool(params, "managed") === true);
  // A switch, a locked build and an empty choice are confirmations; a save failure is news.
  const confirmation = r.ok || r.reason === "locked" || model.trim() === "";
  status(engine, r.message, null, confirmation ? BOOKKEEPING : undefined);
};

const setPlanningMode: Handler<"setPlanningMode"> = (engine, params) => {
  const enabled = bool(params, "enabled");
  if (enabled === null) throw new RequestError("invalid_params", '"enabled" must be true or false');
  const sessionId = requireSessionId(params);
  const session = engine.sessions.getOrCreate(sessionId, "cowork");
  session.planningMode = enabled;
  engine.saveSession(session);
  engine.emitter.emit("planningModeChanged", { sessionId, enabled });
  status(engine, `Planning mode ${enabled ? "ON" : "OFF"}`, sessionId, BOOKKEEPING);
};

function resolveDirectory(p: string): string {
  const trimmed = p.trim();
  if (!trimmed || !path.isAbsolute(trimmed))
    throw new RequestError("invalid_params", `The work directory must be an absolute path: ${p}`);
  let real: string;
  try {
    real = fs.realpathSync(trimmed);
  } catch {
    throw new RequestError("not_found", `The work directory does not exist: ${p}`);
  }
  if (!fs.statSync(real).isDirectory()) throw new RequestError("invalid_params", `Not a folder: ${p}`);
  return real;
}

const setWorkDir: Handler<"setWorkDir"> = (engine, params) => {
  const given = str(params, "path");
  if (given === null) throw new RequestError("invalid_params", '"path" must be text');
  const dir = resolveDirectory(given);
  const sessionId = optionalSessionId(params);
  if (sessionId) {
    const session = engine.sessions.getOrCreate(sessionId, "cowork");
    session.workDir = dir;
    engine.saveSession(session);
  } else {
    // A session's worktree is that session's alone: the page may still show one when it starts,
    // but sessions that inherit the default (a scheduled job's run among them) work in its project.
    engine.defaultWorkDir = projectFolderOf(dir);
  }
  engine.emitter.emit("workDirChanged", { path: given.trim(), git: { branch: gitBranch(dir) }, sessionId });
};

export const CONVERSATION_HANDLERS = {
  send,
  steer,
  abort,
  newChat,
  forceAnswer,
  restoreSession,
  loadSession,
  listSessions,
  deleteSession,
  revertToMessage,
  switchModel,
  setPlanningMode,
  setWorkDir,
} satisfies AreaHandlers<HandlerContext>;
