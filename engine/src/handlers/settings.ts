import type { HandlerContext } from "./context";
import { RequestError } from "../util/requestError";
import { bool, str } from "../util/params";
import { BOOKKEEPING, status, type AreaHandlers, type Handler } from "./common";

/** What this area's handlers use of the engine. */
type SettingsContext = Pick<HandlerContext, "emitter" | "config">;

const setConfig: Handler<"setConfig", SettingsContext> = (engine, params) => {
  const key = str(params, "key");
  if (key === null) throw new RequestError("invalid_params", '"key" must be text');
  const r = engine.config.set(key, params.value ?? null, bool(params, "managed") === true);
  if (r.ok || r.reason === "locked") status(engine, r.message, null, BOOKKEEPING);
  else if (r.reason === "unsaved") throw new RequestError("save_failed", r.message, { key, saveFailed: true });
  else throw new RequestError("invalid_params", r.message, { key });
};

const getConfig: Handler<"getConfig", SettingsContext> = (engine) => {
  engine.emitter.emit("config", engine.config.snapshot());
};

const installGit: Handler<"installGit", SettingsContext> = () => {
  throw new RequestError(
    "unsupported",
    "Installing Git is not supported by the engine on this system; install git with the system package manager",
  );
};

export const SETTINGS_HANDLERS = {
  setConfig,
  getConfig,
  installGit,
} satisfies AreaHandlers<SettingsContext>;
