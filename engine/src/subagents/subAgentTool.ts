import type { EngineServices } from "../agent/services";
import { Turn } from "../agent/turn";
import type { Emitter, EngineEventName, EngineEvents, LogFields, LogLevel } from "../protocol/emitter";
import type { Session } from "../sessions/types";
import { fail, ok, type ToolDef } from "../tools/types";
import { newId } from "../util/ids";

export const SUB_AGENT_TOOL = "Task";
const DEFAULT_BUDGET = 15;
const MAX_BUDGET = 30;

// Questions the child asks go to the user in the parent's conversation; its own stream
// of text stays inside it, and what it does is told as progress of the sub-agent.
type AnyEvent = { [E in EngineEventName]: { event: E; data: EngineEvents[E] } }[EngineEventName];
type Progress = Omit<EngineEvents["agentProgress"], "sessionId" | "id" | "progressId" | "timestamp">;

function progressEmitter(parent: Emitter, parentSessionId: string, agentId: string): Emitter {
  const send = (data: Progress) =>
    parent.emit("agentProgress", {
      sessionId: parentSessionId,
      id: agentId,
      progressId: newId("progress"),
      timestamp: Date.now(),
      ...data,
    });
  // Everything else (redaction with the held secrets, above all) is the parent's own.
  const wrapper: Emitter = Object.create(parent);
  wrapper.emit = <E extends EngineEventName>(event: E, data: EngineEvents[E]): void => {
    const e = { event, data } as AnyEvent;
    switch (e.event) {
      case "permissionRequest":
      case "questionRequest":
      case "planProposal":
      case "changeRecorded":
        parent.emit(e.event, { ...e.data, sessionId: parentSessionId, agentId });
        break;
      case "toolCall":
        send({ kind: "tool_call", toolCallId: e.data.id, toolName: e.data.name, args: e.data.args, text: "" });
        break;
      case "toolResult": {
        const { id, name, output, isError } = e.data;
        send({ kind: "tool_result", toolCallId: id, toolName: name, output, isError });
        break;
      }
      case "status":
        if (typeof e.data.message === "string") send({ kind: "status", text: e.data.message });
        break;
    }
  };
  wrapper.log = (level: LogLevel, event: string, message: string, fields: LogFields = {}): void => {
    parent.log(level, event, message, { ...fields, sessionId: parentSessionId });
  };
  return wrapper;
}

/**
 * A tool that hands a focused piece of work to a sub-agent: a child turn with the same tools
 * (but no further sub-agents), its own budget of model calls, and the parent's work folder,
 * change log and approvals. Its last answer is the tool's result.
 */
export function subAgentTool(svc: EngineServices, parent: Session, extra: () => ToolDef[]): ToolDef {
  return {
    name: SUB_AGENT_TOOL,
    description:
      "Hand a self-contained sub-task to a sub-agent that works on it with the same tools and reports back. Give it everything it needs in the prompt: it does not see this conversation.",
    parameters: {
      type: "object",
      properties: {
        description: { type: "string", description: "A few words naming the sub-task" },
        prompt: { type: "string", description: "The full instructions for the sub-agent" },
        max_steps: {
          type: "integer",
          description: `Model calls it may make (default ${DEFAULT_BUDGET}, at most ${MAX_BUDGET})`,
        },
      },
      required: ["description", "prompt"],
    },
    needsPermission: false,
    describe: (args) => `Sub-agent: ${String(args.description ?? "")}`,
    async run(args, ctx) {
      const prompt = typeof args.prompt === "string" ? args.prompt.trim() : "";
      if (!prompt) return fail('"prompt" is required');
      const description = typeof args.description === "string" ? args.description.trim() : "Sub-agent task";
      const requested = Number(args.max_steps);
      const budget = Number.isInteger(requested) && requested > 0 ? Math.min(requested, MAX_BUDGET) : DEFAULT_BUDGET;
      const agentId = newId("agent");
      svc.emitter.emit("agentSpawned", {
        sessionId: parent.id,
        id: agentId,
        name: description,
        description,
        task: prompt,
        background: false,
        parentToolCallId: ctx.toolCallId,
      });
      const child: Session = {
        ...parent,
        id: `${parent.id}.${agentId}`,
        title: description,
        messages: [],
        // Its file changes belong to the parent's change log, so the user can review and undo them.
        changes: parent.changes,
      };
      const childSvc: EngineServices = {
        ...svc,
        emitter: progressEmitter(svc.emitter, parent.id, agentId),
        settings: { ...svc.settings, maxIterations: budget },
        saveSession: () => svc.saveSession(parent),
        sessionAllows: (_id, tool) => svc.sessionAllows(parent.id, tool),
        allowForSession: (_id, tool) => svc.allowForSession(parent.id, tool),
        extraTools: () => extra().filter((t) => t.name !== SUB_AGENT_TOOL),
        ...(svc.startBackground ? { startBackground: (_id, c, cwd) => svc.startBackground!(parent.id, c, cwd) } : {}),
        // The engine's methods live on its prototype, which the spread above does not copy.
        ...(svc.memoryContext ? { memoryContext: (query: string) => svc.memoryContext!(query) } : {}),
      };
      const turn = new Turn(childSvc, child, {
        message: prompt,
        displayAs: null,
        attachments: [],
        traceId: null,
        mode: parent.mode,
      });
      const onAbort = () => turn.abort();
      ctx.signal.addEventListener("abort", onAbort, { once: true });
      try {
        await turn.done;
      } finally {
        ctx.signal.removeEventListener("abort", onAbort);
      }
      const answer = [...child.messages].reverse().find((m) => m.role === "assistant" && m.content.trim());
      const aborted = ctx.signal.aborted;
      const result = answer?.content ?? "";
      const error = aborted ? "Agent aborted" : result ? null : "The sub-agent finished without an answer";
      svc.emitter.emit("agentComplete", {
        sessionId: parent.id,
        id: agentId,
        result,
        error,
        finalStatus: aborted ? "aborted" : error ? "failed" : "completed",
      });
      return error ? fail(error, { agentId }) : ok(result, { agentId });
    },
  };
}
