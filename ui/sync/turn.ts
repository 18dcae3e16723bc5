// The end of a turn: completion, errors and user stops. The stream of a session is ended exactly
// once; while a stop settles it stays open with its usage parked.
import { appLogger, createTraceId } from "../platform/logger";
import { endTurn, markTurn } from "./analytics";
import { translate } from "../stores/texts";
import { useAgentStore } from "../stores/agents";
import { useApprovalStore } from "../stores/approvals";
import { findSession, findSessionMode, useSessionStore } from "../stores/session";
import { useToolsStore, type Todo } from "../stores/tools";
import { ZERO_USAGE, type Mode, type Usage } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { restoreSession, sendChatMessage, showTaskCompleteNotification } from "./commands";
import { isComputerUseName, isHiddenMessage } from "../stores/messages";
import { shellHelpers } from "../transport/shell";
import { syncCuaTimeline } from "./cuaSync";
import {
  failureCode,
  failureText,
  isQuotaMessage,
  isRetryableFailure,
  mergeFailureBanner,
  shownErrorText,
  upstreamFailureTitle,
} from "./turnErrors";
import { DUPLICATE_WINDOW_MS, stoppedByUser, turnState } from "./turnState";
import { trimmedText as text } from "../platform/json";

const log = appLogger.child({ component: "useSidecar" });
const REASONS = [
  "retry_exhausted",
  "aborted",
  "incomplete_todos",
  "incomplete_office_images",
  "tool_loop_circuit_breaker",
];
const BANNER_KINDS = ["incomplete_todos", "incomplete_office_images", "tool_loop_circuit_breaker"];

import type { Payload, Received } from "./routeTypes";

export function completionReason(v: unknown): string {
  const r = typeof v === "string" ? v.trim().toLowerCase() : "";
  return REASONS.includes(r) ? r : "success";
}

export function applyQuotaRule(message: string): string {
  return isQuotaMessage(message) ? translate("error.quota") : message;
}

function isDuplicate(map: Map<string, { key: string; at: number }>, sessionId: string, key: string): boolean {
  const now = Date.now();
  for (const [k, v] of map) if (now - v.at >= DUPLICATE_WINDOW_MS) map.delete(k);
  const last = map.get(sessionId);
  if (last && last.key === key) return true;
  map.set(sessionId, { key, at: now });
  return false;
}

/** A usage record from the engine, with the two numbers the page relies on made sound. */
export function normalizeUsage(raw: unknown): Usage | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const u = raw as Record<string, unknown>;
  const tokens =
    typeof u.estimatedTokens === "number" && Number.isFinite(u.estimatedTokens) && u.estimatedTokens >= 0
      ? u.estimatedTokens
      : 0;
  const window =
    typeof u.contextWindow === "number" && Number.isFinite(u.contextWindow) && u.contextWindow > 0
      ? u.contextWindow
      : 196000;
  return { ...u, estimatedTokens: tokens, contextWindow: window };
}

export function estimateUsage(sessionId: string, usage: Usage): Usage {
  if (usage.estimatedTokens !== 0) return usage;
  const msgs = useSessionStore.getState().messages[sessionId];
  if (!msgs || !msgs.length) return usage;
  let images = 0;
  const json = JSON.stringify(msgs).replace(/data:image\/[^;"]*;base64,[A-Za-z0-9+/=]+/g, () => {
    images++;
    return "<image>";
  });
  return { ...usage, estimatedTokens: Math.max(1, Math.ceil(json.length / 4) + 1600 * images) };
}

function mapTodos(sessionId: string, fn: (t: Todo) => Todo) {
  useToolsStore.getState().mapTodos(sessionId, fn);
}
const withoutActive = (t: Todo, status: Todo["status"]): Todo => {
  const { activeForm: _ignored, ...rest } = t;
  return { ...rest, status };
};
function abortInProgressTodos(sessionId: string) {
  mapTodos(sessionId, (t) => (t.status === "in_progress" ? withoutActive(t, "aborted") : t));
}

function restoreWindow(sessionId: string): void {
  if (!turnState.minimizedForCua.delete(sessionId)) return;
  const w = shellHelpers()?.window;
  if (!w) return;
  void Promise.allSettled([w.show?.(), w.unminimize?.(), w.setFocus?.()]).then((r) => {
    const ok = r.map((x) => x.status === "fulfilled");
    if (ok.some(Boolean))
      log.info("cua.window.restored", "Main window restored", {
        data: { shown: ok[0], unminimized: ok[1], focused: ok[2] },
      });
    else log.warn("cua.window.restore.noop", "Main window restore did nothing");
  });
}

