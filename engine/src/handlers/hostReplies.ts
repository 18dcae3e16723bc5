// The host's side of the request protocol: a liveness ping, and the echo that pairs a reply
// with the request that asked for it. A request that waits for a reply carries its own
// "requestId" in its params; the reply event carries the same id back, so a late answer never
// reaches a newer request of the same kind.
import type { AreaHandlers, DispatchedHandler, Handler, HandlerContext } from "./context";
import type { EngineEventName, EngineEvents } from "../protocol/emitter";
import type { EngineMethod } from "../protocol/methods";

const REPLY_EVENTS: ReadonlySet<string> = new Set<EngineEventName>([
  "config",
  "pythonRuntimeStatus",
  "runtimeDepsResponse",
  "runScriptResponse",
]);

/** Answers at once from the event loop: an engine whose loop is stuck does not answer. */
const ping: Handler<"ping"> = (engine, params) => {
  const requestId = typeof params.requestId === "string" ? params.requestId : null;
  engine.emitter.emit("pong", { requestId });
};

export const PING_HANDLERS = { ping } satisfies AreaHandlers<HandlerContext>;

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
const REPLY_METHODS: ReadonlySet<string> = new Set<EngineMethod>([
  "getConfig",
  "pythonRuntimeStatus",
  "runtimeDepsStatus",
  "runtimeDepsGC",
  "runtimeDepsEnsure",
  "runScript",
]);

/** Wraps the reply methods among `handlers` so that their reply events echo the request's id. */
export function withReplyEcho<Table extends AreaHandlers<HandlerContext>>(handlers: Table): Table {
  const out: Record<string, DispatchedHandler> = { ...handlers };
  for (const [method, handler] of Object.entries(handlers) as [string, DispatchedHandler][]) {
    if (!REPLY_METHODS.has(method)) continue;
    out[method] = (engine, params) => {
      const requestId = typeof params.requestId === "string" ? params.requestId : null;
      return handler(requestId === null ? engine : echoingEngine(engine, requestId), params);
    };
  }
  return out as Table;
}
