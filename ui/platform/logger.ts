// The page's logger: echoes to the console and writes records into the native runtime log
// through `append_log` (source "frontend"). Logging never fails a caller.
import { readStorage, randomBase36, writeStorage } from "./storage";
import { boundLogText, redactCredentialShapes } from "./generated/credentialShapes";

export type LogLevel = "audit" | "error" | "warn" | "info" | "debug";
export const LOG_LEVELS: LogLevel[] = ["audit", "error", "warn", "info", "debug"];
export const DEFAULT_LOG_LEVELS: LogLevel[] = ["audit", "error", "warn", "info"];

export interface LogContext {
  component?: string;
  traceId?: string;
  sessionId?: string;
  requestId?: string;
  mode?: string;
  workspace?: string;
  data?: unknown;
}

export interface LogRecord extends LogContext {
  level: LogLevel;
  source: "frontend";
  component: string;
  event: string;
  message: string;
  category?: string;
  outcome?: string;
  actor?: string;
  target?: string;
}

type ConsoleMethod = (...args: unknown[]) => void;
const savedConsole: Record<"log" | "debug" | "info" | "warn" | "error", ConsoleMethod> = {
  log: console.log.bind(console),
  debug: console.debug.bind(console),
  info: console.info.bind(console),
  warn: console.warn.bind(console),
  error: console.error.bind(console),
};

export function normalizeLevels(levels: unknown): LogLevel[] {
  const items = Array.isArray(levels) ? levels : typeof levels === "string" ? levels.split(",") : [];
  const wanted = new Set(items.map((s) => String(s).trim().toLowerCase()).filter(Boolean));
  const kept = LOG_LEVELS.filter((l) => wanted.has(l));
  return kept.length > 0 ? kept : [...DEFAULT_LOG_LEVELS];
}

export function readEnabledLevels(): LogLevel[] {
  for (const key of ["halvon_test_log_levels", "halvon_log_levels"]) {
    const v = readStorage(key);
    if (v !== null) return normalizeLevels(v);
  }
  return [...DEFAULT_LOG_LEVELS];
}

// Secrets never reach a log line: values of secret-named keys are replaced, and so are credential
// shapes inside any text (the ones the engine and the native writer hide as well: token-carrying
// query members, name=value pairs, Authorization headers, bearer tokens, passwords in URLs).
const SECRET_KEY =
  /(token|(?:api|secret|private)[_-]?key|password|passwd|passphrase|secret|authorization|cookies?|credentials?)$|^(auth|bearer|pwd)$/i;
const SECRET_QUERY = /([?&#](?:access_token|token|gtoken|google_access_token|refresh_token|id_token)=)[^&#\s"']*/gi;
export const REDACTED = "[redacted]";

export function redactText(text: string): string {
  return redactCredentialShapes(text.replace(SECRET_QUERY, "$1" + REDACTED), REDACTED);
}

// A text of a record: the log keeps 2000 characters of it, so no more than the part it can keep
// is searched (a model's error answer can be hundreds of thousands of characters long).
function recordText(text: string): string {
  return redactText(boundLogText(text));
}

export function toLogValue(value: unknown, seen: WeakSet<object> = new WeakSet()): unknown {
  if (typeof value === "string") return recordText(value);
  if (value instanceof Error)
    return { name: value.name, message: recordText(value.message), stack: value.stack && recordText(value.stack) };
  if (value === null || typeof value !== "object") return value;
  if (seen.has(value)) return "[Circular]";
  seen.add(value);
  if (Array.isArray(value)) return value.map((v) => toLogValue(v, seen));
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value))
    out[k] = SECRET_KEY.test(k) && typeof v === "string" && v !== "" ? REDACTED : toLogValue(v, seen);
  return out;
}

// The bridge is loaded lazily so that logging does not pull the bridge into start-up order.
type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
let invokeForLog: Invoke | null | undefined;
function logInvoke(): Invoke | null {
  if (invokeForLog !== undefined) return invokeForLog;
  const shell = (typeof window !== "undefined" ? window.halvonShell : undefined) as { invoke?: Invoke } | undefined;
  invokeForLog = shell && typeof shell.invoke === "function" ? shell.invoke.bind(shell) : null;
  return invokeForLog;
}
/** Tests swap the shell between cases. */
export function resetLogBridgeForTests(): void {
  invokeForLog = undefined;
  lastPushSignature = null;
  runningPush = null;
}

let lastPushSignature: string | null = null;
let runningPush: Promise<void> | null = null;

export function syncRuntimeLogConfig(logToFile: boolean, levels: unknown): Promise<void> {
  void logToFile; // the front end always asks for file logging
  const normalized = normalizeLevels(levels);
  const signature = "1:" + normalized.join(",");
  if (signature === lastPushSignature) return Promise.resolve();
  const invoke = logInvoke();
  if (!invoke) return Promise.resolve();
  // Taken at once, so a second caller while this one is on its way sends nothing; a failure
  // gives the pair back for the next try.
  const previous = lastPushSignature;
  lastPushSignature = signature;
  return invoke("set_runtime_log_config", { logToFile: true, logLevels: normalized }).then(
    () => undefined,
    () => {
      if (lastPushSignature === signature) lastPushSignature = previous;
    },
  );
}

export function writeLogRecord(record: LogRecord): void {
  if (!runningPush) {
    runningPush = syncRuntimeLogConfig(true, readEnabledLevels()).finally(() => {
      runningPush = null;
    });
  }
  if (!readEnabledLevels().includes(record.level)) return;
  const invoke = logInvoke();
  if (!invoke) return;
  try {
    void invoke("append_log", { entry: record }).catch(() => undefined);
  } catch {
    /* ignored */
  }
}

