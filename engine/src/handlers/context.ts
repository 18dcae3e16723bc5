import type { EngineServices } from "../agent/services";
import type { Turn } from "../agent/turn";
import type { BackgroundTasks } from "../background/backgroundTasks";
import type { JobScheduler } from "../jobs/jobs";
import type { McpManager } from "../mcp/mcpManager";
import type { MemoryStore } from "../memory/memoryStore";
import type { RollupStore } from "../rollups/rollupStore";
import type { RuntimeManager } from "../runtime/runtimeManager";
import type { Worktrees } from "../worktrees/worktrees";
import type { EngineMethod, MethodParams } from "../protocol/methods";
import type { Params, Unchecked } from "../util/params";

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

/**
 * The handler of method `M`. Its params are typed by the method's declaration in the schema, so
 * a handler reading a key its method does not send fails to compile; their values still come from
 * another process and are checked before use.
 */
export type Handler<M extends EngineMethod, Context = HandlerContext> = (
  context: Context,
  params: Unchecked<MethodParams<M>>,
) => void | Promise<void>;

/** Handlers by method, each typed by its own method; an area's table holds some of them. */
export type AreaHandlers<Context> = { readonly [M in EngineMethod]?: Handler<M, Context> };

/** Every method's handler: one the schema declares without a handler here fails to compile. */
export type MethodTable = { readonly [M in EngineMethod]: Handler<M> };

/**
 * A handler as the dispatch calls it, with a request's params as they came in. Every handler takes
 * them: what it reads are keys of its method, and it checks each value before use.
 */
export type DispatchedHandler = (context: HandlerContext, params: Params) => void | Promise<void>;