/**
 * Writes step lines into the latest ComputerUse call of the stream (a running one, or a settled
 * one too when allowed), else into the stream text. False when there was nowhere to write them.
 */
function writeStepLines(sessionId: string, lines: string[], allowSettled: boolean): boolean {
  const st = useSessionStore.getState().streaming[sessionId];
  if (!lines.length) return true;
  if (!st) return false;
  const calls = [...st.toolCalls].reverse().filter((c) => isComputerUseName(c.name));
  const call = calls.find((c) => c.status === "running") ?? (allowSettled ? calls[0] : undefined);
  if (call) {
    useSessionStore.getState().addStreamToolResult(
      {
        id: call.id,
        name: call.name,
        output: lines.join("\n"),
        isError: false,
        durationMs: 0,
        timestamp: Date.now(),
      },
      sessionId,
      { appendOutput: true },
    );
  } else {
    useSessionStore.getState().appendStreamToken("\n" + lines.join("\n") + "\n", sessionId);
  }
  return true;
}

/** Writes the steps already done; the current step stays pending. */
export function flushExecutedStepLines(sessionId: string): void {
  const entry = turnState.stepProgressLines.get(sessionId);
  if (entry && writeStepLines(sessionId, entry.executed, false)) entry.executed = [];
}

/** Writes pending computer-use step lines into the stream before it ends. */
export function flushAllStepLines(sessionId: string, allowSettled = true): void {
  const entry = turnState.stepProgressLines.get(sessionId);
  if (!entry) return;
  writeStepLines(sessionId, [...entry.executed, entry.current].filter(Boolean), allowSettled);
  turnState.stepProgressLines.delete(sessionId);
}

/** The banner of a turn that ended with work left: the user can continue it. */
function incompleteBanner(reason: string, message: string, raw: string) {
  return {
    kind: reason,
    retryable: true,
    title: translate("error.incomplete.title"),
    message,
    summary: reason,
    errorCode: reason,
    raw,
  };
}

function bannerFor(reason: string, p: Received<"complete">, exhausted: boolean) {
  const errorMessage = shownErrorText(text(p.errorMessage));
  if (exhausted) {
    const statusCode = text(p.statusCode);
    const raw = errorMessage || translate("error.upstream.default");
    const code = failureCode(text(p.errorCode), statusCode, raw);
    return {
      kind: "upstream_retry_exhausted",
      retryable: isRetryableFailure(code),
      raw,
      message: applyQuotaRule(raw),
      statusCode,
      errorCode: text(p.errorCode),
      title: upstreamFailureTitle(statusCode, code),
      summary: statusCode ? "HTTP " + statusCode : undefined,
    };
  }
  if (reason === "incomplete_todos") {
    const items = (Array.isArray(p.unfinishedTodos) ? p.unfinishedTodos : [])
      .map((t) => (t && typeof t === "object" ? (t as Payload) : {}))
      .filter((t) => text(t.content))
      .map((t) => (text(t.status) ? `${text(t.status)}: ${text(t.content)}` : text(t.content)));
    const sep = useUIStore.getState().language === "zh" ? "；" : "; ";
    const message = items.length
      ? translate("error.incomplete.todos", { count: items.length, items: items.slice(0, 5).join(sep) })
      : errorMessage || translate("error.incomplete.todosGeneric");
    return incompleteBanner(reason, message, errorMessage || message);
  }
  if (reason === "incomplete_office_images") {
    const o = (p.officeImagePagination ?? {}) as Payload;
    const [total, start, end] = [o.totalImages, o.start, o.end].map((v) =>
      typeof v === "number" && Number.isFinite(v) ? v : NaN,
    );
    const range =
      Number.isFinite(total) && Number.isFinite(start) && Number.isFinite(end) && total > 0
        ? `${Math.max(1, Math.floor(start) + 1)}-${Math.max(Math.floor(end), Math.floor(start) + 1)}/${Math.floor(total)}`
        : "";
    const message =
      errorMessage ||
      (range ? translate("error.incomplete.images", { range }) : translate("error.incomplete.imagesGeneric"));
    return incompleteBanner(reason, message, message);
  }
  const message = errorMessage || translate("error.loop.message");
  return {
    kind: reason,
    retryable: true,
    title: translate("error.loop.title"),
    message,
    summary: reason,
    errorCode: text(p.errorCode) || reason,
    raw: message,
  };
}

