import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import { BOOKKEEPING, status } from "../handlers/common";
import { bool, errorText, list, num, str } from "../util/params";

/** What this area's handlers use of the engine. */
type RuntimeContext = Pick<HandlerContext, "emitter" | "runtime">;

const pythonRuntimeStatus: Handler<"pythonRuntimeStatus", RuntimeContext> = async (engine) => {
  engine.emitter.emit("pythonRuntimeStatus", await engine.runtime.pythonStatus());
};

const pythonRuntimeWarmup: Handler<"pythonRuntimeWarmup", RuntimeContext> = async (engine) => {
  // Prepares the lane's folder and checks the interpreter, so the first script starts at once.
  const ensured = await engine.runtime.ensure("python", [], true);
  const s = await engine.runtime.pythonStatus();
  engine.emitter.emit("pythonRuntimeStatus", ensured.ok ? s : { ...s, error: ensured.error });
  if (ensured.ok && s.ready) status(engine, "Python runtime ready", null, BOOKKEEPING);
};

const runtimeDepsStatus: Handler<"runtimeDepsStatus", RuntimeContext> = async (engine) => {
  engine.emitter.emit("runtimeDepsResponse", { ok: true, ...(await engine.runtime.status()) });
};

const runtimeDepsGC: Handler<"runtimeDepsGC", RuntimeContext> = async (engine, params) => {
  const lane = str(params, "lane") ?? "";
  try {
    const r = engine.runtime.gc(lane, num(params, "maxAgeHours") ?? 0, num(params, "maxEntries") ?? 0);
    engine.emitter.emit("runtimeDepsResponse", {
      ...(await engine.runtime.status()),
      ok: true,
      lane,
      removed: r.removed.length,
      removedEnvs: r.removed,
      freedBytes: r.freedBytes,
    });
  } catch (err) {
    engine.emitter.emit("runtimeDepsResponse", {
      ...(await engine.runtime.status()),
      ok: false,
      lane,
      error: errorText(err),
    });
  }
};

const runtimeDepsEnsure: Handler<"runtimeDepsEnsure", RuntimeContext> = async (engine, params) => {
  const lane = str(params, "lane") ?? "";
  const traceId = str(params, "traceId") ?? "";
  const r = await engine.runtime.ensure(lane, list(params, "deps") ?? [], bool(params, "bootstrapOnly") === true);
  engine.emitter.emit("runtimeDepsResponse", {
    ...(await engine.runtime.status()),
    ok: r.ok,
    lane,
    traceId,
    envPath: r.envDir ?? "",
    error: r.error,
  });
};

const runScript: Handler<"runScript", RuntimeContext> = async (engine, params) => {
  engine.emitter.emit("runScriptResponse", await engine.runtime.runScript(params));
};

export const RUNTIME_HANDLERS = {
  pythonRuntimeStatus,
  pythonRuntimeWarmup,
  runtimeDepsStatus,
  runtimeDepsGC,
  runtimeDepsEnsure,
  runScript,
} satisfies AreaHandlers<RuntimeContext>;
