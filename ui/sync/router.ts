// The page's single receiver of engine events: fences off replaced engine instances, picks the
// session an event belongs to and applies it to the stores.
import { useEffect } from "react";
import { appLogger } from "../platform/logger";
import { readStorage, writeStorage } from "../platform/storage";
import { translate } from "../stores/texts";
import { normalizeQuestionRequest, useApprovalStore } from "../stores/approvals";
import { useArtifactStore } from "../stores/artifacts";
import { useAuthStore } from "../stores/auth";
import { cleanSessionTitle, findSession, findSessionMode, isComputerUseName, useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { expectedWorkDirs } from "./commands";
import {
  normalizePythonRuntime,
  startEarlyHistoryLoad,
  syncAuthState,
  syncEngineState,
  trackAuthSync,
} from "./engineSync";
import { invokeCommand, rearmChannelClosedWarning } from "../transport/invoke";
import { recoverFromBackendDisconnect } from "./recovery";
import { handleSessionList, handleSessionLoaded } from "./sessionLoad";
import { loadShellApi, type ShellEvent, type Unlisten } from "../transport/shell";
import { endsCompaction, isStatusNoise } from "./statusNoise";
import { handleAbortRequested, handleAbortSettled, handleComplete, handleCuaAbortResult, handleError } from "./turn";
import { shownErrorText } from "./turnErrors";
import { resultIsError } from "../stores/messageConvert";
import { str, type Payload, type Received, type Route, type RouteTable } from "./routeTypes";
import type { ChannelEventName, HostEvents } from "../transport/generated/events";
import { WORK_STATE_ROUTES } from "./workStateRoutes";
import { CHANGE_ROUTES } from "./changeRoutes";
import { MCP_ROUTES } from "./mcpRoutes";
import { JOB_ROUTES } from "./jobRoutes";
import { useChangeStore } from "../stores/changes";
import { SUGGESTION_ROUTES } from "./suggestionRoutes";
import { CUA_ROUTES } from "./cuaRoutes";
import { METHOD_ERROR_ROUTES } from "./methodErrorRoutes";
import { ANSWER_ROUTES, recordAnswer } from "./answerRoutes";
import { handleComputerUseToken } from "./cuaSteps";
import { markTurn, noteStreamedText, recordCompaction } from "./analytics";
import { asObject, isObject } from "../platform/json";

const log = appLogger.child({ component: "useSidecar" });

let currentInstanceId: string | null = null;
let currentSidecarPid: number | null = null;
/** The running engine's process id, as it announced itself. */
export const engineProcessId = (): number | null => currentSidecarPid;
const THROTTLE_MS = 5000;
const dropCounters = {
  stale: { count: 0, lastLogAt: 0 },
  missing: { count: 0, lastLogAt: 0 },
};

export function resetRouterForTests(): void {
  pendingTokens.clear();
  currentInstanceId = null;
  currentSidecarPid = null;
  dropCounters.stale = { count: 0, lastLogAt: 0 };
  dropCounters.missing = { count: 0, lastLogAt: 0 };
}

const stampOf = (p: Payload) => (typeof p._appInstanceId === "string" && p._appInstanceId ? p._appInstanceId : null);

export function isStaleInstanceEvent(payload: unknown): boolean {
  if (!currentInstanceId || !payload || typeof payload !== "object") return false;
  const stamp = stampOf(payload as Payload);
  return stamp !== null && stamp !== currentInstanceId;
}

function countDrop(kind: "stale" | "missing", event: string, p: Payload): void {
  const c = dropCounters[kind];
  c.count++;
  const now = Date.now();
  if (now - c.lastLogAt < THROTTLE_MS) return;
  const droppedSinceLastLog = c.count;
  c.count = 0;
  c.lastLogAt = now;
  if (kind === "stale") {
    log.warn("sidecar.event.stale_instance_drop", "Event of a replaced engine instance dropped", {
      data: {
        event,
        droppedSinceLastLog,
        currentInstanceId,
        currentPid: currentSidecarPid,
        eventInstanceId: p._appInstanceId,
        eventPid: p._sidecarPid,
      },
    });
  } else {
    log.warn("sidecar.event.missing_session_drop", "Stamped event without a session dropped", {
      data: { event, droppedSinceLastLog, eventInstanceId: p._appInstanceId, eventPid: p._sidecarPid },
    });
  }
}

function activeSessionId(): string | null {
  return useSessionStore.getState().activeSessionId[useUIStore.getState().activeMode] ?? null;
}

export function resolveEventSessionId(event: string, p: Payload, fallback: string | null): string | null {
  if (typeof p.sessionId === "string" && p.sessionId) return p.sessionId;
  if (stampOf(p)) {
    countDrop("missing", event, p);
    return null;
  }
  return fallback;
}

function sessionsStore() {
  return useSessionStore.getState();
}

function handleToolResult(p: Received<"toolResult">, sid: string): void {
  const id = str(p.id);
  if (!id) return;
  const name = str(p.name);
  const streaming = p.streaming === true;
  if (isComputerUseName(name) && streaming) {
    const text = str(p.output).replace(/\s+/g, " ").trim();
    if (text) useToolsStore.getState().setCuaProgress(text);
    return;
  }
  const metadata = isObject(p.metadata) ? p.metadata : undefined;
  const result = {
    id,
    name,
    output: typeof p.output === "string" ? p.output : p.output === undefined ? "" : JSON.stringify(p.output),
    isError: p.isError === true,
    durationMs: typeof p.durationMs === "number" ? p.durationMs : undefined,
    metadata,
    timestamp: Date.now(),
  };
  sessionsStore().addStreamToolResult(result, sid);
  if (!streaming)
    sessionsStore().updateStreamToolCall(id, { status: resultIsError(result) ? "error" : "complete" }, sid);
}

function handleWorkDirChanged(p: Received<"workDirChanged">): void {
  const norm = (v: unknown) => (typeof v === "string" ? v.trim().replace(/[\\/]+$/, "") : "");
  const path = norm(p.path);
  const branch = str((p.git as Payload | undefined)?.branch) || null;
  const sid = str(p.sessionId);
  if (sid) {
    const mode = findSessionMode(sid);
    const rec = findSession(sid);
    if (mode && rec) {
      const expected = expectedWorkDirs.get(sid);
      const expectedMatch = !!expected && expected.expiresAt > Date.now() && norm(expected.path) === path;
      const accepted = !rec.workDir || norm(rec.workDir) === path || expectedMatch;
      if (expectedMatch) expectedWorkDirs.delete(sid);
      if (accepted) {
        if (rec.workDir !== (path || null) || (rec.gitBranch ?? null) !== branch) {
          sessionsStore().updateSession(mode, sid, { workDir: path || null, gitBranch: branch, updatedAt: Date.now() });
        }
      } else if ((rec.gitBranch ?? null) !== branch) {
        sessionsStore().updateSession(mode, sid, { gitBranch: branch });
        log.warn("session.workdir.sync.ignored_unexpected", "Unexpected work folder from the engine ignored", {
          data: { currentWorkDir: rec.workDir, eventPath: path, expectedMatch },
        });
      }
    }
  }
  const ui = useUIStore.getState();
  const active = activeSessionId();
  if (path && (path === norm(ui.workDir) || !active || sid === active)) ui.setWorkDir(path, branch);
}

function compactTokens(p: Received<"compactSummary">): string {
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  let tokens = n(p.tokensFreed);
  if (tokens === undefined && n(p.tokensBefore) !== undefined && n(p.tokensAfter) !== undefined) {
    tokens = Math.max(0, n(p.tokensBefore)! - n(p.tokensAfter)!);
  }
  tokens = tokens ?? 0;
  return tokens > 1000 ? Math.round(tokens / 1000) + "k" : String(tokens);
}

const ROUTES: RouteTable = {
  ...WORK_STATE_ROUTES,
  ...CHANGE_ROUTES,
  ...MCP_ROUTES,
  ...JOB_ROUTES,
  ...SUGGESTION_ROUTES,
  ...CUA_ROUTES,
  ...METHOD_ERROR_ROUTES,
  ...ANSWER_ROUTES,
  error: { fence: true, run: (p) => handleError(str(p.sessionId) || null, p) },
  status: {
    run: (p) => {
      const message = str(p.message);
      // A retry notice carries the model's error text, which may be long.
      if (message && !isStatusNoise(p))
        sessionsStore().appendStreamStatus(shownErrorText(message), str(p.sessionId) || undefined);
      const sid = str(p.sessionId) || activeSessionId();
      if (sid && useUIStore.getState().compactingBySessionId[sid] && endsCompaction(p))
        useUIStore.getState().setCompacting(false, sid);
    },
  },
  pythonRuntimeStatus: { run: (p) => useUIStore.getState().setPythonRuntime(normalizePythonRuntime(p)) },
  soul: {
    fence: true,
    run: (p) => {
      recordAnswer("soul", p);
      const engine = str(p.soul).trim();
      const stored = (readStorage("halvon_soul") ?? "").trim();
      if (engine && engine !== stored) writeStorage("halvon_soul", engine.slice(0, 500));
      else if (!engine && stored) void invokeCommand("soul_write", { text: stored }).catch(() => undefined);
    },
  },
  compactSummary: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      if (str(p.summary)) {
        sessionsStore().appendUserMessage(sid, {
          id: "compact_" + Date.now(),
          role: "assistant",
          content: str(p.summary),
          timestamp: Date.now(),
          isCompactSummary: true,
          compactMeta: {
            messagesSummarized: p.messagesSummarized as number,
            tokensBefore: p.tokensBefore as number,
            tokensAfter: p.tokensAfter as number,
          },
        });
      }
      recordCompaction(sid, { startedAtMs: p.startedAtMs, endedAtMs: p.endedAtMs });
      useUIStore.getState().showToast(translate("context.compactedToast", { tokens: compactTokens(p) }));
      useUIStore.getState().setCompacting(false, sid);
    },
  },
  turnBudgetReached: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const dm = typeof p.durationMinutes === "number" && p.durationMinutes > 0 ? Math.round(p.durationMinutes) : 0;
      const ms = typeof p.durationMs === "number" && p.durationMs > 0 ? Math.round(p.durationMs / 60000) : 0;
      sessionsStore().appendUserMessage(sid, {
        id: "turn_budget_" + Date.now(),
        role: "assistant",
        content: "",
        timestamp: Date.now(),
        uiOnly: true,
        notice: { kind: "turn_budget_reached", durationMinutes: dm || ms || 5 },
      });
    },
  },
  token: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const text = str(p.text);
      if (text) noteStreamedText(text);
      if (/\bCUA\s+max_steps\b/i.test(text)) markTurn(sid, "max_steps");
      // Step text of a local computer-use turn goes to the progress, not into the answer.
      if (/Brain\s+Step|CUA/i.test(text)) {
        flushTokens();
        if (handleComputerUseToken(sid, text)) return;
      }
      bufferToken(sid, text);
    },
  },
  thinking: { fence: true, session: "S", run: (p, sid) => sessionsStore().appendStreamThinking(str(p.text), sid) },
  streamAttemptStart: { fence: true, session: "S", run: (_p, sid) => sessionsStore().markStreamAttemptStart(sid) },
  streamReset: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const st = sessionsStore().streaming[sid];
      const turnId = str(p.turnId);
      if (turnId && st?.turnId && st.turnId !== turnId) return;
      sessionsStore().resetStreaming(sid);
    },
  },
  complete: { fence: true, session: "S", run: (p, sid) => handleComplete(sid, p) },
  toolCall: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const id = str(p.id);
      if (!id) return;
      const args = asObject(p.args);
      const given: unknown = p.status;
      const status = given === "complete" || given === "error" || given === "stopped" ? given : "running";
      const existing = sessionsStore().streaming[sid]?.toolCalls.find((c) => c.id === id);
      if (existing) sessionsStore().updateStreamToolCall(id, { args, status }, sid);
      else
        sessionsStore().addStreamToolCall(
          { id, name: str(p.name) || "tool", args, status, timestamp: Date.now() },
          sid,
        );
    },
  },
  toolResult: { fence: true, session: "S", run: handleToolResult },
  changeRecorded: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const filePath = str(p.filePath);
      if (str(p.turnId)) sessionsStore().setStreamTurnId(str(p.turnId), sid);
      if (!filePath) return;
      if (sessionsStore().streaming[sid]) sessionsStore().addStreamChange({ ...p, filePath } as never, sid);
      useChangeStore.getState().addChange(sid, { ...p, filePath });
      window.dispatchEvent(
        new CustomEvent("halvon:file-tree-dirty", {
          detail: { sessionId: sid, filePath, reason: "change-recorded", at: Date.now() },
        }),
      );
    },
  },
  artifactRecorded: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const id = str(p.id);
      const path = str(p.path);
      if (!id || !path) return;
      const a = { ...p, id, path, sessionId: sid } as never;
      useArtifactStore.getState().upsertArtifact(a);
      const st = sessionsStore().streaming[sid];
      if (st && (!str(p.turnId) || !st.turnId || st.turnId === str(p.turnId)))
        sessionsStore().addStreamArtifact(a, sid);
    },
  },
  sessionTitle: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const title = cleanSessionTitle(p.title);
      if (title) sessionsStore().renameSession(useUIStore.getState().activeMode, sid, title, false);
    },
  },
  permissionRequest: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      if (str(p.id)) useApprovalStore.getState().addPermission({ ...p, id: str(p.id), sessionId: sid });
    },
  },
  questionRequest: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const q = normalizeQuestionRequest(p, sid);
      if (q) useApprovalStore.getState().addQuestion(q);
    },
  },
  abortRequested: {
    session: "R",
    missingWarning: "agent.abort_requested.missing_session",
    run: (p, sid) => handleAbortRequested(sid, p),
  },
  abortSettled: {
    session: "R",
    missingWarning: "agent.abort_settled.missing_session",
    run: (p, sid) => handleAbortSettled(sid, p),
  },
  cuaAbortResult: {
    run: (p) => {
      const sid = str(p.sessionId) || activeSessionId();
      if (sid) handleCuaAbortResult(sid, p);
    },
  },
  modelEscalated: {
    run: (p) => {
      if (str(p.sessionId)) sessionsStore().setStreamVisionEscalated(true, str(p.sessionId));
    },
  },
  workDirChanged: { run: handleWorkDirChanged },
  gitWarning: { run: (p) => useUIStore.getState().setGitWarning(p) },
  sessionList: { run: (p) => handleSessionList(p) },
  sessionLoaded: { fence: true, run: (p) => handleSessionLoaded(p) },
};

