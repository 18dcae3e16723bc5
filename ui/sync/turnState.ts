// Per-session turn state shared by the bridge and the turn handlers. Module state, never persisted.
import type { Usage } from "../stores/types";

export const turnState = {
  pendingAbortFinalize: new Map<string, Usage>(),
  stopRequested: new Map<string, true>(),
  recentManualStopAt: new Map<string, number>(),
  failedTurnSessions: new Set<string>(),
  lastCompletionKey: new Map<string, { key: string; at: number }>(),
  lastNotificationKey: new Map<string, { key: string; at: number }>(),
  stepProgressLines: new Map<string, { current: string; executed: string[] }>(),
  minimizedForCua: new Set<string>(),
};

export const DUPLICATE_WINDOW_MS = 10000;
export const MANUAL_STOP_WINDOW_MS = 10000;

export function resetTurnStateForTests(): void {
  for (const v of Object.values(turnState)) v.clear();
}

import { useAgentStore } from "../stores/agents";
import { useSessionStore } from "../stores/session";

/** Remembers that the user asked to stop while something ran (set before `abort` is sent). */
export function recordStopRequest(sessionId: string, agentsRunning: boolean): void {
  const busy =
    !!useSessionStore.getState().streaming[sessionId] ||
    turnState.pendingAbortFinalize.has(sessionId) ||
    useAgentStore.getState().hasRunningAgents(sessionId);
  if (turnState.stopRequested.has(sessionId) || agentsRunning || busy) turnState.stopRequested.set(sessionId, true);
}

export function stoppedByUser(sessionId: string, reason?: string): boolean {
  if (reason === "aborted") return true;
  if (useAgentStore.getState().stopState[sessionId] === "stopping") return true;
  const at = turnState.recentManualStopAt.get(sessionId);
  return at !== undefined && Date.now() - at < MANUAL_STOP_WINDOW_MS;
}
