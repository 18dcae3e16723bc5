import * as os from "node:os";
import * as path from "node:path";
import { startDailyRollups } from "./rollups/handlers";
import { Engine } from "./engine";
import { DEFAULT_MODEL_LIMITS } from "./model/modelClient";
import { Emitter, stdoutWriter } from "./protocol/emitter";
import { LineSplitter, parseInbound } from "./protocol/lineReader";
import { newInstanceId } from "./util/ids";
import { runAsSearchWorker } from "./tools/offLoop";
import { runAsCompactionWorker } from "./sessions/compaction";
import { killAllOwned } from "./util/ownedProcesses";

// The identifier of the desktop application, announced with each engine instance.
const APP_BUNDLE_ID = "io.halvon.beta";

function intFromEnv(name: string, fallback: number): number {
  const v = Number(process.env[name]);
  return Number.isFinite(v) && v >= 0 ? Math.floor(v) : fallback;
}

function appHome(): string {
  const given = process.env.HALVON_APP_HOME?.trim();
  if (given) return given;
  return path.join(process.env.HOME || os.homedir(), ".halvon");
}

function main(): void {
  const envApiKey = process.env.HALVON_API_KEY?.trim() ?? "";
  // The key is the engine's alone: programs the agent runs do not inherit it.
  delete process.env.HALVON_API_KEY;
  // The program may have tuned node's allocator for the engine alone (the marker says so): the
  // programs the engine runs see the user's environment.
  if (process.env.HALVON_ENGINE_OWN_TUNABLES === "1") delete process.env.GLIBC_TUNABLES;
  delete process.env.HALVON_ENGINE_OWN_TUNABLES;
  const emitter = new Emitter(stdoutWriter(), newInstanceId(), process.pid);
  // Standard error may be shown or logged by the program (debug mode): the same redaction applies.
  const rawStderrWrite = process.stderr.write.bind(process.stderr);
  process.stderr.write = ((chunk: unknown, ...rest: unknown[]) =>
    (rawStderrWrite as (...a: unknown[]) => boolean)(
      typeof chunk === "string" ? emitter.redact(chunk) : chunk,
      ...rest,
    )) as typeof process.stderr.write;
  const engine = new Engine(
    emitter,
    {
      appHome: appHome(),
      lockModelConfig: process.env.HALVON_LOCK_MODEL_CONFIG === "1",
      envModel: process.env.HALVON_MODEL?.trim() ?? "",
      envBaseUrl: process.env.HALVON_BASE_URL?.trim() ?? "",
      envApiKey,
    },
    {
      maxIterations: intFromEnv("HALVON_ENGINE_MAX_ITERATIONS", 50),
      idleTimeoutMs: intFromEnv("HALVON_MODEL_IDLE_TIMEOUT_MS", 120_000),
      maxRetries: intFromEnv("HALVON_MODEL_MAX_RETRIES", 2),
      retryBaseMs: intFromEnv("HALVON_MODEL_RETRY_BASE_MS", 1000),
      contextWindow: intFromEnv("HALVON_CONTEXT_WINDOW", 196_000),
      partialSaveMs: Math.max(10, intFromEnv("HALVON_PARTIAL_SAVE_MS", 2000)),
      toolTimeLimitMs: Math.max(100, intFromEnv("HALVON_TOOL_TIME_LIMIT_MS", 30_000)),
      sessionCompactMinBytes: Math.max(1024, intFromEnv("HALVON_SESSION_COMPACT_MIN_BYTES", 256 * 1024)),
      modelLimits: {
        eventBytes: Math.max(1024, intFromEnv("HALVON_MODEL_MAX_EVENT_BYTES", DEFAULT_MODEL_LIMITS.eventBytes)),
        answerBytes: Math.max(1024, intFromEnv("HALVON_MODEL_MAX_ANSWER_BYTES", DEFAULT_MODEL_LIMITS.answerBytes)),
        errorBytes: Math.max(1024, intFromEnv("HALVON_MODEL_MAX_ERROR_BYTES", DEFAULT_MODEL_LIMITS.errorBytes)),
      },
    },
  );
  startDailyRollups(engine, intFromEnv("HALVON_ROLLUP_FIRST_CHECK_MS", 60_000));

  emitter.emit("sidecarStarted", {
    appInstanceId: emitter.appInstanceId,
    sidecarPid: process.pid,
    appBundleId: APP_BUNDLE_ID,
  });
  engine.start();
  emitter.log("info", "engine.started", `Halvon engine started (node ${process.version}, pid ${process.pid})`);

  const splitter = new LineSplitter((line) => {
    const msg = parseInbound(line);
    if (msg === null) return;
    if (msg.kind === "invalid") {
      const shown = line.length > 200 ? `${line.slice(0, 200)}…` : line;
      emitter.log(
        "warn",
        "engine.protocol.malformed_line",
        `Skipped a malformed request line (${msg.reason}): ${shown}`,
      );
      return;
    }
    if (msg.kind === "cuaResult") engine.handleCuaResult(msg.requestId, msg.result);
    else engine.handle(msg.method, msg.params);
  });

  let stopping = false;
  const stop = (code: number) => {
    if (stopping) return;
    stopping = true;
    void engine.shutdown().finally(() => {
      // Nothing the engine started outlives it: what the polite stops did not end goes now.
      killAllOwned();
      emitter.close();
      process.exit(code);
    });
  };

  process.stdin.on("data", (chunk: Buffer) => splitter.push(chunk));
  // The program closes our standard input when it goes away; that is our signal to end.
  process.stdin.on("end", () => {
    splitter.end();
    stop(0);
  });
  process.stdin.on("error", () => stop(0));
  process.on("SIGTERM", () => stop(0));
  process.on("SIGINT", () => stop(0));
  // A closed standard output means nobody listens any more.
  process.stdout.on("error", () => stop(0));
  process.on("uncaughtException", (err) => {
    process.stderr.write(`[engine] uncaught: ${err.stack ?? String(err)}\n`);
    emitter.log("error", "engine.uncaught", `Unexpected engine error: ${err.message}`);
  });
  process.on("unhandledRejection", (reason) => {
    process.stderr.write(`[engine] unhandled rejection: ${String((reason as Error)?.stack ?? reason)}\n`);
  });
}

// The same file runs the engine's search and journal compaction workers; such a thread does
// its job and nothing else.
if (!runAsSearchWorker() && !runAsCompactionWorker()) main();
