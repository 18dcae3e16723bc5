import { recordChange } from "../changes/changeLog";
import { ModelError, streamCompletion, UserAbort, type ModelAnswer } from "../model/modelClient";
import { estimateTokens, modelHistory, withLastMessage } from "../sessions/context";
import type { Mode, Session, SessionMessage } from "../sessions/types";
import type { EngineEventName, EngineEvents, TurnPayload } from "../protocol/emitter";
import { newId } from "../util/ids";
import { errorText } from "../util/params";
import { toolsFor } from "../tools/registry";
import type { ToolContext, ToolDef, ToolOutcome } from "../tools/types";
import type { PermissionDecision } from "./interactions";
import { sleep, type EngineServices } from "./services";
import { systemPrompt } from "./systemPrompt";
import { runToolCall } from "./toolCall";

export interface TurnInput {
  message: string;
  displayAs: string | null;
  attachments: unknown[];
  traceId: string | null;
  mode: Mode;
  /** Instructions added for this turn only (an invoked skill). */
  extraInstructions?: string | null;
}

type Reason = "success" | "aborted" | "retry_exhausted";

// The permission prompt shows the arguments; a whole file's content is not needed for that.
const PREVIEW_CHARS = 4000;

function previewArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) {
    out[k] =
      typeof v === "string" && v.length > PREVIEW_CHARS
        ? `${v.slice(0, PREVIEW_CHARS)}… [${v.length - PREVIEW_CHARS} more characters]`
        : v;
  }
  return out;
}

/** One user message and everything the agent does for it, until it answers or is stopped. */
export class Turn {
  readonly turnId = newId("turn");
  readonly controller = new AbortController();
  readonly done: Promise<void>;
  private readonly steers: string[] = [];
  private forceAnswerRequested = false;
  private stoppedByUser = false;
  private planApproved = false;
  private promptTokens = 0;
  private completionTokens = 0;
  private iterations = 0;
  private estimatedTokens = 0;
  // The answer being streamed is saved now and then, so that a kill loses at most a few seconds.
  private partialTimer: NodeJS.Timeout | null = null;
  private partialDirty = false;

  constructor(
    private readonly svc: EngineServices,
    readonly session: Session,
    private readonly input: TurnInput,
  ) {
    this.done = this.run();
  }

  get sessionId(): string {
    return this.session.id;
  }

  steer(text: string): void {
    this.steers.push(text);
  }

  forceAnswer(): void {
    this.forceAnswerRequested = true;
  }

  /** Stops the turn; `byUser` when the user asked for it (not a shutdown or a deletion). */
  abort(byUser = false): void {
    if (byUser) this.stoppedByUser = true;
    this.controller.abort();
  }

  /** Emits an event of this turn: the session and the turn are added to what `data` holds. */
  private emit<E extends EngineEventName>(event: E, data: TurnPayload<E>): void {
    this.svc.emitter.emit(event, { sessionId: this.session.id, turnId: this.turnId, ...data } as EngineEvents[E]);
  }

  /** Mid-turn saves are written at once but flushed to disk only at the turn's start and end. */
  private save(durable = false): void {
    this.svc.saveSession(this.session, durable);
  }

