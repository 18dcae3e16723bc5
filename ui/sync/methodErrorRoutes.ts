// Failed engine requests ("methodError"). The engine names the kind of failure with a code; what
// happens here is decided by that code and the method, never by the message's wording. A failed
// request the user is waiting on in a session (a message, a steer, a forced answer, a compaction)
// ends that session's wait and shows as its error, the way a failed turn or compaction does.
// Every failure is logged.
import { appLogger } from "../platform/logger";
import { useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";
import type { MethodErrorCode } from "../transport/generated/errors";
import { COMMANDS, type EngineMethodName } from "../transport/commandTable";
import { str, type RouteTable } from "./routeTypes";
import { handleError } from "./turn";

const log = appLogger.child({ component: "engineRequests" });

interface CodeHandling {
  level: "warn" | "error";
  /** Whether a session waiting on the request shows the failure. */
  shown: boolean;
}

/** What each code of the engine's list means to the page; a code this page does not know counts as "internal". */
export const METHOD_ERROR_HANDLING: Record<MethodErrorCode, CodeHandling> = {
  // The page asked for a method this engine lacks: nothing the user can act on.
  unknown_method: { level: "error", shown: false },
  invalid_params: { level: "error", shown: true },
  not_found: { level: "warn", shown: true },
  busy: { level: "warn", shown: true },
  save_failed: { level: "error", shown: true },
  unsupported: { level: "warn", shown: true },
  failed: { level: "warn", shown: true },
  internal: { level: "error", shown: true },
};

/** The requests whose answer is the session's running answer: a failure ends it with the error. */
const TURN_REQUESTS: ReadonlySet<string> = new Set<EngineMethodName>([
  COMMANDS.send_message.engineMethod,
  COMMANDS.steer.engineMethod,
  COMMANDS.force_answer.engineMethod,
]);
const COMPACT = COMMANDS.compact.engineMethod;

/**
 * Shows a failure in the session that waits on the request, as a failed turn or a failed
 * compaction shows. A compaction refused while the session answers leaves that answer running.
 */
function showInSession(method: string, sessionId: string, message: string): void {
  if (method === COMPACT && useUIStore.getState().compactingBySessionId[sessionId]) {
    useUIStore.getState().setCompacting(false, sessionId);
    useSessionStore.getState().appendStreamStatus(message, sessionId);
  } else if (TURN_REQUESTS.has(method) && useSessionStore.getState().streaming[sessionId]) {
    handleError(sessionId, { message });
  }
}

export const METHOD_ERROR_ROUTES = {
  methodError: {
    fence: true,
    run: (p) => {
      const method = str(p.method);
      const code = (Object.hasOwn(METHOD_ERROR_HANDLING, str(p.code)) ? str(p.code) : "internal") as MethodErrorCode;
      const handling = METHOD_ERROR_HANDLING[code];
      const sessionId = str(p.sessionId);
      const message = str(p.message);
      log[handling.level]("engine.event.method_error", message || "Engine request failed", {
        sessionId: sessionId || undefined,
        data: { method, code },
      });
      if (handling.shown && sessionId) showInSession(method, sessionId, message);
    },
  },
} satisfies RouteTable;
