import type { EngineServices } from "../agent/services";
import type { Turn } from "../agent/turn";
import type { BackgroundTasks } from "../background/backgroundTasks";
import type { JobScheduler } from "../jobs/jobs";
import type { McpManager } from "../mcp/mcpManager";
import type { MemoryStore } from "../memory/memoryStore";
import type { RollupStore } from "../rollups/rollupStore";
import type { RuntimeManager } from "../runtime/runtimeManager";
import type { Worktrees } from "../worktrees/worktrees";
import type { Params } from "../util/params";

/**
 * The engine as a request handler sees it. Handlers are given this from below instead of the
 * engine itself, so that no handler depends on the module that dispatches to it; an area whose
 * handlers need less names its part with `Pick`.
 */
export interface HandlerContext extends EngineServices {
  /** The running turn of each session; a session has at most one. */
  readonly turns: Map<string, Turn>;
  /** The work folder of sessions that have none (not of Chat sessions). */
  defaultWorkDir: string | null;
  readonly memory: MemoryStore;
  readonly rollups: RollupStore;
  readonly runtime: RuntimeManager;
  readonly mcp: McpManager;
  readonly jobs: JobScheduler;
  readonly worktrees: Worktrees;
  readonly background: BackgroundTasks;
  /** Drops what the session was allowed for its own lifetime. */
  forgetSession(sessionId: string): void;
}

export type Handler<Context = HandlerContext> = (context: Context, params: Params) => void | Promise<void>;
