// Turning what the user typed into one user message and handing it to the engine, or queueing it
// while the session's turn still streams.
import { trackSessionCreated } from "../../sync/analytics";
import { appLogger, createTraceId } from "../../platform/logger";
import { abortSession, newChat, sendChatMessage, setWorkDir } from "../../sync/commands";
import { wantsWorktree } from "./Worktree";
import { applyModelRow, modelChoice } from "./modelRoute";
import { translate } from "../../stores/texts";
import { useAgentStore } from "../../stores/agents";
import { getSelectedModel, modelRowsForMode, type ModelRow } from "../../stores/models";
import { makeQueuedMessage, useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import {
  findSession,
  newMessageId,
  newSessionId,
  titleFromFirstMessage,
  useSessionStore,
  type SessionRecord,
} from "../../stores/session";
import { useToolsStore } from "../../stores/tools";
import { ZERO_USAGE, type Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { pickResumeCandidate, projectRoot, requestResumeList } from "../../sync/sessionLoad";
import { attachmentForMessage, type ComposerAttachment } from "../../stores/attachments";
import { parseAttachmentsBeforeSend } from "../../sync/attachmentParse";

const log = appLogger.child({ component: "composer" });

/** Sends are tracked so that a queued item waits while one is being dispatched. */
export const dispatching = { active: false, sessionId: null as string | null };

export interface SendOptions {
  clearComposerDraft?: () => void;
}

export function recentWorkDirs(mode: Mode): string[] {
  const out: string[] = [];
  for (const s of useSessionStore.getState().sessions[mode]) {
    if (!s.workDir) continue;
    const root = projectRoot(s.workDir.replace(/[\\/]+$/, ""));
    if (!out.includes(root)) out.push(root);
  }
  return out;
}

function resolveModelRow(mode: Mode, session: SessionRecord | null): ModelRow {
  const rows = modelRowsForMode(mode);
  if (!rows.length) throw new Error("Model config has no option for mode: " + mode);
  const wanted = session?.reasoningModel ?? getSelectedModel();
  const label = session?.reasoningModelLabel;
  const row =
    rows.find((r) => r.modelId === wanted && (!label || r.label === label)) ?? rows.find((r) => r.modelId === wanted);
  if (row) return row;
  log.info("composer.model_selection.reset_default", "Reset missing model selection to default before send", {
    data: { previousLabel: label ?? null, previousModel: wanted, nextLabel: rows[0].label, nextModel: rows[0].modelId },
  });
  return rows[0];
}

/** Makes the engine use the session's model before each send. */
async function syncModel(mode: Mode, sessionId: string): Promise<void> {
  const session = findSession(sessionId);
  const row = resolveModelRow(mode, session);
  await applyModelRow(row);
  if (session && session.reasoningModel !== row.modelId) {
    useSessionStore
      .getState()
      .updateSession(mode, sessionId, { reasoningModel: row.modelId, reasoningModelLabel: row.label });
  }
}

/** A send that did not go out says so in the conversation, with the reason. */
function showSendFailure(sessionId: string, error: unknown): void {
  const message = error instanceof Error && error.message ? error.message : String(error);
  useToolsStore.getState().setTurnError(sessionId, {
    kind: "send_failed",
    retryable: false,
    title: translate("composer.sendFailed"),
    message,
    raw: message,
  });
}

function isStreaming(sessionId: string | null): boolean {
  return !!sessionId && !!useSessionStore.getState().streaming[sessionId];
}

async function deliver(
  mode: Mode,
  sessionId: string,
  text: string,
  attachments: unknown[],
  displayAs?: string,
  skillInvocation?: unknown,
  logEvent = "composer.send.start",
  messageExtra: Record<string, unknown> = {},
): Promise<void> {
  const store = useSessionStore.getState();
  const ui = useUIStore.getState();
  const useWorktree = wantsWorktree(mode, sessionId);
  const userMessageId = newMessageId();
  attachments = (attachments as ComposerAttachment[]).map(attachmentForMessage);
  store.appendUserMessage(sessionId, {
    ...messageExtra,
    id: userMessageId,
    role: "user",
    content: text,
    displayAs,
    timestamp: Date.now(),
    ...(attachments.length ? { attachments } : {}),
  });
  const msgs = useSessionStore.getState().messages[sessionId] ?? [];
  if (msgs.length === 1) {
    const title = titleFromFirstMessage(displayAs || text);
    if (title) store.renameSession(mode, sessionId, title, false);
  }
  store.startStreaming(sessionId);
  // A new turn starts clean: the previous turn's error banner no longer applies.
  useToolsStore.getState().setTurnError(sessionId, null);
  const traceId = createTraceId("msg");
  if (useAgentStore.getState().stopState[sessionId] === "stopping") return;
  if (attachments.length) {
    const userOrdinal = (useSessionStore.getState().messages[sessionId] ?? []).filter(
      (m) => m.role === "user" && !m.uiOnly,
    ).length;
    const parsed = await parseAttachmentsBeforeSend(attachments as ComposerAttachment[], {
      sessionId,
      traceId,
      userMessageId,
      userOrdinal,
    });
    if (parsed.stopped || useAgentStore.getState().stopState[sessionId] === "stopping") return;
    attachments = parsed.attachments;
    useSessionStore.getState().updateMessage(sessionId, userMessageId, { attachments });
  }
  const session = findSession(sessionId);
  const historyId = mode === "cua" ? (session?.corvaneChatHistoryId ?? null) : null;
  log.info(
    logEvent,
    logEvent === "composer.send.start" ? "Sending message to sidecar" : "Sending queued message to sidecar",
    {
      sessionId,
      data: { textLength: text.length, attachmentCount: attachments.length, historyId },
    },
  );
  let skill = skillInvocation ?? null;
  if (
    !skill &&
    ui.deepResearchEnabled &&
    mode === "chat" &&
    !text.startsWith("/") &&
    !(displayAs ?? "").startsWith("/")
  ) {
    skill = { name: "chat-research", source: "button" };
  }
  if (useAgentStore.getState().stopState[sessionId] === "stopping") return;
  await sendChatMessage({
    message: text,
    mode,
    sessionId,
    attachments,
    chatHistoryId: historyId,
    traceId,
    displayAs,
    skillInvocation: skill,
    useWorktree,
  });
}

export async function sendComposerMessage(
  text: string,
  attachments: unknown[] = [],
  displayAs?: string,
  skillInvocation: unknown = null,
  options: SendOptions = {},
): Promise<void> {
  if (!text.trim() && !attachments.length && !skillInvocation) return;
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  let sessionId = useSessionStore.getState().activeSessionId[mode];
  if (mode === "cowork" || mode === "code") {
    const session = sessionId ? findSession(sessionId) : null;
    if (session?.workDir && session.workDir !== ui.workDir) {
      ui.setWorkDir(session.workDir, session.gitBranch ?? null);
      setWorkDir(session.workDir, session.id).catch((e) =>
        log.warn("composer.workdir.sync_failed", "Work folder sync failed", { data: { error: String(e) } }),
      );
    } else if (!session?.workDir && !ui.workDir) {
      const first = recentWorkDirs(mode)[0];
      if (!first) {
        // Nothing is sent and the input keeps the text: say so, beside the folder menu that opens.
        ui.openWorkDirSelector();
        window.dispatchEvent(new Event("halvon:open-workdir-selector"));
        ui.showToast(translate("composer.needsFolder"));
        return;
      }
      ui.setWorkDir(first, null);
      void setWorkDir(first).catch(() => undefined);
    }
  }
  const queues = useMessageQueueStore.getState().queuedMessagesBySession;
  if (
    isStreaming(sessionId) ||
    (sessionId && queues[sessionId]?.length) ||
    (dispatching.active && dispatching.sessionId === sessionId)
  ) {
    const target = sessionId ?? Object.values(queues).flat().pop()?.sessionId;
    if (target) {
      useMessageQueueStore.getState().enqueueMessage(
        makeQueuedMessage({
          mode,
          sessionId: target,
          text,
          displayAs,
          attachments: attachments as Record<string, unknown>[],
          skillInvocation,
        }),
      );
      options.clearComposerDraft?.();
      return;
    }
  }
  if (!sessionId) {
    sessionId = newSessionId(8);
    // The composer's choice stands even before a session exists to hold it.
    const row = mode === "cua" ? null : (modelChoice(mode, null)?.current ?? null);
    const record: SessionRecord = {
      id: sessionId,
      mode,
      title: text.slice(0, 50) || translate("session.new"),
      createdAt: Date.now(),
      updatedAt: Date.now(),
      messageCount: 0,
      workDir: useUIStore.getState().workDir,
      pinned: false,
      ...(mode === "cua"
        ? { cuaProvider: "local" as const, corvaneChatHistoryId: null }
        : { reasoningModel: row?.modelId ?? getSelectedModel(), reasoningModelLabel: row?.label ?? null }),
    };
    useSessionStore.getState().addSession(mode, record);
    trackSessionCreated(record, useSessionStore.getState().sessions[mode].length);
    useSessionStore.getState().setActiveSession(mode, sessionId);
    // The send itself reports a missing engine; a refused new_chat must not swallow the message.
    await newChat(mode, sessionId).catch((error) =>
      log.warn("composer.new_chat.failed", "Creating the session at the engine failed", {
        sessionId: sessionId ?? undefined,
        data: { error: String(error) },
      }),
    );
  }
  if (mode !== "cua") {
    try {
      await syncModel(mode, sessionId);
    } catch (error) {
      log.warn("composer.model_sync.failed", "Model synchronisation failed", { data: { error: String(error) } });
      ui.showToast(translate("composer.modelConfigUnavailable"));
      return;
    }
  }
  options.clearComposerDraft?.();
  try {
    await deliver(mode, sessionId, text, attachments, displayAs, skillInvocation);
  } catch (error) {
    if (useAgentStore.getState().stopState[sessionId] !== "stopping") {
      log.error("composer.send.failed", "Message send failed", { sessionId, data: { error: String(error) } });
      showSendFailure(sessionId, error);
    }
    useSessionStore.getState().finalizeStream(ZERO_USAGE, sessionId);
  }
}

/**
 * Sends a message that carries more than the composer's fields (a template's start record) in a
 * session that exists and is idle.
 */
export async function sendPreparedMessage(
  mode: Mode,
  sessionId: string,
  text: string,
  attachments: unknown[],
  messageExtra: Record<string, unknown>,
): Promise<void> {
  if (mode !== "cua") await syncModel(mode, sessionId);
  try {
    await deliver(mode, sessionId, text, attachments, undefined, null, "composer.send.start", messageExtra);
  } catch (error) {
    useSessionStore.getState().finalizeStream(ZERO_USAGE, sessionId);
    throw error;
  }
}

/** Sends the first queued item of a session as a new message of its own turn. */
export async function sendQueuedMessage(item: QueuedMessage): Promise<void> {
  if (isStreaming(item.sessionId)) return;
  useMessageQueueStore.getState().shiftSessionQueue(item.sessionId);
  dispatching.active = true;
  dispatching.sessionId = item.sessionId;
  try {
    const session = findSession(item.sessionId);
    if (session?.workDir && session.workDir !== useUIStore.getState().workDir)
      useUIStore.getState().setWorkDir(session.workDir, session.gitBranch ?? null);
    if (item.mode !== "cua") await syncModel(item.mode, item.sessionId);
    await deliver(
      item.mode,
      item.sessionId,
      item.text,
      item.attachments,
      item.displayAs,
      item.skillInvocation,
      "composer.send.queued.start",
      item.messageExtra,
    );
  } catch (error) {
    log.error("composer.send.queued.failed", "Queued message send failed", {
      sessionId: item.sessionId,
      data: { error: String(error) },
    });
    showSendFailure(item.sessionId, error);
    useSessionStore.getState().finalizeStream(ZERO_USAGE, item.sessionId);
  } finally {
    dispatching.active = false;
    dispatching.sessionId = null;
  }
}

export async function stopSession(sessionId: string): Promise<void> {
  useToolsStore.getState().mapTodos(sessionId, (t) => (t.status === "in_progress" ? { ...t, status: "aborted" } : t));
  useSessionStore.getState().stopRunningToolCalls(sessionId, { excludeNames: ["ComputerUse"] });
  useAgentStore.getState().setStopState(sessionId, "stopping");
  try {
    await abortSession(sessionId);
  } catch {
    useAgentStore.getState().setStopState(sessionId, "idle");
  }
}

/** "/resume" lists saved sessions of the mode; "/resume <n|id|title>" picks one. */
export async function runResumeCommand(target: string): Promise<void> {
  if (!target) {
    await requestResumeList(false).catch((e) =>
      log.warn("composer.resume.list_failed", "Listing sessions failed", { data: { error: String(e) } }),
    );
    return;
  }
  const found = await pickResumeCandidate(/^[1-9]\d*$/.test(target) ? Number(target) : target).catch(() => false);
  if (found) return;
  const mode = useUIStore.getState().activeMode;
  const active = useSessionStore.getState().activeSessionId[mode];
  if (!active) return;
  useSessionStore.getState().appendUserMessage(active, {
    id: "resume_invalid_" + Date.now(),
    role: "assistant",
    timestamp: Date.now(),
    uiOnly: true,
    content: translate("resume.invalidTarget"),
  });
}
