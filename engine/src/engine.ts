import { ConfigStore, type EngineEnv } from "./config/configStore";
import { CuaBridge } from "./cua/cuaBridge";
import { Interactions } from "./agent/interactions";
import type { EngineSettings } from "./agent/services";
import type { Turn } from "./agent/turn";
import type { Emitter } from "./protocol/emitter";
import { SessionStore } from "./sessions/sessionStore";
import type { Session } from "./sessions/types";
import { errorText, type Params } from "./util/params";
import { HANDLERS } from "./handlers";
import type { HandlerContext } from "./handlers/context";
import { handlerOf } from "./handlers/table";
import { RequestError, type MethodErrorCode } from "./util/requestError";
import { setPidNamespaceChoice } from "./util/ownedProcesses";
import { BackgroundTasks } from "./background/backgroundTasks";
import { bashOutputTool, startInBackground } from "./background/backgroundTools";
import { JobScheduler } from "./jobs/jobs";
import { McpManager } from "./mcp/mcpManager";
import type { ToolDef, ToolOutcome } from "./tools/types";
import { Worktrees } from "./worktrees/worktrees";
import { subAgentTool } from "./subagents/subAgentTool";
import { reportJobRun, startJobRun } from "./handlers/conversation";
import { MemoryStore } from "./memory/memoryStore";
import { RollupStore } from "./rollups/rollupStore";
import { RuntimeManager } from "./runtime/runtimeManager";

export class Engine implements HandlerContext {
  readonly config: ConfigStore;
  readonly sessions: SessionStore;
  readonly interactions = new Interactions();
  readonly cua: CuaBridge;
  readonly memory: MemoryStore;
  readonly rollups: RollupStore;
  readonly runtime: RuntimeManager;
  readonly turns = new Map<string, Turn>();
  defaultWorkDir: string | null = null;
  readonly appHome: string;
  private readonly sessionAllowed = new Map<string, Set<string>>();
  readonly mcp: McpManager;
  readonly jobs: JobScheduler;
  readonly worktrees: Worktrees;
  readonly background: BackgroundTasks;
  private readonly unsaved = new Set<string>();

  constructor(
    readonly emitter: Emitter,
    env: EngineEnv,
    readonly settings: EngineSettings,
  ) {
    this.config = new ConfigStore(
      env,
      (err) =>
        this.emitter.log(
          "error",
          "engine.config.persist_failed",
          `Engine settings could not be saved or read: ${errorText(err)}`,
        ),
      (sources, summary) => this.emitter.log("info", "engine.config.endpoint_source", summary, { data: sources }),
    );
    // The user's choice alone puts the programs the engine starts in a PID namespace; read at each
    // start, so that a change applies to the next program.
    setPidNamespaceChoice(() => this.config.getBoolean("commandsInPidNamespace", false));
    // The MCP servers are set up below; until then only the engine's own secrets are held.
    this.emitter.setSecretSource(() => [...this.config.heldSecrets(), ...(this.mcp?.heldSecrets() ?? [])]);
    this.appHome = env.appHome;
    this.sessions = new SessionStore(env.appHome, {
      onDamaged: (id, keptAs, err) =>
        this.emitter.log(
          "error",
          "engine.session.damaged",
          `Session ${id} could not be read and starts anew; the old file is kept as ${keptAs}: ${errorText(err)}`,
          {
            sessionId: id,
          },
        ),
      onSkipped: (id, report) =>
        this.emitter.log(
          "warn",
          "engine.session.entries_skipped",
          `Session ${id} had damaged entries that were skipped (${report.messages} messages, ${report.changes} file changes); the rest was loaded`,
          { sessionId: id, data: { ...report } },
        ),
      onWriteFailed: (id, err) => this.saveFailed(id, err),
      onWritten: (id) => this.unsaved.delete(id),
      compactMinBytes: settings.sessionCompactMinBytes,
      listSent: () => this.emitter.sent(),
    });
    this.cua = new CuaBridge((data) => this.emitter.emit("cuaAction", data));
    this.mcp = new McpManager(env.appHome, emitter);
    this.worktrees = new Worktrees(env.appHome);
    this.background = new BackgroundTasks({
      started: (task) => this.emitter.emit("backgroundTaskStarted", { sessionId: task.sessionId, task }),
      completed: (task) => this.emitter.emit("backgroundTaskCompleted", { sessionId: task.sessionId, task }),
      stopped: (task) => this.emitter.emit("backgroundTaskStopped", { sessionId: task.sessionId, task }),
      output: (task) => this.emitter.emit("backgroundTaskOutput", { sessionId: task.sessionId, task }),
    });
    this.jobs = new JobScheduler(env.appHome, {
      run: (job) => startJobRun(this, job),
      busy: (sessionId) => this.turns.has(sessionId),
      onChange: (jobs) => this.emitter.emit("jobList", { jobs }),
      onRun: (job, sessionId) => reportJobRun(this, job, sessionId),
      log: (level, event, message) => this.emitter.log(level, event, message),
    });
    const damaged = (file: string, keptAs: string, err: unknown) => {
      const message = `${file} could not be read and was set aside as ${keptAs}; starting with an empty store: ${errorText(err)}`;
      this.emitter.log("error", "engine.store.damaged", message, { data: { file, keptAs } });
      this.emitter.emit("status", { message });
    };
    this.memory = new MemoryStore(env.appHome, damaged);
    this.rollups = new RollupStore(env.appHome, damaged);
    this.runtime = new RuntimeManager(env.appHome);
  }

