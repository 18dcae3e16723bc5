import { RequestError } from "../util/requestError";
import { pythonRuntimeStatus, runScript, runtimeDepsStatus } from "../runtime/python";
import { bool, list, str } from "../util/params";
import { status, type Handler } from "./common";

const setConfig: Handler = (engine, params) => {
  const key = str(params, "key");
  if (key === null) throw new RequestError('"key" must be text');
  const r = engine.config.set(key, params.value ?? null, bool(params, "managed") === true);
  if (r.ok || r.reason === "locked") status(engine, r.message);
  else throw new RequestError(r.message, { key, ...(r.reason === "unsaved" ? { saveFailed: true } : {}) });
};

const getConfig: Handler = (engine) => {
  engine.emitter.emit("config", engine.config.snapshot());
};

const pythonStatus: Handler = async (engine) => {
  engine.emitter.emit("pythonRuntimeStatus", await pythonRuntimeStatus());
};

const pythonRuntimeWarmup: Handler = async (engine) => {
  const s = await pythonRuntimeStatus();
  engine.emitter.emit("pythonRuntimeStatus", s);
  if (s.ready) status(engine, "Python runtime ready");
};

const runtimeDepsStatusHandler: Handler = async (engine) => {
  engine.emitter.emit("runtimeDepsResponse", { ok: true, ...(await runtimeDepsStatus()) });
};

const runtimeDepsGC: Handler = async (engine) => {
  // Nothing is cached by this engine, so there is nothing to collect.
  engine.emitter.emit("runtimeDepsResponse", { ok: true, removed: 0, freedBytes: 0, ...(await runtimeDepsStatus()) });
};

const runtimeDepsEnsure: Handler = async (engine, params) => {
  const deps = list(params, "deps") ?? [];
  const base = await runtimeDepsStatus();
  const lane = str(params, "lane") ?? "";
  const lanes = base.lanes as Record<string, { ready: boolean; error: string }>;
  const laneStatus = lanes[lane];
  const traceId = str(params, "traceId") ?? "";
  if (!laneStatus) {
    engine.emitter.emit("runtimeDepsResponse", {
      ...base,
      ok: false,
      lane,
      traceId,
      error: `Unknown runtime lane: ${lane}`,
    });
    return;
  }
  if (bool(params, "bootstrapOnly") === true || deps.length === 0) {
    engine.emitter.emit("runtimeDepsResponse", {
      ...base,
      ok: laneStatus.ready,
      lane,
      traceId,
      error: laneStatus.error,
    });
    return;
  }
  // Fetching and running packages from the network is not something this engine does.
  engine.emitter.emit("runtimeDepsResponse", {
    ...base,
    ok: false,
    lane,
    traceId,
    error: "Installing runtime dependencies is not supported by this engine; install them into the system runtime",
  });
};

const runScriptHandler: Handler = async (engine, params) => {
  engine.emitter.emit("runScriptResponse", await runScript(params));
};

const installGit: Handler = () => {
  throw new RequestError(
    "Installing Git is not supported by the engine on this system; install git with the system package manager",
  );
};

export const SETTINGS_HANDLERS: Record<string, Handler> = {
  setConfig,
  getConfig,
  pythonRuntimeStatus: pythonStatus,
  pythonRuntimeWarmup,
  runtimeDepsStatus: runtimeDepsStatusHandler,
  runtimeDepsGC,
  runtimeDepsEnsure,
  runScript: runScriptHandler,
  installGit,
};
