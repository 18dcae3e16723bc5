import { UserAbort, type AssembledToolCall } from "../model/modelClient";
import type { SessionMessage } from "../sessions/types";
import { errorText } from "../util/params";
import { jsonTextDepth, MAX_JSON_DEPTH } from "../util/jsonSafety";
import { PathOutsideWorkDir } from "../util/workPaths";
import type { ToolContext, ToolDef, ToolOutcome } from "../tools/types";
import type { PermissionDecision } from "./interactions";

/** What a tool call needs of the turn that runs it. */
export interface ToolCallHost {
  readonly controller: AbortController;
  readonly planningBlocks: boolean;
  emitEvent(event: string, data: Record<string, unknown>): void;
  /**
   * `askedAbout` (the real path of a file in the app home): ask even when an earlier answer or
   * the permission mode would allow it, and let the answer reach this one call only.
   */
  askPermission(tool: ToolDef, args: Record<string, unknown>, askedAbout?: string | null): Promise<PermissionDecision>;
  /** Where the turn's tools act, for a tool's guard. */
  readonly toolPlace: { workDir: string | null; appHome: string };
  /** `appHomeFileAllowed`: the file in the app home the user allowed this call to change. */
  toolContext(toolCallId: string, appHomeFileAllowed?: string | null): ToolContext;
  recordOutcome(message: SessionMessage, callId: string, name: string, outcome: ToolOutcome, durationMs: number): void;
}

class RefusedByGuard extends Error {}

function parseArgs(raw: string): Record<string, unknown> | string {
  if (raw.trim() === "") return {};
  // Refused before parsing: such a value could be neither shown, saved nor sent back.
  const depth = jsonTextDepth(raw);
  if (depth > MAX_JSON_DEPTH) {
    return `Tool arguments are nested too deeply (${depth} levels; at most ${MAX_JSON_DEPTH} are accepted). Call the tool again with flatter arguments.`;
  }
  try {
    const v = JSON.parse(raw);
    return v && typeof v === "object" && !Array.isArray(v)
      ? (v as Record<string, unknown>)
      : "Tool arguments must be a JSON object";
  } catch (err) {
    return `Tool arguments are not valid JSON: ${errorText(err)}`;
  }
}

/** Runs one tool call of the model: announce, check, ask, execute, report. */
export async function runToolCall(
  turn: ToolCallHost,
  call: AssembledToolCall,
  message: SessionMessage,
  offered: ToolDef[],
): Promise<void> {
  const parsed = parseArgs(call.arguments);
  const args = typeof parsed === "string" ? {} : parsed;
  const record = message.toolCalls?.find((c) => c.id === call.id);
  if (record) record.args = args;
  turn.emitEvent("toolCall", { id: call.id, name: call.name, args, status: "running" });
  const started = Date.now();
  let outcome: ToolOutcome;
  const tool = offered.find((t) => t.name === call.name);
  if (typeof parsed === "string") {
    outcome = { output: parsed, isError: true };
  } else if (!tool) {
    outcome = { output: `Unknown or unavailable tool: ${call.name}`, isError: true };
  } else if (tool.needsPermission && turn.planningBlocks) {
    outcome = {
      output: "Planning mode is on: call ProposePlan and wait for approval before changing anything.",
      isError: true,
    };
  } else {
    try {
      const guard = tool.guard?.(args, turn.toolPlace) ?? null;
      if (guard !== null && "refused" in guard) throw new RefusedByGuard(guard.refused);
      const askedAbout = guard !== null && "ask" in guard ? guard.ask : null;
      const decision =
        tool.needsPermission || askedAbout !== null ? await turn.askPermission(tool, args, askedAbout) : "allow";
      if (decision === "deny") {
        outcome = {
          output: `The user denied permission for ${tool.name}. Do not retry it; ask how to proceed instead.`,
          isError: true,
        };
      } else {
        turn.emitEvent("status", { message: `${tool.describe(args)}` });
        outcome = await tool.run(args, turn.toolContext(call.id, askedAbout));
      }
    } catch (err) {
      if (err instanceof UserAbort || turn.controller.signal.aborted) {
        if (record) record.status = "stopped";
        throw new UserAbort();
      }
      outcome = {
        output:
          err instanceof PathOutsideWorkDir || err instanceof RefusedByGuard
            ? err.message
            : `${call.name} failed: ${errorText(err)}`,
        isError: true,
      };
    }
  }
  if (turn.controller.signal.aborted) {
    if (record) record.status = "stopped";
    turn.recordOutcome(message, call.id, call.name, outcome, Date.now() - started);
    throw new UserAbort();
  }
  const durationMs = Date.now() - started;
  if (record) record.status = outcome.isError ? "error" : "complete";
  turn.recordOutcome(message, call.id, call.name, outcome, durationMs);
  // The page shows what the model saw: a computer-use screenshot goes out in an event of its
  // own (the result stays text, and the saved session keeps no images).
  const image = outcome.image;
  if (call.name === "ComputerUse" && image?.startsWith("data:image/") && image.length <= MAX_EVENT_SCREENSHOT) {
    turn.emitEvent("cuaScreenshot", { toolCallId: call.id, image });
  }
  turn.emitEvent("toolResult", {
    id: call.id,
    name: call.name,
    output: outcome.output,
    isError: outcome.isError,
    durationMs,
    metadata: outcome.metadata ?? {},
    streaming: false,
  });
}

const MAX_EVENT_SCREENSHOT = 4 * 1024 * 1024;
