import type { ChangeInput } from "../changes/changeLog";
import type { QuestionInput } from "../protocol/generated/events";
import type { Session } from "../sessions/types";

export interface ToolOutcome {
  output: string;
  isError: boolean;
  metadata?: Record<string, unknown>;
  image?: string;
}

export type { QuestionInput };

/** What a tool may use of the engine while it runs. */
export interface ToolContext {
  session: Session;
  workDir: string | null;
  /** The program's own home folder, whose files a tool changes only when asked each time. */
  appHome: string;
  /**
   * The real path of the one file in the program's own home that the user was asked about, and
   * allowed, for this call; null when no such question was put. Any other file there is refused.
   */
  appHomeFileAllowed: string | null;
  turnId: string;
  toolCallId: string;
  signal: AbortSignal;
  /** Longest a tool's off-loop work (a search) may run before it is stopped. */
  timeLimitMs: number;
  recordChange(change: ChangeInput): void;
  askQuestions(questions: QuestionInput[]): Promise<{ answerText: string; answers: unknown }>;
  proposePlan(plan: string, steps: string[]): Promise<{ approved: boolean; editedPlan: string | null }>;
  cuaAction(action: string, params: Record<string, unknown>): Promise<unknown>;
  status(message: string): void;
  /** Starts a shell command beside the conversation, when the engine keeps background tasks. */
  startBackground?(command: string, cwd: string): ToolOutcome;
}

/**
 * What a call may do regardless of earlier answers: `ask` (the real path of the file concerned)
 * asks the user about this one call even when the tool was allowed "always", for the session or
 * by the bypass mode; a refusal ends the call unasked.
 */
export type ToolGuard = { ask: string } | { refused: string } | null;

export interface ToolDef {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
  /** Added to the model's instructions for any turn that offers this tool (once per distinct text). */
  instructions?: string;
  /** Changes files, runs programs or drives the desktop: asks the user first. */
  needsPermission: boolean;
  describe(args: Record<string, unknown>): string;
  /** Asks the user in the tool's own way instead of the generic permission request. */
  approve?(
    args: Record<string, unknown>,
    ctx: { sessionId: string; toolName: string; signal: AbortSignal },
  ): Promise<"allow" | "deny">;
  /** Looks at a call's arguments before anything is asked; none means the usual question. */
  guard?(args: Record<string, unknown>, where: { workDir: string | null; appHome: string }): ToolGuard;
  run(args: Record<string, unknown>, ctx: ToolContext): Promise<ToolOutcome>;
}

export function fail(output: string, metadata?: Record<string, unknown>): ToolOutcome {
  return { output, isError: true, ...(metadata ? { metadata } : {}) };
}

export function ok(output: string, metadata?: Record<string, unknown>): ToolOutcome {
  return { output, isError: false, ...(metadata ? { metadata } : {}) };
}

export function requireWorkDir(ctx: ToolContext): string {
  if (!ctx.workDir) throw new Error("No work directory is set for this session; choose a folder first");
  return ctx.workDir;
}
