import * as path from "node:path";
import { writeJsonAtomic } from "../util/atomicFile";
import { LISTED_STORE_MAX_BYTES, readTextOrSetAside } from "../util/jsonStore";
import { errorText } from "../util/params";

// Keys whose values are credentials. They live in memory only: the page pushes them again
// after every engine start, so nothing secret is ever written to disk or echoed back.
const SECRET_KEYS = new Set(["apiKey", "cloudAuthToken"]);

// Names that would reach the settings object's prototype instead of a setting.
const RESERVED_KEYS = new Set(["__proto__", "constructor", "prototype"]);

// A pushed value larger than this is refused rather than persisted.
const MAX_VALUE_BYTES = 256 * 1024;

const BOOLEAN_KEYS = new Set([
  "saasCUAFeatureEnabled",
  "showThinking",
  "verifyAnswers",
  "allowComputerUse",
  "allowWebSearch",
  "autoDailyRollup",
  "autoSuggestions",
  "autoSafeTools",
  "logToFile",
  // Commands, scripts, background tasks and MCP servers run in a PID namespace of their own (see
  // setPidNamespaceChoice in util/ownedProcesses.ts for what that changes for them).
  "commandsInPidNamespace",
]);

export interface ModelEndpoint {
  baseUrl: string;
  apiKey: string;
  model: string;
}

export interface EngineEnv {
  appHome: string;
  lockModelConfig: boolean;
  envModel: string;
  envBaseUrl: string;
  /** The model API key from HALVON_API_KEY; held in memory only, never logged or echoed. */
  envApiKey?: string;
}

/** Where a value of the model endpoint came from, as getConfig and the log report it. */
export type EndpointSource = "environment" | "selection" | "settings" | "none";

export interface EndpointSources {
  baseUrl: EndpointSource;
  model: EndpointSource;
  apiKey: EndpointSource;
}

/**
 * Why a setting was refused, for callers to branch on: a build that pins its model endpoint
 * (`locked`) is reported as a status, any other refusal (`invalid`) as a request error.
 */
export type SetRefusal = "locked" | "invalid" | "unsaved";
export type SetResult = { ok: true; message: string } | { ok: false; reason: SetRefusal; message: string };

function asBoolean(value: unknown): boolean | null {
  if (typeof value === "boolean") return value;
  if (typeof value === "string") {
    const v = value.trim().toLowerCase();
    if (v === "true" || v === "1") return true;
    if (v === "false" || v === "0" || v === "") return false;
  }
  return null;
}

export class ConfigStore {
  private values: Record<string, unknown> = {};
  private secrets: Record<string, string> = {};
  private readonly file: string;

  private lastSources = "";

  constructor(
    private readonly env: EngineEnv,
    private readonly onPersistError: (err: unknown) => void,
    private readonly onEndpointSources: (sources: EndpointSources, summary: string) => void = () => {},
  ) {
    this.file = path.join(env.appHome, "engine", "config.json");
    this.load();
    this.noteSources();
  }

  /** Every credential the engine holds, for redaction. */
  heldSecrets(): string[] {
    const out = Object.values(this.secrets).filter((s) => s !== "");
    if (this.env.envApiKey) out.push(this.env.envApiKey);
    return out;
  }

  private load(): void {
    try {
      // Anything but a regular file of settings is moved aside, so a save cannot replace it.
      const text = readTextOrSetAside(this.file, LISTED_STORE_MAX_BYTES, (file, keptAs, why) =>
        this.onPersistError(new Error(`${file} was set aside as ${keptAs}: ${errorText(why)}`)),
      );
      if (text === null) return;
      const stored: unknown = JSON.parse(text);
      if (stored && typeof stored === "object" && !Array.isArray(stored)) {
        for (const [k, v] of Object.entries(stored as Record<string, unknown>)) {
          if (!SECRET_KEYS.has(k) && !RESERVED_KEYS.has(k)) this.values[k] = v;
        }
      }
    } catch (err) {
      // A damaged file must not keep the engine from starting; it is replaced on the next save.
      this.onPersistError(err);
    }
  }

  /** Writes the settings file; a failure is logged and returned, and the old file stays. */
  private persist(): string | null {
    try {
      writeJsonAtomic(this.file, this.values);
      return null;
    } catch (err) {
      this.onPersistError(err);
      return `Engine settings could not be saved: ${err instanceof Error ? err.message : String(err)}`;
    }
  }