async function maybeNotify(
  mode: Mode | null,
  sessionId: string,
  p: Received<"complete">,
  reason: string,
): Promise<void> {
  const traceId = text(p.traceId);
  const taskId = text(p.taskId);
  if (!traceId && !taskId) return;
  const key = [mode ?? "unknown", traceId || "trace:none", taskId || "task:none", reason].join("|");
  if (isDuplicate(turnState.lastNotificationKey, sessionId, key)) {
    log.warn("task.notification.duplicate_suppressed", "Duplicate notification suppressed", {
      data: { traceId, taskId, mode, reason },
    });
    return;
  }
  let windowFocused: boolean | null = null;
  try {
    const f = await shellHelpers()?.window?.isFocused?.();
    windowFocused = typeof f === "boolean" ? f : null;
  } catch {
    log.debug("task.notification.window_focus_unavailable", "Window focus is unknown");
  }
  const inUse = document.visibilityState === "visible" && (document.hasFocus() || windowFocused === true);
  if (inUse) {
    log.info("task.notification.focus_suppressed", "Window in use; no notification");
    return;
  }
  log.info("task.notification.triggered", "Task finished in the background");
  try {
    await showTaskCompleteNotification(translate("task.notification.title"), translate("task.notification.body"));
  } catch {
    log.warn("task.notification.failed", "Task-complete notification failed");
  }
}

export function handleComplete(sessionId: string, p: Received<"complete">): void {
  const traceId = text(p.traceId);
  const taskId = text(p.taskId);
  const usageIn = normalizeUsage(p.usage);
  const iterations = typeof usageIn?.iterations === "number" ? usageIn.iterations : null;
  const reason = completionReason(p.reason);
  const key = [traceId || "trace:none", taskId || "task:none", reason, "iter:" + (iterations ?? "none")].join("|");
  if (isDuplicate(turnState.lastCompletionKey, sessionId, key)) {
    log.warn("sidecar.complete.duplicate_suppressed", "Duplicate completion suppressed", {
      data: { traceId, taskId, reason, iterations },
    });
    return;
  }
  const wasFailed = turnState.failedTurnSessions.delete(sessionId);
  if (reason === "aborted" || reason === "user_aborted") markTurn(sessionId, "user_aborted");
  else if (wasFailed || reason === "error") markTurn(sessionId, "error");
  endTurn(sessionId);
  const store = useSessionStore.getState();
  if (text(p.turnId)) store.setStreamTurnId(text(p.turnId), sessionId);
  const stream = useSessionStore.getState().streaming[sessionId];
  const hadStream = !!stream;
  const hadChanges = !!stream && stream.changes.length > 0;
  restoreWindow(sessionId);
  const effective = wasFailed && reason === "success" ? "retry_exhausted" : reason;
  const mode = findSessionMode(sessionId) ?? useUIStore.getState().activeMode;
  const stopped = stoppedByUser(sessionId, reason);
  const exhausted = effective === "retry_exhausted" && !stopped;
  const usage = estimateUsage(sessionId, usageIn ?? ZERO_USAGE);
  flushAllStepLines(sessionId);
  if (useAgentStore.getState().stopState[sessionId] === "stopping") {
    turnState.pendingAbortFinalize.set(sessionId, usage);
    armSettleTimeout(sessionId);
  } else {
    useSessionStore.getState().finalizeStream(usage, sessionId);
    turnState.pendingAbortFinalize.delete(sessionId);
    if (mode === "cua") void syncCuaTimeline(sessionId);
  }
  const tools = useToolsStore.getState();
  const current = tools.mergeWorktreeError[sessionId];
  if (
    current &&
    ((current.kind === "upstream_retry_exhausted" && effective !== "retry_exhausted") ||
      (BANNER_KINDS.includes(current.kind) && current.kind !== reason))
  ) {
    tools.setTurnError(sessionId, null);
  }
  let bannerSet = false;
  if (exhausted || BANNER_KINDS.includes(reason)) {
    tools.setTurnError(sessionId, bannerFor(reason, p, exhausted));
    bannerSet = true;
  } else if (stopped && current?.kind === "upstream_retry_exhausted") tools.setTurnError(sessionId, null);
  tools.setContextUsage(sessionId, usage);
  tools.setCuaProgress(null);
  tools.clearWaitIntervention(sessionId);
  tools.clearPlanProposals(sessionId);
  useUIStore.getState().setCompacting(false, sessionId);
  if (hadChanges)
    window.dispatchEvent(
      new CustomEvent("halvon:file-tree-dirty", { detail: { sessionId, reason: "stream-complete", at: Date.now() } }),
    );
  if (effective === "success" && hadStream && !bannerSet) void maybeNotify(mode, sessionId, p, effective);
  const todos = useToolsStore.getState().todos[sessionId] ?? [];
  if (todos.some((t) => t.status === "in_progress")) {
    if (stopped || reason === "aborted") abortInProgressTodos(sessionId);
    else if (exhausted) mapTodos(sessionId, (t) => (t.status === "in_progress" ? { ...t, status: "pending" } : t));
    else if (reason === "success")
      mapTodos(sessionId, (t) => (t.status === "in_progress" ? withoutActive(t, "completed") : t));
  }
}

