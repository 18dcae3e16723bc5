// Typed wrappers: each fixes one command's argument object. Callers never build them by hand.
import { appLogger, createTraceId } from "../platform/logger";
import { startTurn } from "./analytics";
import { findSession, useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";
import type { Mode } from "../stores/types";
import { safePid } from "../transport/checks";
import { pushAccountBeforeSend } from "./engineSync";
import { invokeCommand } from "../transport/invoke";
import { requestSessionLoad } from "./loadRequests";
import { engineMessageFilter } from "../stores/messageConvert";
import type { Message } from "../stores/messages";
import { recordStopRequest, turnState } from "./turnState";
import { useAgentStore } from "../stores/agents";

const log = appLogger.child({ component: "useSidecar" });

const trimText = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export interface SendArgs {
  message: string;
  mode: Mode;
  sessionId: string;
  attachments?: unknown[];
  chatHistoryId?: string | null;
  traceId?: string;
  displayAs?: string;
  skillInvocation?: unknown;
  /** Code mode: work in a git worktree of the session's own. */
  useWorktree?: boolean;
}

/** The folder a message works in: the session's, else the current one; none for computer use. */
function sendWorkDir(mode: Mode, sessionId: string): string {
  if (mode === "cua") return "";
  return trimText(findSession(sessionId)?.workDir) || trimText(useUIStore.getState().workDir);
}

export async function sendChatMessage(a: SendArgs): Promise<unknown> {
  turnState.failedTurnSessions.delete(a.sessionId);
  turnState.stepProgressLines.delete(a.sessionId);
  await pushAccountBeforeSend();
  const userMessages = (useSessionStore.getState().messages[a.sessionId] ?? []).filter((m) => m.role === "user").length;
  startTurn(a.sessionId, a.mode, a.message, userMessages);
  if (a.mode === "cua") turnState.minimizedForCua.delete(a.sessionId);
  const traceId = trimText(a.traceId) || createTraceId();
  log.info("sidecar.send_message.request_context", "Sending message", {
    data: {
      mode: a.mode,
      sessionId: a.sessionId,
      traceId,
      hasDisplayAs: !!a.displayAs,
      hasSkillInvocation: !!a.skillInvocation,
    },
  });
  try {
    return await invokeCommand("send_message", {
      message: a.message,
      mode: a.mode,
      sessionId: a.sessionId,
      attachments: a.attachments ?? [],
      chatHistoryId: trimText(a.chatHistoryId),
      traceId,
      displayAs: trimText(a.displayAs),
      skillInvocation: a.skillInvocation ?? null,
      workDir: sendWorkDir(a.mode, a.sessionId),
      ...(a.useWorktree ? { useWorktree: true } : {}),
    });
  } catch (error) {
    if (a.mode === "cua") turnState.stepProgressLines.delete(a.sessionId);
    throw error;
  }
}

export const steer = (message: string, mode: Mode, sessionId: string) =>
  invokeCommand("steer", { message, mode, sessionId });

export function abortSession(sessionId: string): Promise<unknown> {
  recordStopRequest(sessionId, useAgentStore.getState().hasRunningAgents(sessionId));
  return invokeCommand("abort", { sessionId });
}
export const abortCua = (sessionId: string | null) => invokeCommand("abort_cua", { sessionId });
export const newChat = (mode: Mode, sessionId: string) => invokeCommand("new_chat", { mode, sessionId });
export const compact = (mode: Mode, sessionId: string) => invokeCommand("compact", { mode, sessionId });
export const forceAnswer = (mode: Mode, sessionId: string) => invokeCommand("force_answer", { mode, sessionId });
export const loadSession = (sessionId: string) => requestSessionLoad(sessionId);
export const deleteSessionCommand = (sessionId: string) => invokeCommand("delete_session", { sessionId });
export const getWorktreeStatus = (sessionId: string) => invokeCommand("get_worktree_status", { sessionId });

/** Expected work directories per session, consumed by "sidecar:workDirChanged". */
export const expectedWorkDirs = new Map<string, { path: string; expiresAt: number }>();
export function setWorkDir(path: string, sessionId?: string): Promise<unknown> {
  if (sessionId) {
    expectedWorkDirs.set(sessionId, { path, expiresAt: Date.now() + 15000 });
    return invokeCommand("set_work_dir", { path, sessionId });
  }
  return invokeCommand("set_work_dir", { path });
}

export const restoreSession = (mode: Mode, sessionId: string, messages: Message[], workDir: string | null) =>
  invokeCommand("restore_session", {
    mode,
    sessionId,
    messages: engineMessageFilter(messages),
    workDir: workDir ?? null,
  });

export const listSessions = (
  mode: Mode,
  workDir: string | null,
  includeAll = false,
  query: string | null = null,
  limit: number | null = null,
) => invokeCommand("list_sessions", { query, limit, mode, workDir: workDir ?? null, includeAll: includeAll === true });

export async function showTaskCompleteNotification(title: string, body: string): Promise<unknown> {
  log.info("task.notification.invoke", "Showing task-complete notification");
  try {
    const r = await invokeCommand("show_task_complete_notification", { title, body });
    log.info("task.notification.invoke_succeeded", "Task-complete notification shown");
    return r;
  } catch (error) {
    log.warn("task.notification.invoke_failed", "Task-complete notification failed", {
      data: { error: String(error) },
    });
    throw error;
  }
}

export const stopBackgroundTask = (taskId: string, sessionId: string, pid: unknown) =>
  invokeCommand("stop_background_task", { taskId, sessionId, pid: safePid(pid) });

export const permissionResponse = (id: string, decision: "allow" | "always" | "deny", traceId?: string) =>
  invokeCommand("permission_response", { id, decision, traceId: traceId || createTraceId() });

// Wrappers whose argument objects differ from a plain pass-through.
export const cuaWaitDecision = (requestId: string, decision: "end" | "continue") =>
  invokeCommand("cua_wait_decision", { requestId, decision });
export const suggestActions = (a: {
  workspace: string;
  profession: unknown;
  lang: string;
  count: number;
  requestId: string;
  force?: boolean;
  mode?: Mode;
  sessionId?: string | null;
}) =>
  invokeCommand("suggest_actions", {
    workspace: a.workspace,
    profession: a.profession,
    lang: a.lang,
    count: a.count,
    requestId: a.requestId,
    force: a.force ?? false,
    mode: a.mode ?? "cowork",
    sessionId: a.sessionId ?? null,
  });
export const questionResponse = (id: string, answerText: string, answers?: unknown, questions?: unknown) =>
  invokeCommand("question_response", {
    id,
    answerText,
    answers: answers ?? null,
    questions: Array.isArray(questions) ? questions : null,
  });
// The native side forwards only the approval and an edited plan text; the page has no plan editor.
/** editedPlan: the plan as the user edited it (numbered lines), or null to take it as proposed. */
export const planResponse = (id: string, approved: boolean, editedPlan: string | null = null) =>
  invokeCommand("plan_response", { id, approved, editedPlan: editedPlan && editedPlan.trim() ? editedPlan : null });
