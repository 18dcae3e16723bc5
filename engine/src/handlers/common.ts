import type { Engine } from "../engine";
import { RequestError } from "../util/requestError";
import type { StatusMark } from "../protocol/generated/events";
import type { Session } from "../sessions/types";
import { isValidSessionId } from "../util/ids";
import type { Params } from "../util/params";

export type Handler = (engine: Engine, params: Params) => void | Promise<void>;

export function requireSessionId(params: Params): string {
  const id = params.sessionId;
  if (!isValidSessionId(id))
    throw new RequestError("invalid_params", `Invalid or missing session id: ${JSON.stringify(id ?? null)}`);
  return id;
}

export function optionalSessionId(params: Params): string | null {
  const id = params.sessionId;
  if (id === null || id === undefined) return null;
  if (!isValidSessionId(id)) throw new RequestError("invalid_params", `Invalid session id: ${JSON.stringify(id)}`);
  return id;
}

export function existingSession(engine: Engine, id: string): Session {
  const s = engine.sessions.get(id);
  if (!s) throw new RequestError("not_found", `Unknown session: ${id}`);
  return s;
}

export function ensureIdle(engine: Engine, sessionId: string, what: string): void {
  if (engine.turns.has(sessionId))
    throw new RequestError("busy", `Cannot ${what} while the session is answering; stop it first`);
}

export type { StatusMark };

export function status(engine: Engine, message: string, sessionId?: string | null, mark?: StatusMark): void {
  engine.emitter.emit("status", { ...(sessionId ? { sessionId } : {}), message, ...mark });
}

export const BOOKKEEPING: StatusMark = { kind: "bookkeeping" };
