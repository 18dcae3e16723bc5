// Writes engine events to standard output, one compact JSON object per line.
// Standard output belongs to the protocol alone: diagnostics go to standard error or,
// when they matter to the user's support log, through "__halvonLog" records.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: unknown };

export type LogLevel = "audit" | "error" | "warn" | "info" | "debug";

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
const UNSTAMPED = new Set([
  "sidecarStarted",
  "__halvonLog",
  "cuaAction",
  "config",
  "pythonRuntimeStatus",
  "runtimeDepsResponse",
  "runScriptResponse",
]);

export const LOG_SOURCE = "halvon-engine";

export type LineWriter = (line: string) => void;

export class Emitter {
  private closed = false;

  constructor(
    private readonly write: LineWriter,
    readonly appInstanceId: string,
    readonly pid: number,
  ) {}

  emit(event: string, data: unknown): void {
    if (this.closed) return;
    let payload = data;
    if (!UNSTAMPED.has(event) && data !== null && typeof data === "object" && !Array.isArray(data)) {
      payload = { ...(data as JsonObject), _appInstanceId: this.appInstanceId, _sidecarPid: this.pid };
    }
    let line: string;
    try {
      line = JSON.stringify({ event, data: payload === undefined ? null : payload });
    } catch (err) {
      process.stderr.write(`[engine] dropped unserialisable event ${event}: ${String(err)}\n`);
      return;
    }
    this.write(line + "\n");
  }

  log(level: LogLevel, event: string, message: string, fields: LogFields = {}): void {
    const record: JsonObject = { level, source: LOG_SOURCE, component: "engine", event, message };
    for (const [key, value] of Object.entries(fields)) {
      if (value !== undefined && value !== null) record[key] = value;
    }
    this.emit("__halvonLog", record);
  }

  /** Stops all further output, so that nothing half-written follows shut-down. */
  close(): void {
    this.closed = true;
  }
}

export function stdoutWriter(): LineWriter {
  return (line) => {
    process.stdout.write(line);
  };
}