  private async run(): Promise<void> {
    const signal = this.controller.signal;
    const user: SessionMessage = {
      id: newId("msg"),
      role: "user",
      content: this.input.message,
      timestamp: Date.now(),
      turnId: this.turnId,
    };
    if (this.input.displayAs) user.displayAs = this.input.displayAs;
    if (this.input.attachments.length) user.attachments = this.input.attachments;
    this.session.messages.push(user);
    this.session.mode = this.input.mode;
    this.save(true);
    const startedAt = Date.now();
    this.svc.emitter.log("info", "engine.turn.started", `Turn ${this.turnId} started`, {
      sessionId: this.session.id,
      traceId: this.input.traceId,
      mode: this.session.mode,
      workspace: this.session.workDir,
    });

    let reason: Reason = "success";
    let failure: ModelError | null = null;
    let current: SessionMessage | null = null;
    try {
      for (;;) {
        if (signal.aborted) throw new UserAbort();
        this.takeSteers();
        this.iterations++;
        const withoutTools = this.forceAnswerRequested || this.iterations >= this.svc.settings.maxIterations;
        const tools = withoutTools ? [] : this.offeredTools();
        current = { id: newId("msg"), role: "assistant", content: "", timestamp: Date.now(), turnId: this.turnId };
        const answer = await this.callModel(tools, current);
        this.stopPartialSaves();
        current.content = answer.content;
        delete current.interrupted;
        if (answer.thinking) current.thinking = answer.thinking;
        else delete current.thinking;
        if (answer.toolCalls.length) {
          current.toolCalls = answer.toolCalls.map((c) => ({
            id: c.id,
            name: c.name,
            args: {},
            status: "running" as const,
          }));
        }
        if (!this.session.messages.includes(current)) this.session.messages.push(current);
        this.save();
        if (!answer.toolCalls.length) {
          // A message steered in while the answer streamed still gets its own answer.
          if (this.steers.length) continue;
          break;
        }
        for (const call of answer.toolCalls) {
          await runToolCall(this, call, current, tools);
          this.save();
        }
        current = null;
        // A model that still calls tools when none were offered would otherwise loop forever.
        if (withoutTools) break;
      }
    } catch (err) {
      if (err instanceof UserAbort || signal.aborted) {
        reason = "aborted";
      } else {
        const raw =
          err instanceof ModelError
            ? err
            : new ModelError(`Internal engine error: ${errorText(err)}`, "engine_error", false);
        // A model API may echo the key back in its error text; that text is shown and saved.
        failure = new ModelError(
          this.svc.emitter.redact(raw.message),
          raw.errorCode,
          raw.retryable,
          raw.statusCode,
          raw.retryAfterMs,
        );
        reason = "retry_exhausted";
        this.svc.emitter.log("error", "engine.turn.failed", failure.message, {
          sessionId: this.session.id,
          traceId: this.input.traceId,
        });
      }
      this.stopPartialSaves();
      if (current && !current.thinking) delete current.thinking;
      if (current && !this.session.messages.includes(current) && (current.content || current.thinking)) {
        this.session.messages.push(current);
      }
      if (current && !current.content && !current.thinking && !current.toolCalls?.length) {
        const at = this.session.messages.indexOf(current);
        if (at >= 0) this.session.messages.splice(at, 1);
      }
      if (failure) {
        // What the page showed for the failure is kept with the answer, so a reload shows it too.
        const streamed = current && this.session.messages.includes(current) ? current : null;
        if (streamed) {
          streamed.error = failure.message;
          delete streamed.interrupted;
        } else {
          this.session.messages.push({
            id: newId("msg"),
            role: "assistant",
            content: "",
            timestamp: Date.now(),
            turnId: this.turnId,
            error: failure.message,
          });
        }
      }
      // Steered messages the page already shows stay in the history even without an answer.
      this.takeSteers();
      for (const m of this.session.messages) {
        for (const c of m.toolCalls ?? []) if (c.status === "running") c.status = "stopped";
      }
      // Kept with the history, so that a cut-off answer still says so after a restart.
      const last = this.session.messages.at(-1);
      if (reason === "aborted" && this.stoppedByUser && last) last.stoppedByUser = true;
    }
    this.finish(reason, failure);
    this.svc.emitter.log("info", "engine.turn.completed", `Turn ${this.turnId} ended: ${reason}`, {
      sessionId: this.session.id,
      traceId: this.input.traceId,
      data: { reason, iterations: this.iterations, durationMs: Date.now() - startedAt },
    });
  }

  private finish(reason: Reason, failure: ModelError | null): void {
    if (!this.session.title.trim()) {
      const firstUser = this.session.messages.find((m) => m.role === "user");
      const title = (firstUser?.displayAs || firstUser?.content || "").replace(/\s+/g, " ").trim().slice(0, 40);
      if (title) {
        this.session.title = title;
        this.emit("sessionTitle", { title });
      }
    }
    this.save(true);
    const usage = {
      estimatedTokens: this.estimatedTokens,
      contextWindow: this.svc.settings.contextWindow,
      iterations: this.iterations,
      promptTokens: this.promptTokens,
      completionTokens: this.completionTokens,
      totalTokens: this.promptTokens + this.completionTokens,
    };
    const base = { traceId: this.input.traceId, taskId: this.turnId, usage };
    if (failure) {
      const statusCode = failure.statusCode === null ? "" : String(failure.statusCode);
      this.emit("error", {
        traceId: this.input.traceId,
        message: failure.message,
        statusCode,
        errorCode: failure.errorCode,
      });
      this.emit("complete", {
        ...base,
        reason,
        statusCode,
        errorCode: failure.errorCode,
        errorMessage: failure.message,
      });
      return;
    }
    this.emit("complete", { ...base, reason });
    if (reason === "aborted") {
      this.svc.emitter.emit("abortSettled", {
        sessionId: this.session.id,
        confirmed: true,
        stoppedAgentIds: [],
        unresolvedAgentIds: [],
      });
    }
  }

  private takeSteers(): void {
    while (this.steers.length) {
      const text = this.steers.shift()!;
      this.session.messages.push({
        id: newId("msg"),
        role: "user",
        content: text,
        timestamp: Date.now(),
        turnId: this.turnId,
      });
    }
  }