export class FrontendLogger {
  constructor(private readonly base: LogContext) {}

  child(context: LogContext): FrontendLogger {
    return new FrontendLogger({ ...this.base, ...context });
  }

  private emit(level: Exclude<LogLevel, "audit">, event: string, message?: string, context?: LogContext) {
    const merged: LogContext = { ...this.base, ...(context ?? {}) };
    const component = merged.component || "app";
    const record: LogRecord = {
      ...merged,
      level,
      source: "frontend",
      component,
      event,
      message: recordText(message ?? ""),
      data: merged.data === undefined ? undefined : toLogValue(merged.data),
    };
    const echo = savedConsole[level];
    if (record.data !== undefined) echo(`[${component}] ${event}`, message ?? "", record.data);
    else echo(`[${component}] ${event}`, message ?? "");
    writeLogRecord(record);
  }

  debug(event: string, message?: string, context?: LogContext) {
    this.emit("debug", event, message, context);
  }
  info(event: string, message?: string, context?: LogContext) {
    this.emit("info", event, message, context);
  }
  warn(event: string, message?: string, context?: LogContext) {
    this.emit("warn", event, message, context);
  }
  error(event: string, message?: string, context?: LogContext) {
    this.emit("error", event, message, context);
  }
}

export const appLogger = new FrontendLogger({ component: "app" });

export interface AuditOptions {
  outcome?: string;
  traceId?: string;
  sessionId?: string;
  actor?: string;
  target?: string;
  data?: unknown;
}

export function auditLog(category: string, event: string, message: string, options: AuditOptions = {}): void {
  writeLogRecord({
    level: "audit",
    source: "frontend",
    component: "audit",
    event,
    message: recordText(message),
    category,
    outcome: options.outcome,
    traceId: options.traceId,
    sessionId: options.sessionId,
    actor: options.actor,
    target: options.target,
    data: options.data === undefined ? undefined : toLogValue(options.data),
  });
}

function argToText(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === undefined) return "undefined";
  if (v === null) return "null";
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  if (v instanceof Error) return `${v.name}: ${v.message}`;
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

const TAG_RE = /^\[([^\]\s][^\]]*)\]\s*(\S+)(?:\s|$)/;
let captureInstalled = false;
let capturing = false;
let depthCaptured = false;

/** Builds the record for one console call; exported for tests. */
export function buildConsoleRecord(method: keyof typeof savedConsole, args: unknown[]): LogRecord {
  const level: LogLevel = method === "log" || method === "info" ? "info" : method;
  const joined = args
    .map(argToText)
    .filter((s) => s !== "")
    .join(" ")
    .trim();
  let component = "legacy-console";
  let event = "console." + level;
  let message = joined;
  let data: unknown;
  const first = args[0];
  const m = typeof first === "string" ? TAG_RE.exec(first.trim()) : null;
  if (m) {
    component = m[1].trim();
    event = m[2];
    if (typeof args[1] === "string") message = args[1].trim() || joined;
    if (args.length > 2) data = args.slice(2).map((a) => toLogValue(a));
    else if (typeof args[1] !== "string" && args.length > 1) data = args.slice(1).map((a) => toLogValue(a));
  } else if (args.length > 1) {
    data = args.slice(1).map((a) => toLogValue(a));
  }
  if (level === "error" && !depthCaptured && /maximum update depth exceeded/i.test(message)) {
    depthCaptured = true;
    const extra = {
      debugStack: Object.assign(new Error(), { name: "Maximum update depth capture" }).stack,
      argsCount: args.length,
    };
    data =
      data && typeof data === "object" && !Array.isArray(data)
        ? { ...(data as object), ...extra }
        : { ...extra, args: data };
  }
  return { level, source: "frontend", component, event, message: recordText(message) || "[empty log]", data };
}

export function installConsoleCapture(): void {
  if (captureInstalled) return;
  captureInstalled = true;
  for (const method of Object.keys(savedConsole) as (keyof typeof savedConsole)[]) {
    const saved = savedConsole[method];
    console[method] = (...args: unknown[]) => {
      saved(...args);
      if (capturing) return;
      capturing = true;
      try {
        writeLogRecord(buildConsoleRecord(method, args));
      } catch {
        /* ignored */
      } finally {
        capturing = false;
      }
    };
  }
}

function randomUuid(): string | null {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    /* fall through */
  }
  return null;
}

export function createTraceId(prefix = "trc"): string {
  const uuid = randomUuid();
  if (uuid) return `${prefix}_${uuid}`;
  return `${prefix}_${Date.now().toString(36)}_${randomBase36(8)}`;
}

const DEVICE_KEY = "halvon_cua_device_id";
export function getDeviceId(): string {
  const fresh = () => "desktop-" + (randomUuid() ?? `${Date.now()}-${Math.random().toString(16).slice(2, 14)}`);
  const stored = readStorage(DEVICE_KEY)?.trim();
  if (stored) return stored;
  const id = fresh();
  writeStorage(DEVICE_KEY, id);
  return id;
}

async function logCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T | null> {
  const invoke = logInvoke();
  if (!invoke) return null;
  try {
    return ((await invoke(cmd, args)) as T) ?? null;
  } catch {
    return null;
  }
}
export const getLogPaths = () => logCommand<Record<string, unknown>>("get_log_paths");