  /** Starts what runs beside the requests: MCP server connections and the job schedule. */
  start(): void {
    this.mcp.start();
    this.jobs.start();
    void this.sessions.preloadList();
  }

  extraTools(session: Session): ToolDef[] {
    const tools: ToolDef[] = [];
    if (session.workDir !== null) tools.push(bashOutputTool(this.background));
    tools.push(...this.mcp.toolDefs());
    // Sub-agents work on files and commands; without a work folder there is nothing to hand them.
    if (session.workDir !== null) tools.push(subAgentTool(this, session, () => this.extraTools(session)));
    return tools;
  }

  startBackground(sessionId: string, command: string, cwd: string): ToolOutcome {
    return startInBackground(this.background, sessionId, command, cwd);
  }

  /** Saved memories and the personality text, for the model's instructions. */
  async memoryContext(query: string): Promise<string> {
    try {
      return await this.memory.contextFor(query);
    } catch (err) {
      this.emitter.log("warn", "engine.memory.context_failed", `Memories could not be read: ${errorText(err)}`);
      return "";
    }
  }

  /**
   * Saves a session: what changed is queued for the disk, and `durable` (the default: a
   * single change, or a turn's start and end) also flushes it. A failure is logged and shown
   * to the page (once until a save works again, since a turn saves often), and the records
   * already on disk stay as they were.
   */
  saveSession(session: Session, durable = true): boolean {
    try {
      this.sessions.save(session, durable);
      return true;
    } catch (err) {
      this.saveFailed(session.id, err);
      return false;
    }
  }

  private saveFailed(id: string, err: unknown): void {
    const message = `Session ${id} could not be saved: ${errorText(err)}`;
    this.emitter.log("error", "engine.session.save_failed", message, { sessionId: id });
    if (!this.unsaved.has(id)) {
      this.unsaved.add(id);
      this.emitter.emit("status", { sessionId: id, message, saveFailed: true });
    }
  }

  sessionAllows(sessionId: string, tool: string): boolean {
    return this.sessionAllowed.get(sessionId)?.has(tool) ?? false;
  }

  allowForSession(sessionId: string, tool: string): void {
    let set = this.sessionAllowed.get(sessionId);
    if (!set) this.sessionAllowed.set(sessionId, (set = new Set()));
    set.add(tool);
  }

  forgetSession(sessionId: string): void {
    this.sessionAllowed.delete(sessionId);
    this.background.forgetSession(sessionId);
  }

  /** Runs one request. Requests are not awaited one after another: a long script run must not hold up a stop. */
  handle(method: string, params: Params): void {
    const handler = handlerOf(HANDLERS, method);
    if (!handler) {
      this.methodError(method, "unknown_method", `Unknown method: ${method}`, {});
      return;
    }
    let result: unknown;
    try {
      result = handler(this, params);
    } catch (err) {
      this.failed(method, params, err);
      return;
    }
    if (result instanceof Promise) result.catch((err) => this.failed(method, params, err));
  }

  private failed(method: string, params: Params, err: unknown): void {
    const known = err instanceof RequestError;
    const details = known ? err.details : {};
    if (!known) {
      process.stderr.write(`[engine] ${method} failed: ${(err as Error)?.stack ?? String(err)}\n`);
    }
    const sessionId = typeof params.sessionId === "string" ? params.sessionId : undefined;
    const code = known ? err.code : "internal";
    this.methodError(method, code, errorText(err), { ...(sessionId ? { sessionId } : {}), ...details });
  }

  /** Reports a request that failed: `code` says what kind of failure it was, `message` says it to people. */
  methodError(method: string, code: MethodErrorCode, message: string, details: Record<string, unknown>): void {
    this.emitter.log("warn", "engine.request.failed", `${method}: ${message}`, { data: { method, code, ...details } });
    this.emitter.emit("methodError", { ...details, method, code, message });
  }

  handleCuaResult(requestId: string, result: unknown): void {
    if (!this.cua.resolve(requestId, result)) {
      this.emitter.log("warn", "engine.cua.unmatched_result", `No computer-use request waits for ${requestId}`);
    }
  }

  /** Stops every running turn and waits (briefly) for them to record their end. */
  async shutdown(): Promise<void> {
    this.jobs.stop();
    this.background.stopAll();
    const running = [...this.turns.values()];
    for (const t of running) t.abort();
    await Promise.race([
      Promise.allSettled([...running.map((t) => t.done), this.mcp.shutdown()]),
      new Promise((r) => setTimeout(r, 1500)),
    ]);
    // What the turns recorded as they ended goes to disk before the process exits.
    await Promise.race([this.sessions.flush().catch(() => {}), new Promise((r) => setTimeout(r, 2000))]);
  }
}