  private offeredTools(): ToolDef[] {
    return [
      ...toolsFor({
        hasWorkDir: this.session.workDir !== null,
        planningMode: this.session.planningMode && !this.planApproved,
        computerUse: this.computerUseEnabled(),
      }),
      ...(this.svc.extraTools?.(this.session) ?? []),
    ];
  }

  private lastUserText(): string {
    for (let i = this.session.messages.length - 1; i >= 0; i--) {
      const m = this.session.messages[i];
      if (m.role === "user") return m.content;
    }
    return "";
  }

  private computerUseEnabled(): boolean {
    return this.session.mode === "cua" || this.svc.config.getBoolean("allowComputerUse", false);
  }

  private async callModel(tools: ToolDef[], partial: SessionMessage): Promise<ModelAnswer> {
    const signal = this.controller.signal;
    const { settings } = this.svc;
    const system = systemPrompt({
      mode: this.session.mode,
      workDir: this.session.workDir,
      planningMode: this.session.planningMode,
      planApproved: this.planApproved,
      computerUse: this.computerUseEnabled(),
      language: this.svc.config.getString("language"),
      memory: (await this.svc.memoryContext?.(this.lastUserText())) ?? "",
    });
    const toolNotes = [...new Set(tools.flatMap((t) => (t.instructions ? [t.instructions] : [])))];
    const withTools = toolNotes.length ? `${system}\n\n${toolNotes.join("\n\n")}` : system;
    const instructions = this.input.extraInstructions ? `${withTools}\n\n${this.input.extraInstructions}` : withTools;
    let history = modelHistory(instructions, this.session.messages, this.svc.appHome);
    if (this.forceAnswerRequested) {
      history = withLastMessage(history, {
        role: "user",
        content: "Stop using tools now and give your best answer with what you have.",
      });
    }
    const { messages, bytes: messagesBytes } = history;
    const openAiTools = tools.map((t) => ({
      type: "function" as const,
      function: { name: t.name, description: t.description, parameters: t.parameters },
    }));
    for (let attempt = 0; ; attempt++) {
      let emitted = false;
      partial.content = "";
      partial.thinking = "";
      this.emit("streamAttemptStart", {});
      try {
        const answer = await streamCompletion(
          this.svc.config.endpoint(),
          {
            messages,
            messagesBytes,
            tools: openAiTools,
            signal,
            idleTimeoutMs: settings.idleTimeoutMs,
            limits: settings.modelLimits,
          },
          {
            onToken: (text) => {
              emitted = true;
              partial.content += text;
              this.emit("token", { text });
              this.notePartial(partial);
            },
            onThinking: (text) => {
              emitted = true;
              partial.thinking += text;
              this.emit("thinking", { text });
              this.notePartial(partial);
            },
            handedOn: () => this.svc.emitter.sent(),
          },
        );
        this.noteUsage(answer, messages);
        return answer;
      } catch (err) {
        if (err instanceof UserAbort || signal.aborted) throw new UserAbort();
        const me = err as ModelError;
        if (!(me instanceof ModelError) || !me.retryable || attempt >= settings.maxRetries) throw err;
        this.emit("status", {
          message: `Model request failed, retrying (${attempt + 1}/${settings.maxRetries}): ${me.message}`,
        });
        if (emitted) this.emit("streamReset", {});
        const wait = Math.min(me.retryAfterMs ?? settings.retryBaseMs * 3 ** attempt, 30_000);
        await sleep(wait, signal);
        if (signal.aborted) throw new UserAbort();
      }
    }
  }

  /** Records that the streamed answer grew; it is saved (marked interrupted) at the next tick. */
  private notePartial(partial: SessionMessage): void {
    // Called for every token: the answer is almost always the last message already.
    const msgs = this.session.messages;
    if (msgs[msgs.length - 1] !== partial && !msgs.includes(partial)) {
      partial.interrupted = true;
      this.session.messages.push(partial);
    }
    this.partialDirty = true;
    if (this.partialTimer) return;
    this.partialTimer = setTimeout(() => {
      this.partialTimer = null;
      if (!this.partialDirty) return;
      this.partialDirty = false;
      this.save();
    }, this.svc.settings.partialSaveMs);
  }

  private stopPartialSaves(): void {
    if (this.partialTimer) clearTimeout(this.partialTimer);
    this.partialTimer = null;
    this.partialDirty = false;
  }

