// The host's side of the request protocol: a liveness ping, and the echo that pairs a reply
// with the request that asked for it. A request that waits for a reply carries its own
// "requestId" in its params; the reply event carries the same id back, so a late answer never
// reaches a newer request of the same kind.
import type { HandlerContext } from "./context";
import type { EngineEventName, EngineEvents } from "../protocol/emitter";
import type { Handler } from "./common";

const REPLY_EVENTS: ReadonlySet<string> = new Set<EngineEventName>([
  "config",
  "pythonRuntimeStatus",
  "runtimeDepsResponse",
  "runScriptResponse",
]);

/** Answers at once from the event loop: an engine whose loop is stuck does not answer. */
export const ping: Handler = (engine, params) => {
  const requestId = typeof params.requestId === "string" ? params.requestId : null;
  engine.emitter.emit("pong", { requestId });
};

/** The engine as a handler sees it, with the request's id added to every reply event it emits. */
function echoingEngine(engine: HandlerContext, requestId: string): HandlerContext {
  const emitter = Object.create(engine.emitter) as HandlerContext["emitter"];
  emitter.emit = <E extends EngineEventName>(event: E, data: EngineEvents[E]) => {
    const echoed =
      REPLY_EVENTS.has(event) && data !== null && typeof data === "object" && !Array.isArray(data)
        ? ({ ...data, requestId } as EngineEvents[E])
        : data;
    engine.emitter.emit(event, echoed);
  };
  const view = Object.create(engine) as HandlerContext;
  Object.defineProperty(view, "emitter", { value: emitter });
  return view;
}

// The methods whose answer the host waits for.
const REPLY_METHODS = new Set([
  "getConfig",
  "pythonRuntimeStatus",
  "runtimeDepsStatus",
  "runtimeDepsGC",
  "runtimeDepsEnsure",
  "runScript",
]);

/** Wraps the reply methods among `handlers` so that their reply events echo the request's id. */
export function withReplyEcho(handlers: Record<string, Handler>): Record<string, Handler> {
  const out: Record<string, Handler> = { ...handlers };
  for (const [method, handler] of Object.entries(handlers)) {
    if (!REPLY_METHODS.has(method)) continue;
    out[method] = (engine, params) => {
      const requestId = typeof params.requestId === "string" ? params.requestId : null;
      return handler(requestId === null ? engine : echoingEngine(engine, requestId), params);
    };
  }
  return out;
}
