import * as fs from "node:fs";
import * as path from "node:path";
import { readJsonFile, writeJsonAtomic } from "../util/atomicFile";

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
}

/**
 * Why a setting was refused, for callers to branch on: a build that pins its model endpoint
 * (`locked`) is reported as a status, any other refusal (`invalid`) as a request error.
 */
export type SetRefusal = "locked" | "invalid";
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

  constructor(
    private readonly env: EngineEnv,
    private readonly onPersistError: (err: unknown) => void,
  ) {
    this.file = path.join(env.appHome, "engine", "config.json");
    this.load();
  }

  private load(): void {
    if (!fs.existsSync(this.file)) return;
    try {
      const stored = readJsonFile(this.file);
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

  private persist(): void {
    try {
      writeJsonAtomic(this.file, this.values);
    } catch (err) {
      this.onPersistError(err);
    }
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
    if (RESERVED_KEYS.has(key)) return { ok: false, reason: "invalid", message: `Config key is not allowed: ${key}` };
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
      return { ok: true, message: `Config updated: ${key}` };
    }
    if (this.isLocked(key, managed))
      return { ok: false, reason: "locked", message: "Model config is locked in this build" };
    if (key === "resetPermissions") {
      if (asBoolean(value)) {
        delete this.values.alwaysAllowedTools;
        this.persist();
        return { ok: true, message: "All permissions reset to defaults" };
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
    this.persist();
    if (key === "permissionMode") return { ok: true, message: `Permission mode: ${stored}` };
    if (key === "autoSafeTools") return { ok: true, message: `Auto-safe mode: ${stored ? "on" : "off"}` };
    if (key === "searchEngine") return { ok: true, message: `Search engine: ${stored}` };
    return { ok: true, message: `Config updated: ${key}` };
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

  endpoint(): ModelEndpoint {
    const configured = this.getString("baseUrl");
    const baseUrl =
      this.env.lockModelConfig && this.env.envBaseUrl ? this.env.envBaseUrl : configured || this.env.envBaseUrl;
    const model = this.getString("model") || this.env.envModel;
    return { baseUrl: baseUrl.trim(), apiKey: this.secrets.apiKey ?? "", model: model.trim() };
  }

  /** The "config" answer: every stored setting, with credentials reported only as present or not. */
  snapshot(): Record<string, unknown> {
    const levels = this.getString("logLevels");
    const endpoint = this.endpoint();
    return {
      ...this.values,
      apiKeyFromEnvFile: false,
      hasApiKey: (this.secrets.apiKey ?? "") !== "",
      hasCloudAuthToken: (this.secrets.cloudAuthToken ?? "") !== "",
      baseUrl: endpoint.baseUrl,
      model: endpoint.model,
      modelConfigLocked: this.env.lockModelConfig,
      permissionMode: this.getString("permissionMode", "ask"),
      autoDailyRollup: this.getBoolean("autoDailyRollup", true),
      logLevels: levels
        ? levels
            .split(",")
            .map((s) => s.trim())
            .filter(Boolean)
        : ["audit", "error", "warn", "info"],
    };
  }
}