const CONNECTION_RESET = ["econnreset", "socket hang up", "connection reset", "连接被重置"];

/**
 * A turn that ended while its stop was pending normally settles with "sidecar:abortSettled". Should
 * that never come (the turn finished as the stop arrived), the page would show "Stopping…" for
 * good; after a grace period the parked stream is settled here instead.
 */
export const SETTLE_GRACE_MS = 15000;
const settleTimers = new Map<string, ReturnType<typeof setTimeout>>();
function armSettleTimeout(sessionId: string): void {
  clearTimeout(settleTimers.get(sessionId));
  settleTimers.set(
    sessionId,
    setTimeout(() => {
      settleTimers.delete(sessionId);
      if (
        !turnState.pendingAbortFinalize.has(sessionId) ||
        useAgentStore.getState().stopState[sessionId] !== "stopping"
      )
        return;
      log.warn("agent.abort_settled.timeout", "No stop settlement from the engine; settling locally", { sessionId });
      handleAbortSettled(sessionId, { sessionId, confirmed: true, stoppedAgentIds: [], unresolvedAgentIds: [] });
    }, SETTLE_GRACE_MS),
  );
}

export function handleError(sessionId: string | null, p: Partial<Received<"error">>): void {
  const message = shownErrorText(typeof p.message === "string" ? p.message : "");
  log.error("sidecar.event.error", message || "Engine error", { sessionId: sessionId ?? undefined, data: { message } });
  const tools = useToolsStore.getState();
  if (sessionId) {
    markTurn(sessionId, "error");
    useUIStore.getState().setCompacting(false, sessionId);
    restoreWindow(sessionId);
    flushAllStepLines(sessionId);
  }
  tools.setCuaProgress(null);
  tools.clearWaitIntervention(sessionId ?? undefined);
  const stopped = sessionId ? stoppedByUser(sessionId) : false;
  if (sessionId && stopped) turnState.failedTurnSessions.delete(sessionId);
  tools.clearPlanProposals(sessionId ?? undefined);
  if (sessionId && stopped && tools.mergeWorktreeError[sessionId]?.kind === "upstream_retry_exhausted")
    tools.setTurnError(sessionId, null);
  if (sessionId && !stopped) {
    const merge = mergeFailureBanner(message);
    if (merge) tools.setTurnError(sessionId, merge);
  }
  const streams = useSessionStore.getState().streaming;
  const target = sessionId ? (streams[sessionId] ? sessionId : null) : (Object.keys(streams)[0] ?? null);
  if (target) {
    restoreWindow(target);
    const targetStopped = stoppedByUser(target);
    if (targetStopped) {
      turnState.failedTurnSessions.delete(target);
      if (!turnState.pendingAbortFinalize.has(target)) turnState.pendingAbortFinalize.set(target, ZERO_USAGE);
      return;
    }
    turnState.failedTurnSessions.add(target);
    const lower = message.toLowerCase();
    if (CONNECTION_RESET.some((m) => lower.includes(m))) {
      log.info("sidecar.event.error.inline_suppressed", "Connection reset; no inline error text");
    } else {
      const code = failureCode(text(p.errorCode), text(p.statusCode), message);
      const plain = failureText(code, message);
      useSessionStore.getState().appendStreamToken(`\n\n**${translate("error.label")}** ${plain}`, target);
    }
    useSessionStore.getState().finalizeStream(ZERO_USAGE, target);
    turnState.pendingAbortFinalize.delete(target);
    return;
  }
  if (sessionId && !stopped) turnState.failedTurnSessions.add(sessionId);
}