type HostEventName = keyof HostEvents | "sidecarStarted";

const HOST_EVENTS: { [E in HostEventName]: (p: Received<E>) => void } = {
  sidecarStarted: (p) => {
    const id = str(p.appInstanceId);
    if (!id) return;
    const previous = currentInstanceId;
    currentInstanceId = id;
    currentSidecarPid = typeof p.sidecarPid === "number" ? p.sidecarPid : null;
    if (previous && previous !== id) {
      log.info("sidecar.instance.replaced", "Engine instance replaced", {
        data: {
          previousInstanceId: previous,
          currentInstanceId: id,
          currentPid: currentSidecarPid,
          appBundleId: p.appBundleId,
        },
      });
    } else {
      log.info("sidecar.instance.locked", "Engine instance locked", {
        data: { currentInstanceId: id, currentPid: currentSidecarPid, appBundleId: p.appBundleId },
      });
    }
  },
  crashed: () => {
    log.error("sidecar.process.crashed", "Engine process crashed");
    recoverFromBackendDisconnect("event:sidecar:crashed");
  },
  restarting: (p) =>
    log.warn("sidecar.process.restarting", "Engine restarting", {
      data: { attempt: p.attempt, delayMs: p.delayMs, reason: str(p.reason) || "unknown reason" },
    }),
  restarted: (p) => {
    rearmChannelClosedWarning();
    log.info("sidecar.process.restarted", "Engine restarted", {
      data: { attempts: typeof p.attempts === "number" ? p.attempts : 0 },
    });
    syncEngineState("restart").catch((error) =>
      log.warn("sidecar.restart.sync.failed", "Sync after restart failed", { data: { error: String(error) } }),
    );
  },
  restartFailed: (p) => {
    log.error("sidecar.process.restart_failed", "Engine restart failed", {
      data: { attempts: p.attempts, reason: p.reason },
    });
    recoverFromBackendDisconnect("event:sidecar:restartFailed");
  },
};