  private saved(key: string, message: string): SetResult {
    this.noteSources();
    const failure = this.persist();
    return failure === null ? { ok: true, message } : { ok: false, reason: "unsaved", message: `${failure} (${key})` };
  }

  get(key: string): unknown {
    return SECRET_KEYS.has(key) ? this.secrets[key] : this.values[key];
  }

  getString(key: string, fallback = ""): string {
    const v = this.get(key);
    return typeof v === "string" ? v : fallback;
  }

  getBoolean(key: string, fallback: boolean): boolean {
    const b = asBoolean(this.get(key));
    return b === null ? fallback : b;
  }

  /**
   * A locked build pins the endpoint and model it was started with; the page's own (managed)
   * model choice still applies. A value the build left empty cannot be pinned, so it stays
   * settable: otherwise such a build could never reach a model.
   */
  private isLocked(key: string, managed: boolean): boolean {
    if (!this.env.lockModelConfig) return false;
    if (key === "baseUrl") return this.env.envBaseUrl !== "";
    if (key === "model") return this.env.envModel !== "" && !managed;
    return false;
  }

  set(key: string, value: unknown, managed: boolean): SetResult {
    if (typeof key !== "string" || key.trim() === "")
      return { ok: false, reason: "invalid", message: "Config key must be a non-empty text" };
    if (RESERVED_KEYS.has(key) || key === "managedModel")
      return { ok: false, reason: "invalid", message: `Config key is not allowed: ${key}` };
    let encoded: string | undefined;
    try {
      encoded = JSON.stringify(value);
    } catch {
      return { ok: false, reason: "invalid", message: `Config value for ${key} is not JSON` };
    }
    if (encoded !== undefined && Buffer.byteLength(encoded) > MAX_VALUE_BYTES) {
      return { ok: false, reason: "invalid", message: `Config value for ${key} is too large` };
    }
    if (SECRET_KEYS.has(key)) {
      if (value !== null && typeof value !== "string")
        return { ok: false, reason: "invalid", message: `Config value for ${key} must be text` };
      this.secrets[key] = (value ?? "").trim();
      this.noteSources();
      return { ok: true, message: `Config updated: ${key}` };
    }
    if (this.isLocked(key, managed))
      return { ok: false, reason: "locked", message: "Model config is locked in this build" };
    if (key === "resetPermissions") {
      if (asBoolean(value)) {
        delete this.values.alwaysAllowedTools;
        return this.saved(key, "All permissions reset to defaults");
      }
      return { ok: true, message: `Config updated: ${key}` };
    }
    let stored = value;
    if (BOOLEAN_KEYS.has(key)) {
      const b = asBoolean(value);
      if (b === null) return { ok: false, reason: "invalid", message: `Config value for ${key} must be true or false` };
      stored = b;
    }
    if (key === "permissionMode" && value !== "ask" && value !== "bypass") {
      return { ok: false, reason: "invalid", message: 'Permission mode must be "ask" or "bypass"' };
    }
    if (key === "baseUrl" && typeof value === "string" && value.trim() !== "" && !/^https?:\/\//i.test(value.trim())) {
      return { ok: false, reason: "invalid", message: "Base URL must start with http:// or https://" };
    }
    this.values[key] = typeof stored === "string" ? stored.trim() : stored;
    // A model the user picked (a managed choice) outranks the model the environment names;
    // the page's own start-up push of its remembered model does not.
    if (key === "model" && managed) {
      if (typeof stored === "string" && stored.trim()) this.values.managedModel = stored.trim();
      else delete this.values.managedModel;
    }
    if (key === "permissionMode") return this.saved(key, `Permission mode: ${stored}`);
    if (key === "autoSafeTools") return this.saved(key, `Auto-safe mode: ${stored ? "on" : "off"}`);
    if (key === "searchEngine") return this.saved(key, `Search engine: ${stored}`);
    return this.saved(key, `Config updated: ${key}`);
  }

  /** Model switch from the composer; refused when the build locks the model unless it is managed. */
  switchModel(model: string, managed: boolean): SetResult {
    if (model.trim() === "") return { ok: false, reason: "invalid", message: "Invalid model selection" };
    const r = this.set("model", model, managed);
    return r.ok ? { ok: true, message: `Model switched to ${model.trim()}` } : r;
  }

