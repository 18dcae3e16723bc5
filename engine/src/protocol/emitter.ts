import { wellFormedJson } from "../util/jsonSafety";
import { redactLogRecordText, redactLogText, redactSecrets } from "../util/redact";
import type { EngineEventName, EngineEvents, LogLevel, LogRecord } from "./generated/events";

// Writes engine events to standard output, one compact JSON object per line.
// Standard output belongs to the protocol alone: diagnostics go to standard error or,
// when they matter to the user's support log, through "__halvonLog" records.
// Every line is well-formed JSON whatever the model sent (lone surrogates become U+FFFD),
// the keys the engine holds never appear in a line, and log texts lose credential shapes too.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: unknown };

export type { EngineEventName, EngineEvents, LogLevel } from "./generated/events";

/** An event's payload as a turn gives it: the turn adds its session and its own id. */
export type TurnPayload<E extends EngineEventName> = Omit<EngineEvents[E], "sessionId" | "turnId">;

export interface LogFields {
  sessionId?: string | null;
  traceId?: string | null;
  requestId?: string | null;
  mode?: string | null;
  workspace?: string | null;
  data?: unknown;
}

// Reply events answer a waiting command and are handed to it unchanged, and the
// instance announcement and log records are not session events: none of them is stamped.
const UNSTAMPED: ReadonlySet<string> = new Set<EngineEventName>([
  "sidecarStarted",
  "__halvonLog",
  "cuaAction",
  "config",
  "pythonRuntimeStatus",
  "runtimeDepsResponse",
  "runScriptResponse",
]);

export const LOG_SOURCE = "halvon-engine";

export type LineWriter = ((line: string) => void) & {
  flush?: () => void;
  /** Resolves once every line written so far has left the process. */
  sent?: () => Promise<void>;
};