export function handleAbortRequested(sessionId: string, p: Received<"abortRequested">): void {
  const running = Array.isArray(p.runningAgentIds)
    ? p.runningAgentIds.filter((x): x is string => typeof x === "string")
    : [];
  turnState.stopRequested.set(sessionId, true);
  markTurn(sessionId, "user_aborted");
  abortInProgressTodos(sessionId);
  useApprovalStore.getState().clearQuestionsForSession(sessionId);
  useSessionStore.getState().stopRunningToolCalls(sessionId, { excludeNames: ["computeruse"] });
  useAgentStore.getState().applyAbortRequested(sessionId, running);
}

function markComputerUseStopped(sessionId: string): void {
  const stopText = translate("tool.computerUse.stopped");
  const store = useSessionStore.getState();
  const st = store.streaming[sessionId];
  if (!st) return;
  for (const c of st.toolCalls) {
    if (c.name !== "ComputerUse" || c.status !== "running") continue;
    const old = st.toolResults.find((r) => r.id === c.id);
    if (old?.isError) continue;
    const prev = old?.output ?? "";
    const output = !prev ? stopText : prev.includes(stopText) ? prev : prev + "\n" + stopText;
    store.updateStreamToolCall(c.id, { status: "error" }, sessionId);
    store.addStreamToolResult(
      { id: c.id, name: c.name, output, isError: true, durationMs: 0, timestamp: Date.now(), metadata: old?.metadata },
      sessionId,
    );
  }
}

export function handleAbortSettled(sessionId: string, p: Received<"abortSettled">): void {
  if (p.confirmed !== true) {
    log.warn("agent.abort_settled.unconfirmed", "Stop not confirmed by the engine", { sessionId, data: p });
    return;
  }
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const stoppedAgents = list(p.stoppedAgentIds);
  const unresolved = list(p.unresolvedAgentIds);
  const hadStream = !!useSessionStore.getState().streaming[sessionId];
  const hadPending = turnState.pendingAbortFinalize.has(sessionId);
  const hadRequest = turnState.stopRequested.has(sessionId);
  useAgentStore.getState().applyAbortSettled(sessionId, stoppedAgents, unresolved);
  useApprovalStore.getState().clearQuestionsForSession(sessionId);
  flushAllStepLines(sessionId);
  markComputerUseStopped(sessionId);
  useSessionStore.getState().stopRunningToolCalls(sessionId);
  abortInProgressTodos(sessionId);
  if (unresolved.length) return;
  const usage = turnState.pendingAbortFinalize.get(sessionId) ?? ZERO_USAGE;
  turnState.pendingAbortFinalize.delete(sessionId);
  if (turnState.stopRequested.delete(sessionId)) turnState.recentManualStopAt.set(sessionId, Date.now());
  if (useSessionStore.getState().streaming[sessionId]) useSessionStore.getState().finalizeStream(usage, sessionId);
  restoreWindow(sessionId);
  if (hadStream || hadPending || hadRequest || stoppedAgents.length)
    useSessionStore.getState().appendUserMessage(sessionId, {
      id: "abort_settled_" + Date.now(),
      role: "assistant",
      content: translate("agents.manuallyStopped"),
      timestamp: Date.now(),
    });
  void syncCuaTimeline(sessionId);
}

export function handleCuaAbortResult(sessionId: string, p: Received<"cuaAbortResult">): void {
  restoreWindow(sessionId);
  useToolsStore.getState().clearWaitIntervention(sessionId);
  if (p.aborted === true) {
    markComputerUseStopped(sessionId);
    abortInProgressTodos(sessionId);
  }
  useSessionStore.getState().appendUserMessage(sessionId, {
    id: "cua_abort_" + Date.now(),
    role: "assistant",
    content: translate(p.aborted === true ? "agents.stopped" : "agents.noCuaRunning"),
    timestamp: Date.now(),
  });
}

