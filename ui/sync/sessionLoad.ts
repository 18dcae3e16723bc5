// Opening, loading, resuming and deleting sessions: bringing the page's session metadata and the
// engine's stored conversations together.
import { changeLogFromMessages } from "./changeRoutes";
import { appLogger } from "../platform/logger";
import { translate } from "../stores/texts";
import { mergeParseNotices } from "../stores/parseHistory";
import { cleanSessionTitle, findSession, useSessionStore, type SessionRecord } from "../stores/session";
import { isMode, type Mode } from "../stores/types";
import { useUIStore, type ResumeCandidate } from "../stores/ui";
import {
  deleteSessionCommand,
  getWorktreeStatus,
  listSessions,
  loadSession,
  newChat,
  restoreSession,
  setWorkDir,
} from "./commands";
import { convertEngineMessages } from "../stores/messageConvert";
import { takeLoadRequestTime } from "./loadRequests";
import { MANUAL_STOP_WINDOW_MS, turnState } from "./turnState";
import type { Received } from "./routeTypes";

const log = appLogger.child({ component: "useSidecar" });

const recentlyDeleted = new Map<string, number>();
export function markRecentlyDeleted(sessionId: string, ms = 8000): void {
  recentlyDeleted.set(sessionId, Date.now() + Math.max(1000, ms));
}
function isRecentlyDeleted(sessionId: string): boolean {
  const until = recentlyDeleted.get(sessionId);
  if (until === undefined) return false;
  if (until < Date.now()) {
    recentlyDeleted.delete(sessionId);
    return false;
  }
  return true;
}

let resumeCandidates: ResumeCandidate[] = [];
let pickedCandidate: ResumeCandidate | null = null;

export type OpenResult = "restored" | "loading" | "new-chat";

export async function openSession(
  mode: Mode,
  sessionId: string,
  workDir: string | null,
  opts: { gitBranch?: string | null; clearWorkDirWhenMissing?: boolean } = {},
): Promise<OpenResult> {
  const ui = useUIStore.getState();
  if (workDir) {
    ui.setWorkDir(workDir, opts.gitBranch ?? null);
    await setWorkDir(workDir, sessionId);
  } else if (opts.clearWorkDirWhenMissing) ui.setWorkDir(null, null);
  let result: OpenResult;
  const local = useSessionStore.getState().messages[sessionId];
  if (local && local.length) {
    await restoreSession(mode, sessionId, local, workDir);
    result = "restored";
  } else {
    try {
      await loadSession(sessionId);
      result = "loading";
    } catch {
      if (!useSessionStore.getState().messages[sessionId]) useSessionStore.getState().setSessionMessages(sessionId, []);
      await newChat(mode, sessionId);
      result = "new-chat";
    }
  }
  if (mode === "code") await getWorktreeStatus(sessionId).catch(() => undefined);
  return result;
}

export async function deleteSessionBothSides(mode: Mode, sessionId: string): Promise<void> {
  markRecentlyDeleted(sessionId);
  try {
    await deleteSessionCommand(sessionId);
  } catch {
    await new Promise((r) => setTimeout(r, 300));
    try {
      await deleteSessionCommand(sessionId);
    } catch (error) {
      console.warn(
        "[LeftSidebar] sidecar delete session failed:",
        error instanceof Error ? error.message : "delete_session failed",
      );
    }
  }
  const before = useSessionStore.getState().activeSessionId[mode];
  useSessionStore.getState().deleteSession(mode, sessionId);
  if (before !== sessionId) return;
  const nextId = useSessionStore.getState().activeSessionId[mode];
  const workspace = mode === "cowork" || mode === "code";
  if (nextId) {
    const next = findSession(nextId);
    await openSession(mode, nextId, workspace ? (next?.workDir ?? null) : null, {
      clearWorkDirWhenMissing: !workspace,
      gitBranch: next?.gitBranch,
    });
  } else if (!workspace) useUIStore.getState().setWorkDir(null, null);
}

