import type { ConfigStore } from "../config/configStore";
import type { CuaBridge } from "../cua/cuaBridge";
import type { ModelLimits } from "../model/modelClient";
import type { Emitter } from "../protocol/emitter";
import type { SessionStore } from "../sessions/sessionStore";
import type { Session } from "../sessions/types";
import type { ToolDef, ToolOutcome } from "../tools/types";
import type { Interactions } from "./interactions";

export interface EngineSettings {
  maxIterations: number;
  idleTimeoutMs: number;
  maxRetries: number;
  retryBaseMs: number;
  contextWindow: number;
  /** How often an answer that is still streaming is saved, in milliseconds. */
  partialSaveMs: number;
  /** Time limit of a tool's off-loop work, in milliseconds. */
  toolTimeLimitMs: number;
  /** Size from which a session's journal is compacted (when it is also twice what it holds). */
  sessionCompactMinBytes?: number;
  /** The most the engine reads of a model's answer (the defaults when not given). */
  modelLimits?: ModelLimits;
}

/** What a turn needs of the engine around it. */
export interface EngineServices {
  emitter: Emitter;
  config: ConfigStore;
  sessions: SessionStore;
  interactions: Interactions;
  cua: CuaBridge;
  settings: EngineSettings;
  appHome: string;
  /** Queues what changed in the session for the disk; `durable` also flushes it (default true). */
  saveSession(session: Session, durable?: boolean): boolean;
  sessionAllows(sessionId: string, tool: string): boolean;
  allowForSession(sessionId: string, tool: string): void;
  /** Tools beyond the built-in ones (MCP servers, sub-agents) offered to a turn of this session. */
  extraTools?(session: Session): ToolDef[];
  startBackground?(sessionId: string, command: string, cwd: string): ToolOutcome;
  /** What the model should remember about the user for a message; empty when nothing. */
  memoryContext?(query: string): Promise<string>;
}

export function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const t = setTimeout(done, ms);
    function done() {
      clearTimeout(t);
      signal.removeEventListener("abort", done);
      resolve();
    }
    signal.addEventListener("abort", done, { once: true });
  });
}