  alwaysAllowedTools(): string[] {
    const v = this.values.alwaysAllowedTools;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  }

  allowToolAlways(tool: string): void {
    const tools = new Set(this.alwaysAllowedTools());
    tools.add(tool);
    this.values.alwaysAllowedTools = [...tools].sort();
    this.persist();
  }

  /**
   * The model endpoint in force and where each part came from. Precedence:
   * - base URL: HALVON_BASE_URL, else the stored setting;
   * - model: the user's own pick (a managed model choice), else HALVON_MODEL, else the stored
   *   setting (the page pushes its remembered model at every start);
   * - API key: HALVON_API_KEY, else the key the page pushed.
   * What the person who started the program put into its environment is never silently
   * overridden by a stored value, and the engine itself never resets a stored value.
   */
  private resolved(): { endpoint: ModelEndpoint; sources: EndpointSources } {
    const pick = (candidates: [string | undefined, EndpointSource][]): { value: string; source: EndpointSource } => {
      for (const [v, source] of candidates) if (v && v.trim()) return { value: v.trim(), source };
      return { value: "", source: "none" };
    };
    const stored = (key: string) => {
      const v = this.values[key];
      return typeof v === "string" ? v : undefined;
    };
    const baseUrl = pick([
      [this.env.envBaseUrl, "environment"],
      [stored("baseUrl"), "settings"],
    ]);
    const model = pick([
      [stored("managedModel"), "selection"],
      [this.env.envModel, "environment"],
      [stored("model"), "settings"],
    ]);
    const apiKey = pick([
      [this.env.envApiKey, "environment"],
      [this.secrets.apiKey, "settings"],
    ]);
    return {
      endpoint: { baseUrl: baseUrl.value, apiKey: apiKey.value, model: model.value },
      sources: { baseUrl: baseUrl.source, model: model.source, apiKey: apiKey.source },
    };
  }

  endpoint(): ModelEndpoint {
    return this.resolved().endpoint;
  }

  /** Reports (once per change) which source each part of the endpoint comes from. */
  private noteSources(): void {
    const { endpoint, sources } = this.resolved();
    const name = (part: keyof EndpointSources, variable: string) =>
      sources[part] === "environment"
        ? variable
        : sources[part] === "selection"
          ? "the user's model choice"
          : sources[part] === "settings"
            ? "the stored settings"
            : "nowhere (not set)";
    const summary =
      `Model endpoint: base URL from ${name("baseUrl", "HALVON_BASE_URL")}` +
      `${endpoint.baseUrl ? ` (${endpoint.baseUrl})` : ""}, model from ${name("model", "HALVON_MODEL")}` +
      `${endpoint.model ? ` (${endpoint.model})` : ""}, API key from ${name("apiKey", "HALVON_API_KEY")}`;
    if (summary === this.lastSources) return;
    this.lastSources = summary;
    this.onEndpointSources(sources, summary);
  }

  /** The "config" answer: every stored setting, with credentials reported only as present or not. */
  snapshot(): Record<string, unknown> {
    const levels = this.getString("logLevels");
    const { endpoint, sources } = this.resolved();
    const { managedModel: _managed, ...values } = this.values;
    return {
      ...values,
      apiKeyFromEnvFile: false,
      hasApiKey: endpoint.apiKey !== "",
      modelConfigured: endpoint.baseUrl !== "" && endpoint.model !== "",
      modelSource: sources.model,
      baseUrlSource: sources.baseUrl,
      apiKeySource: sources.apiKey,
      hasCloudAuthToken: (this.secrets.cloudAuthToken ?? "") !== "",
      baseUrl: endpoint.baseUrl,
      model: endpoint.model,
      modelConfigLocked: this.env.lockModelConfig,
      permissionMode: this.getString("permissionMode", "ask"),
      autoDailyRollup: this.getBoolean("autoDailyRollup", true),
      // The value in force, so the settings screen shows the default for a store that never held it.
      commandsInPidNamespace: this.getBoolean("commandsInPidNamespace", false),
      logLevels: levels
        ? levels
            .split(",")
            .map((s) => s.trim())
            .filter(Boolean)
        : ["audit", "error", "warn", "info"],
    };
  }
}
