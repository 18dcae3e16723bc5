import { UndoError, undoChange as undoOne } from "../changes/changeLog";
import type { HandlerContext } from "./context";
import { RequestError } from "../util/requestError";
import type { ChangeRecord } from "../sessions/types";
import { bool, list, obj, str, type Unchecked } from "../util/params";
import type { MethodParams } from "../protocol/methods";
import { existingSession, optionalSessionId, requireSessionId, type AreaHandlers, type Handler } from "./common";

/** What this area's handlers use of the engine. */
type ResponseContext = Pick<HandlerContext, "emitter" | "cua" | "interactions" | "sessions" | "saveSession" | "turns">;

const DECISIONS = new Set(["allow", "always", "allow_session", "deny"]);

function unmatched(engine: ResponseContext, kind: string, id: string | null): void {
  engine.emitter.log(
    "warn",
    "engine.answer.unmatched",
    `No open ${kind} request has the id ${String(id)}; the answer was ignored`,
  );
}

const permissionResponse: Handler<"permissionResponse", ResponseContext> = (engine, params) => {
  const decision = str(params, "decision");
  if (decision === null || !DECISIONS.has(decision))
    throw new RequestError("invalid_params", `Invalid permission decision: ${String(decision)}`);
  const id = str(params, "id");
  if (!engine.interactions.answer("permission", id, decision)) unmatched(engine, "permission", id);
};

const questionResponse: Handler<"questionResponse", ResponseContext> = (engine, params) => {
  const id = str(params, "id");
  const answer = { answerText: str(params, "answerText") ?? "", answers: params.answers ?? null };
  if (!engine.interactions.answer("question", id, answer)) unmatched(engine, "question", id);
};

const planResponse: Handler<"planResponse", ResponseContext> = (engine, params) => {
  const approved = bool(params, "approved");
  if (approved === null) throw new RequestError("invalid_params", '"approved" must be true or false');
  const id = str(params, "id");
  if (!engine.interactions.answer("plan", id, { approved, editedPlan: str(params, "editedPlan") }))
    unmatched(engine, "plan", id);
};

function emitReverted(engine: ResponseContext, sessionId: string, c: ChangeRecord, revertScope: string): void {
  engine.emitter.emit("changeReverted", {
    sessionId,
    filePath: c.filePath,
    revertScope,
    type: c.type,
    timestamp: c.timestamp,
    toolCallId: c.toolCallId,
    turnId: c.turnId,
    before: c.before,
    after: c.after,
    stats: c.stats,
  });
}

/** One change to undo: an undoChange's params, or one of the changes an undoAll lists. */
type ChangeToUndo = Unchecked<MethodParams<"undoChange">>;

function undoFromParams(engine: ResponseContext, sessionId: string, p: ChangeToUndo): ChangeRecord[] {
  const filePath = str(p, "filePath");
  if (!filePath) throw new RequestError("invalid_params", '"filePath" is required');
  const session = existingSession(engine, sessionId);
  try {
    const reverted = undoOne(session, {
      filePath,
      toolCallId: str(p, "toolCallId"),
      ...("before" in p && (typeof p.before === "string" || p.before === null) ? { before: p.before } : {}),
    });
    engine.saveSession(session);
    return reverted;
  } catch (err) {
    if (err instanceof UndoError) throw new RequestError("failed", err.message, { filePath });
    throw err;
  }
}

const undoChange: Handler<"undoChange", ResponseContext> = (engine, params) => {
  const sessionId = requireSessionId(params);
  if (engine.turns.has(sessionId))
    throw new RequestError("busy", "Cannot undo while the session is answering; stop it first");
  const scope = str(params, "revertScope") ?? "change";
  for (const c of undoFromParams(engine, sessionId, params)) emitReverted(engine, sessionId, c, scope);
};

const undoAll: Handler<"undoAll", ResponseContext> = (engine, params) => {
  const sessionId = requireSessionId(params);
  if (engine.turns.has(sessionId))
    throw new RequestError("busy", "Cannot undo while the session is answering; stop it first");
  const changes = list(params, "changes");
  if (!changes) throw new RequestError("invalid_params", '"changes" must be a list');
  const failures: string[] = [];
  // Newest first, so that chains of changes unwind in the order they were made.
  const ordered = changes
    .map((c): ChangeToUndo | null => obj(c))
    .filter((c) => c !== null)
    .sort((a, b) => (Number(b.timestamp) || 0) - (Number(a.timestamp) || 0));
  for (const c of ordered) {
    try {
      for (const r of undoFromParams(engine, sessionId, c))
        emitReverted(engine, sessionId, r, str(c, "revertScope") ?? "change");
    } catch (err) {
      failures.push((err as Error).message);
    }
  }
  if (failures.length)
    throw new RequestError("failed", `Some changes were not undone: ${failures.join("; ")}`, { failures });
};

const abortCua: Handler<"abortCua", ResponseContext> = (engine, params) => {
  const sessionId = optionalSessionId(params);
  const targets = [...engine.turns.values()].filter((t) =>
    sessionId ? t.sessionId === sessionId : t.session.mode === "cua",
  );
  for (const t of targets) {
    engine.emitter.emit("abortRequested", { sessionId: t.sessionId, runningAgentIds: [] });
    t.abort(true);
    engine.emitter.emit("cuaAbortResult", { sessionId: t.sessionId, aborted: true });
  }
  if (!targets.length) engine.emitter.emit("cuaAbortResult", { sessionId, aborted: false });
};

const cuaWaitDecision: Handler<"cuaWaitDecision", ResponseContext> = (engine, params) => {
  // This engine never pauses a computer-use run to ask whether to go on.
  engine.emitter.log(
    "info",
    "engine.cua.wait_decision_ignored",
    `No computer-use run waits for ${String(params.requestId)}`,
  );
};

export const RESPONSE_HANDLERS = {
  permissionResponse,
  questionResponse,
  planResponse,
  undoChange,
  undoAll,
  abortCua,
  cuaWaitDecision,
} satisfies AreaHandlers<ResponseContext>;