// Tokens that arrive in one batch from the shell are joined and applied in one store update
// (at the end of the batch), so a fast stream costs one update per batch instead of per token.
// Any other event applies the pending text first, so the order of events is kept.
const pendingTokens = new Map<string, string>();
let deferTokens = false;
let flushQueued = false;

function bufferToken(sessionId: string, text: string): void {
  if (!deferTokens) {
    flushTokens();
    sessionsStore().appendStreamToken(text, sessionId);
    return;
  }
  pendingTokens.set(sessionId, (pendingTokens.get(sessionId) ?? "") + text);
  if (!flushQueued) {
    flushQueued = true;
    queueMicrotask(flushTokens);
  }
}

export function flushTokens(): void {
  flushQueued = false;
  if (!pendingTokens.size) return;
  const batch = [...pendingTokens];
  pendingTokens.clear();
  for (const [sessionId, text] of batch) sessionsStore().appendStreamToken(text, sessionId);
}

/** The shell's listener path: tokens may be joined until the end of the current batch. */
export function routeShellEvent(name: string, payload: unknown): void {
  deferTokens = true;
  try {
    routeEvent(name, payload);
  } finally {
    deferTokens = false;
  }
}

/** Applies one event ("sidecar:" + name) to the stores. */
export function routeEvent(name: string, payload: unknown): void {
  const p = asObject(payload);
  if (name !== "token") flushTokens();
  // The payload is only known to be an object: each route checks the values it reads.
  if (Object.hasOwn(HOST_EVENTS, name)) {
    (HOST_EVENTS[name as HostEventName] as (p: Payload) => void)(p);
    return;
  }
  const route = Object.hasOwn(ROUTES, name) ? (ROUTES[name as ChannelEventName] as Route | undefined) : undefined;
  if (!route) return;
  if (route.fence && isStaleInstanceEvent(p)) {
    countDrop("stale", name, p);
    return;
  }
  let sid = "";
  if (route.session === "S") {
    const r = resolveEventSessionId(name, p, activeSessionId());
    if (!r) return;
    sid = r;
  } else if (route.session === "R") {
    sid = str(p.sessionId);
    if (!sid) {
      if (route.missingWarning) log.warn(route.missingWarning, "Event without a session ignored");
      return;
    }
  }
  try {
    route.run(p as Received<ChannelEventName>, sid);
  } catch (error) {
    log.error("engine.event.handler_failed", "Event handler failed", { data: { event: name, error: String(error) } });
  }
}