const normDir = (p: unknown) => (typeof p === "string" ? p.trim().replace(/[\\/]+$/, "") : "");
export function projectRoot(path: string): string {
  const a = path.indexOf("/.halvon/worktrees/");
  const b = path.indexOf("\\.halvon\\worktrees\\");
  const cut = [a, b].filter((x) => x > 0).sort((x, y) => x - y)[0];
  return cut === undefined ? path : path.slice(0, cut);
}
export function isInsideScope(path: string, scope: string): boolean {
  const p = projectRoot(normDir(path));
  const s = projectRoot(scope);
  return p === s || p.startsWith(s + "/") || p.startsWith(s + "\\");
}

export function requestResumeList(includeAll = false): Promise<unknown> {
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  const scope = mode === "cowork" || mode === "code" ? normDir(ui.workDir) || null : null;
  return listSessions(mode, scope, includeAll);
}

function appendNotice(idPrefix: string, content: string): void {
  const ui = useUIStore.getState();
  const active = useSessionStore.getState().activeSessionId[ui.activeMode];
  if (!active) return;
  useSessionStore.getState().appendUserMessage(active, {
    id: idPrefix + Date.now(),
    role: "assistant",
    content,
    timestamp: Date.now(),
    uiOnly: true,
  });
}

export function handleSessionList(p: Received<"sessionList">): void {
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  const scope = normDir(p.scopeWorkDir) || null;
  const includeAll = p.includeAll === true;
  const list = Array.isArray(p.sessions) ? p.sessions : [];
  const candidates: ResumeCandidate[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== "object") continue;
    const s = raw as Record<string, unknown>;
    const workDir = typeof s.workDir === "string" && s.workDir ? s.workDir : null;
    const inside = !scope || (workDir !== null && isInsideScope(workDir, scope));
    if (scope && !includeAll && !inside) continue;
    const sMode = isMode(s.mode) ? s.mode : mode;
    if (sMode !== mode) continue;
    const id = s.id === undefined || s.id === null ? "" : String(s.id);
    // The one-prompt sessions of the template tools are never offered for resuming.
    if (!id || id.startsWith("__extract_")) continue;
    candidates.push({
      id,
      mode: sMode,
      title: typeof s.title === "string" && s.title ? s.title : translate("resume.untitled"),
      workDir,
      updatedAt: typeof s.updatedAt === "number" && Number.isFinite(s.updatedAt) ? s.updatedAt : Date.now(),
      messageCount: typeof s.messageCount === "number" ? s.messageCount : 0,
      outsideScope: !!scope && !inside,
    });
    if (candidates.length >= 20) break;
  }
  resumeCandidates = candidates;
  if (!candidates.length && !(scope && !includeAll)) {
    appendNotice("resume_none_", translate("resume.none"));
    ui.closeResumeModal();
    return;
  }
  ui.openResumeModal({ candidates, mode, scopeWorkDir: scope, includeAll });
}

export async function pickResumeCandidate(target: number | string): Promise<boolean> {
  let c: ResumeCandidate | undefined;
  if (typeof target === "number") c = resumeCandidates[target - 1];
  else {
    c =
      resumeCandidates.find((x) => x.id === target) ??
      resumeCandidates.find((x) => x.title.toLowerCase() === target.toLowerCase());
  }
  if (!c) return false;
  pickedCandidate = c;
  await loadSession(c.id);
  return true;
}