function todoContinuation(todos: Todo[]): string | null {
  const open = todos.filter((t) => t.status === "pending" || t.status === "in_progress");
  if (!open.length) return null;
  return [
    "Continue from the existing unfinished TodoWrite tasks only.",
    "Do not restart from scratch and do not repeat already completed heavy steps (for example re-reading already processed files) unless a concrete blocker requires it.",
    "First update TodoWrite statuses for completed steps, then execute the next unfinished actionable step.",
    "Unfinished tasks:",
    ...open.slice(0, 8).map((t, i) => `${i + 1}. [${t.status}] ${t.activeForm || t.content || "Task " + (i + 1)}`),
  ].join("\n");
}

/**
 * Runs the failed last turn again in place: the user's message keeps its bubble, the failed answer
 * goes, and the engine's history is put back to what it was before that message, so that the
 * message is neither shown nor sent twice.
 */
async function rerunLastTurn(sessionId: string, mode: Mode): Promise<void> {
  const store = useSessionStore.getState();
  const messages = store.messages[sessionId] ?? [];
  let at = messages.length - 1;
  while (at >= 0 && !(messages[at].role === "user" && !messages[at].uiOnly && !isHiddenMessage(messages[at]))) at--;
  if (at < 0) throw new Error("No retryable user message found.");
  const last = messages[at];
  const before = messages.slice(0, at);
  const session = findSession(sessionId);
  const workspace = mode === "cowork" || mode === "code";
  await restoreSession(mode, sessionId, before, workspace ? (session?.workDir ?? null) : null);
  store.setSessionMessages(sessionId, messages.slice(0, at + 1));
  store.startStreaming(sessionId);
  turnState.stepProgressLines.delete(sessionId);
  useToolsStore.getState().setTurnError(sessionId, null);
  const attachments = [...(last.attachments ?? [])];
  try {
    await sendChatMessage({
      message: last.content,
      mode,
      sessionId,
      attachments,
      displayAs: last.displayAs,
      traceId: createTraceId("retry"),
      chatHistoryId: mode === "cua" ? (session?.corvaneChatHistoryId ?? null) : null,
    });
  } catch (error) {
    useSessionStore.getState().finalizeStream(ZERO_USAGE, sessionId);
    throw error;
  }
}

/** Sends the last turn again (or a continuation prompt for an unfinished task). */
export async function retryTurn(sessionId: string): Promise<void> {
  if (!sessionId) throw new Error("No session ID provided.");
  const store = useSessionStore.getState();
  if (store.streaming[sessionId]) throw new Error("Session is already streaming.");
  const mode = findSessionMode(sessionId);
  if (!mode) throw new Error("Session not found.");
  const banner = useToolsStore.getState().mergeWorktreeError[sessionId];
  let content: string;
  let displayAs: string | undefined;
  let attachments: unknown[] = [];
  if (banner?.kind === "incomplete_todos" || banner?.kind === "incomplete_office_images") {
    content =
      banner.kind === "incomplete_todos"
        ? (todoContinuation(useToolsStore.getState().todos[sessionId] ?? []) ?? translate("retry.continuePrompt"))
        : [
            "Continue the unfinished office image pagination task from current progress.",
            "Do not restart from scratch and do not repeat already processed pages/images unless the previous results are missing.",
            "Prioritize the next missing pagination window and finish remaining images before final summary.",
            "Session: " + sessionId,
          ].join("\n");
    displayAs = translate("retry.continueDisplay");
  } else {
    return rerunLastTurn(sessionId, mode);
  }
  const session = findSession(sessionId);
  const now = Date.now();
  store.appendUserMessage(sessionId, {
    id: `msg_${now}_${Math.random().toString(36).slice(2, 10)}`,
    role: "user",
    content,
    displayAs,
    timestamp: now,
  });
  store.startStreaming(sessionId);
  turnState.stepProgressLines.delete(sessionId);
  useToolsStore.getState().setTurnError(sessionId, null);
  try {
    await sendChatMessage({
      message: content,
      mode,
      sessionId,
      attachments,
      displayAs,
      traceId: createTraceId("retry"),
      chatHistoryId: mode === "cua" ? (session?.corvaneChatHistoryId ?? null) : null,
    });
  } catch (error) {
    useSessionStore.getState().finalizeStream(ZERO_USAGE, sessionId);
    throw error;
  }
}