/** Log record fields after redaction; strings below `depth` levels are redacted too. */
function redactValue(value: unknown, secrets: readonly string[], depth = 0): unknown {
  if (typeof value === "string") return redactLogRecordText(value, secrets);
  if (value === null || typeof value !== "object" || depth > 16) return value;
  if (Array.isArray(value)) return value.map((v) => redactValue(v, secrets, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[k] = redactValue(v, secrets, depth + 1);
  return out;
}

export class Emitter {
  private closed = false;
  private secretSource: () => readonly string[] = () => [];

  private readonly stamp: string;

  constructor(
    private readonly write: LineWriter,
    readonly appInstanceId: string,
    readonly pid: number,
  ) {
    this.stamp = `"_appInstanceId":${JSON.stringify(appInstanceId)},"_sidecarPid":${JSON.stringify(pid)}`;
  }

  /** Writes one event; the declarations in schema/events.ts say which payload each name carries. */
  emit<E extends EngineEventName>(event: E, data: EngineEvents[E]): void {
    if (this.closed) return;
    let line: string;
    try {
      const plain =
        !UNSTAMPED.has(event) &&
        data !== null &&
        typeof data === "object" &&
        !Array.isArray(data) &&
        !("_appInstanceId" in data) &&
        !("_sidecarPid" in data) &&
        typeof (data as { toJSON?: unknown }).toJSON !== "function";
      if (plain) {
        // The stamps follow the event's own fields, as if added to a copy of it; appending them
        // to its text spares a copy of every token event.
        const own = JSON.stringify(data);
        line = `{"event":${JSON.stringify(event)},"data":${own.slice(0, -1)}${own.length > 2 ? "," : ""}${this.stamp}}}`;
      } else {
        let payload: unknown = data;
        if (!UNSTAMPED.has(event) && data !== null && typeof data === "object" && !Array.isArray(data)) {
          payload = { ...(data as JsonObject), _appInstanceId: this.appInstanceId, _sidecarPid: this.pid };
        }
        line = JSON.stringify({ event, data: payload === undefined ? null : payload });
      }
    } catch (err) {
      process.stderr.write(`[engine] dropped unserialisable event ${event}: ${String(err)}\n`);
      return;
    }
    this.write(redactSecrets(wellFormedJson(line), this.secrets()) + "\n");
  }

  /**
   * Emits an event whose data is an object given as the JSON text of its fields, without the
   * braces: fields whose strings hold no lone surrogate (the caller made it so), which is why
   * this path skips the scan of the whole line. Stamped and redacted as `emit` does. The line is
   * put together in one piece, so a large one (the session list) is copied once, when it is
   * written, instead of once more to cut the closing brace off a finished object.
   */
  emitJsonFields(event: EngineEventName, fieldsJson: string): void {
    if (this.closed) return;
    this.write(this.jsonFieldsLine(event, fieldsJson));
  }

  /**
   * The line `emitJsonFields` writes for these fields, redacted with the keys held now, for a
   * caller that keeps it and writes it again with `writeLine` while those keys stay the same: a
   * kept line is joined into one piece the first time it is written, and never again.
   */
  jsonFieldsLine(event: EngineEventName, fieldsJson: string): string {
    const stamp = UNSTAMPED.has(event) ? "" : `${fieldsJson ? "," : ""}${this.stamp}`;
    return `${redactSecrets(`{"event":${JSON.stringify(event)},"data":{${fieldsJson}${stamp}}}`, this.secrets())}\n`;
  }

  /** Writes a line made by `jsonFieldsLine`. */
  writeLine(line: string): void {
    if (!this.closed) this.write(line);
  }

  /** Where the emitter learns the credentials it must never write out. */
  setSecretSource(source: () => readonly string[]): void {
    this.secretSource = source;
  }

  secrets(): readonly string[] {
    try {
      return this.secretSource();
    } catch {
      return [];
    }
  }

  /** Text for a log or standard error, with held keys and credential shapes removed. */
  redact(text: string): string {
    return redactLogText(text, this.secrets());
  }

  log(level: LogLevel, event: string, message: string, fields: LogFields = {}): void {
    const secrets = this.secrets();
    const record: LogRecord = {
      level,
      source: LOG_SOURCE,
      component: "engine",
      event,
      message: redactLogRecordText(message, secrets),
    };
    for (const [key, value] of Object.entries(fields)) {
      if (value !== undefined && value !== null) (record as unknown as JsonObject)[key] = redactValue(value, secrets);
    }
    this.emit("__halvonLog", record);
  }

  /** Resolves once every line emitted so far has left the process (at once for a writer that cannot tell). */
  sent(): Promise<void> {
    return this.write.sent?.() ?? Promise.resolve();
  }

  /** Writes out what is buffered and stops all further output, so that nothing half-written follows shut-down. */
  close(): void {
    this.write.flush?.();
    this.closed = true;
  }
}

/**
 * Lines for standard output, gathered per turn of the event loop and written with one call at
 * its end: a burst of events (tokens from one network read, a tool's events) costs one write,
 * and the order of lines is kept. `flush` writes at once (before the process exits). `out` calls
 * `done` once its text has left the process (or could not leave); `sent` waits for those.
 */
export function bufferedWriter(
  out: (text: string, done: () => void) => void,
  defer: (fn: () => void) => void = setImmediate,
): LineWriter {
  let pending: string[] = [];
  let scheduled = false;
  // Writes are numbered as they are handed out and finish in that order; `sent` waits for the
  // number that was current when it was asked, so a steady stream of later lines holds no one up.
  let handedOut = 0;
  let left = 0;
  let waiters: { upTo: number; resolve: () => void }[] = [];
  const settle = () => {
    if (!waiters.length) return;
    const ready = waiters.filter((w) => w.upTo <= left);
    waiters = waiters.filter((w) => w.upTo > left);
    for (const w of ready) w.resolve();
  };
  const gone = () => {
    left++;
    settle();
  };
  const flush = () => {
    scheduled = false;
    if (!pending.length) return;
    const text = pending.length === 1 ? pending[0] : pending.join("");
    pending = [];
    handedOut++;
    out(text, gone);
  };
  const write = ((line: string) => {
    pending.push(line);
    if (scheduled) return;
    scheduled = true;
    defer(flush);
  }) as LineWriter;
  write.flush = flush;
  write.sent = () =>
    new Promise<void>((resolve) => {
      waiters.push({ upTo: handedOut + (pending.length ? 1 : 0), resolve });
      settle();
    });
  return write;
}

export function stdoutWriter(): LineWriter {
  // A large line (the session list) leaves through the pipe over several turns of the event
  // loop; its callback says when the last of it is gone (or the pipe failed).
  const writer = bufferedWriter((text, done) => {
    process.stdout.write(text, () => done());
  });
  // Whatever way the process ends, the lines gathered in this turn still go out.
  process.on("exit", () => writer.flush?.());
  return writer;
}