  private noteUsage(answer: ModelAnswer, messages: Parameters<typeof estimateTokens>[0]): void {
    if (answer.usage) {
      this.promptTokens += answer.usage.promptTokens;
      this.completionTokens += answer.usage.completionTokens;
      this.estimatedTokens = answer.usage.promptTokens + answer.usage.completionTokens;
    } else {
      this.estimatedTokens = estimateTokens(messages) + Math.ceil((answer.content.length + answer.thinking.length) / 4);
    }
    this.emit("contextUsage", {
      usage: { estimatedTokens: this.estimatedTokens, contextWindow: this.svc.settings.contextWindow },
    });
  }

  // --- used by runToolCall -------------------------------------------------------------

  get services(): EngineServices {
    return this.svc;
  }

  get traceId(): string | null {
    return this.input.traceId;
  }

  get planningBlocks(): boolean {
    return this.session.planningMode && !this.planApproved;
  }

  emitEvent<E extends EngineEventName>(event: E, data: TurnPayload<E>): void {
    this.emit(event, data);
  }

  get toolPlace(): { workDir: string | null; appHome: string } {
    return { workDir: this.session.workDir, appHome: this.svc.appHome };
  }

  async askPermission(
    tool: ToolDef,
    args: Record<string, unknown>,
    askedAbout: string | null = null,
  ): Promise<PermissionDecision> {
    const { config } = this.svc;
    const always = askedAbout !== null;
    if (!always) {
      if (config.getString("permissionMode", "ask") === "bypass") return "allow";
      if (tool.name === "ComputerUse" && this.session.mode === "cua") return "allow";
      if (tool.approve)
        return tool.approve(args, { sessionId: this.session.id, toolName: tool.name, signal: this.controller.signal });
      if (config.alwaysAllowedTools().includes(tool.name) || this.svc.sessionAllows(this.session.id, tool.name))
        return "allow";
    }
    const decision = await this.svc.interactions.open<PermissionDecision>(
      "permission",
      this.session.id,
      this.controller.signal,
      (id) =>
        this.emit("permissionRequest", {
          id,
          toolName: tool.name,
          description: always
            ? `${tool.describe(args)} (${askedAbout}, in the program's own folder ${this.svc.appHome}: asked every time)`
            : tool.describe(args),
          args: previewArgs(args),
          traceId: this.input.traceId,
          createdAt: Date.now(),
          // The page offers no "Always" for such a question.
          ...(always ? { oneTime: true } : {}),
        }),
    );
    // A question asked every time allows this one call, whatever the answer claims to reach.
    if (always) return decision === "deny" ? "deny" : "allow";
    if (decision === "always") config.allowToolAlways(tool.name);
    if (decision === "allow_session") this.svc.allowForSession(this.session.id, tool.name);
    return decision;
  }

  toolContext(toolCallId: string, appHomeFileAllowed: string | null = null): ToolContext {
    const signal = this.controller.signal;
    return {
      session: this.session,
      workDir: this.session.workDir,
      appHome: this.svc.appHome,
      appHomeFileAllowed,
      turnId: this.turnId,
      toolCallId,
      signal,
      timeLimitMs: this.svc.settings.toolTimeLimitMs,
      recordChange: (change) => {
        const record = recordChange(this.session, change, toolCallId, this.turnId);
        this.save();
        this.emit("changeRecorded", { ...record });
      },
      askQuestions: (questions) =>
        this.svc.interactions.open("question", this.session.id, signal, (id) =>
          this.emit("questionRequest", { id, questions, createdAt: Date.now(), allowFreeText: true }),
        ),
      proposePlan: async (plan, steps) => {
        const answer = await this.svc.interactions.open<{ approved: boolean; editedPlan: string | null }>(
          "plan",
          this.session.id,
          signal,
          (id) => this.emit("planProposal", { id, plan, steps, taskId: this.turnId }),
        );
        this.emit("planProposal", { clear: true });
        if (answer.approved) this.planApproved = true;
        return answer;
      },
      cuaAction: (action, params) => this.svc.cua.request(action, params, signal),
      status: (message) => this.emit("status", { message }),
      ...(this.svc.startBackground
        ? {
            startBackground: (command: string, cwd: string) => this.svc.startBackground!(this.session.id, command, cwd),
          }
        : {}),
    };
  }

  recordOutcome(message: SessionMessage, callId: string, name: string, outcome: ToolOutcome, durationMs: number): void {
    if (outcome.image) {
      // Only the newest screenshot is ever sent to the model again; older ones would only
      // make every save of the session slower.
      for (const m of this.session.messages) for (const r of m.toolResults ?? []) delete r.image;
    }
    message.toolResults ??= [];
    message.toolResults.push({
      id: callId,
      name,
      output: outcome.output,
      isError: outcome.isError,
      durationMs,
      ...(outcome.metadata ? { metadata: outcome.metadata } : {}),
      ...(outcome.image ? { image: outcome.image } : {}),
    });
  }
}
