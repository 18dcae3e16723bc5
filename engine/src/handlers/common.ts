import type { HandlerContext } from "./context";
import { RequestError } from "../util/requestError";
import type { StatusMark } from "../protocol/generated/events";
import type { Session } from "../sessions/types";
import { isValidSessionId } from "../util/ids";
import type { Unchecked } from "../util/params";

export type { AreaHandlers, Handler } from "./context";

/** The params of any method that sends a session's id. */
type WithSessionId = Unchecked<{ sessionId: string | null }>;

export function requireSessionId(params: WithSessionId): string {
  const id = params.sessionId;
  if (!isValidSessionId(id))
    throw new RequestError("invalid_params", `Invalid or missing session id: ${JSON.stringify(id ?? null)}`);
  return id;
}

export function optionalSessionId(params: WithSessionId): string | null {
  const id = params.sessionId;
  if (id === null || id === undefined) return null;
  if (!isValidSessionId(id)) throw new RequestError("invalid_params", `Invalid session id: ${JSON.stringify(id)}`);
  return id;
}

export function existingSession(engine: Pick<HandlerContext, "sessions">, id: string): Session {
  const s = engine.sessions.get(id);
  if (!s) throw new RequestError("not_found", `Unknown session: ${id}`);
  return s;
}

export function ensureIdle(engine: Pick<HandlerContext, "turns">, sessionId: string, what: string): void {
  if (engine.turns.has(sessionId))
    throw new RequestError("busy", `Cannot ${what} while the session is answering; stop it first`);
}

export type { StatusMark };

export function status(
  engine: Pick<HandlerContext, "emitter">,
  message: string,
  sessionId?: string | null,
  mark?: StatusMark,
): void {
  engine.emitter.emit("status", { ...(sessionId ? { sessionId } : {}), message, ...mark });
}

export const BOOKKEEPING: StatusMark = { kind: "bookkeeping" };
