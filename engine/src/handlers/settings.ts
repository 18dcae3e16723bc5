import { RequestError } from "../util/requestError";
import { bool, str } from "../util/params";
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

const installGit: Handler = () => {
  throw new RequestError(
    "Installing Git is not supported by the engine on this system; install git with the system package manager",
  );
};

export const SETTINGS_HANDLERS: Record<string, Handler> = {
  setConfig,
  getConfig,
  installGit,
};