export const ROUTED_EVENTS = [...Object.keys(HOST_EVENTS), ...Object.keys(ROUTES)];

const subscriptions = new Map<string, Promise<Unlisten>>();

/** Subscribes to the named events; an event already subscribed to keeps its one subscription. */
function listenToEngineEvents(api: NonNullable<ReturnType<typeof loadShellApi>>, names: string[]): Promise<Unlisten[]> {
  return Promise.all(
    names.map((name) => {
      let subscribed = subscriptions.get(name);
      if (!subscribed) {
        subscribed = api
          .listen("sidecar:" + name, (e: ShellEvent) => routeShellEvent(name, e.payload))
          .catch(() => (() => undefined) as Unlisten);
        subscriptions.set(name, subscribed);
      }
      return subscribed;
    }),
  );
}

/**
 * At page start, before the application's views have loaded: the history's answer is listened to
 * and the active conversation's history is asked for, so that it is there by the first render.
 * The other events are routed from the start-up sync on, as before.
 */
export async function startEarlyHistory(): Promise<void> {
  const api = loadShellApi();
  if (!api) return;
  await listenToEngineEvents(api, ["sessionLoaded"]);
  startEarlyHistoryLoad();
}

/** Subscribes to every event, follows sign-in changes and runs the start-up sync. */
export async function startEventRouter(): Promise<() => void> {
  const api = loadShellApi();
  if (!api) return () => undefined;
  const unlisteners = await listenToEngineEvents(api, ROUTED_EVENTS);
  let last = useAuthStore.getState();
  const unsubscribe = useAuthStore.subscribe((s) => {
    if (
      s.phase === last.phase &&
      s.selectedEnvKey === last.selectedEnvKey &&
      s.bootstrapped === last.bootstrapped &&
      s.user?.id === last.user?.id
    )
      return;
    last = s;
    const p = syncAuthState("auth-change").catch((error) =>
      log.warn("sidecar.sync.corvane_auth.failed", "Account push failed", { data: { error: String(error) } }),
    );
    trackAuthSync(p);
  });
  syncEngineState("init").catch((error) =>
    log.warn("sidecar.sync.initial.failed", "Start-up sync failed", { data: { error: String(error) } }),
  );
  return () => {
    subscriptions.clear();
    unlisteners.forEach((u) => {
      try {
        u();
      } catch {
        /* ignored */
      }
    });
    unsubscribe();
  };
}

export function useSidecar(): void {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let cancelled = false;
    void startEventRouter().then((fn) => {
      if (cancelled) fn();
      else stop = fn;
    });
    return () => {
      cancelled = true;
      stop?.();
    };
  }, []);
}