export function handleSessionLoaded(p: Received<"sessionLoaded">): void {
  const sessionId = typeof p.sessionId === "string" ? p.sessionId : "";
  if (!sessionId) return;
  const askedAt = takeLoadRequestTime(sessionId);
  const picked = pickedCandidate && pickedCandidate.id === sessionId ? pickedCandidate : null;
  if (!picked && isRecentlyDeleted(sessionId)) {
    log.info("session.loaded.ignored_after_delete", "Load answer for a deleted session ignored", { sessionId });
    return;
  }
  pickedCandidate = null;
  const ui = useUIStore.getState();
  const mode: Mode = picked?.mode ?? ui.activeMode;
  const rawMessages: unknown[] = Array.isArray(p.messages) ? p.messages : [];
  const converted = convertEngineMessages(rawMessages);
  const store = useSessionStore.getState();
  const activeId = store.activeSessionId[mode];
  const known = findSession(sessionId);
  const accepted = !!picked || activeId === sessionId || (!activeId && !!known);
  if (!accepted) {
    if (known)
      log.info("session.loaded.ignored_inactive_existing", "Load answer for an inactive session ignored", {
        data: { activeSessionId: activeId },
      });
    else log.info("session.loaded.ignored_untracked", "Load answer for an unknown session ignored", { sessionId });
    return;
  }
  const held = store.messages[sessionId] ?? [];
  // The page has messages of its own newer than the request this answers (a first turn sent while the
  // engine was still answering): the answer is older than the page and would take that turn off screen.
  if (
    askedAt !== undefined &&
    held.length > converted.length &&
    held.some((m) => !m.uiOnly && m.timestamp >= askedAt)
  ) {
    useSessionStore.getState().setSessionLoading(sessionId, false);
    log.info("session.loaded.ignored_older_than_page", "History older than the page's own messages ignored", {
      sessionId,
      data: { restoredCount: converted.length, existingCount: held.length },
    });
    return;
  }
  const record: SessionRecord = {
    id: sessionId,
    mode,
    title: cleanSessionTitle(picked?.title) || known?.title || translate("resume.sessionTitle"),
    createdAt: known?.createdAt ?? Date.now(),
    // Loading is not activity: the session keeps the time it was last used.
    updatedAt: picked?.updatedAt ?? known?.updatedAt ?? Date.now(),
    messageCount: converted.length,
    workDir: picked?.workDir ?? known?.workDir ?? null,
    gitBranch: known?.gitBranch ?? null,
    pinned: known?.pinned ?? false,
    reasoningModel: known?.reasoningModel,
    reasoningModelLabel: known?.reasoningModelLabel ?? null,
    worktreeBranch: known?.worktreeBranch ?? null,
    worktreeBaseBranch: known?.worktreeBaseBranch ?? null,
    ...(mode === "cua"
      ? { cuaProvider: "local" as const, corvaneChatHistoryId: known?.corvaneChatHistoryId ?? null }
      : {}),
  };
  if (known) store.updateSession(mode, sessionId, record);
  else store.addSession(mode, record);
  const existing = useSessionStore.getState().messages[sessionId] ?? [];
  const manualStop =
    turnState.stopRequested.has(sessionId) ||
    Date.now() - (turnState.recentManualStopAt.get(sessionId) ?? 0) < MANUAL_STOP_WINDOW_MS;
  if (existing.length > converted.length && manualStop) {
    useSessionStore.getState().setSessionLoading(sessionId, false);
    log.info("session.loaded.ignored_regressive_after_manual_abort", "Shorter history after a stop ignored", {
      data: { restoredCount: converted.length, existingCount: existing.length },
    });
    return;
  }
  if (useSessionStore.getState().streaming[sessionId]) {
    useSessionStore.getState().setSessionLoading(sessionId, false);
    log.info("session.loaded.skipped_running_messages", "Session is streaming; loaded messages skipped", { sessionId });
  } else {
    const merged = mergeParseNotices(sessionId, converted, existing);
    useSessionStore.getState().setSessionMessages(sessionId, merged);
    changeLogFromMessages(sessionId, converted);
  }
  const activeNow = useSessionStore.getState().activeSessionId[mode];
  if (picked || activeNow === sessionId || !activeNow) {
    useSessionStore.getState().setActiveSession(mode, sessionId);
    if (ui.activeMode !== mode) ui.setMode(mode);
    if (record.workDir) {
      const branch = record.gitBranch ?? (record.workDir === ui.workDir ? ui.gitBranch : null);
      useUIStore.getState().setWorkDir(record.workDir, branch);
      setWorkDir(record.workDir, sessionId).catch(() =>
        log.warn("session.workdir.sync.failed", "Work folder sync failed", { sessionId }),
      );
    }
    if (mode === "code") void getWorktreeStatus(sessionId).catch(() => undefined);
  } else {
    log.info("session.loaded.skip_active_takeover", "Loaded session did not take over the view", {
      data: { activeNow },
    });
  }
  useUIStore.getState().closeResumeModal();
  if (picked) {
    appendNotice("resume_done_", translate("resume.done", { title: record.title }));
  }
}
