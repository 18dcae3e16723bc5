// Sub-agents per session and each session's stop state ("idle" or "stopping").
import { create } from "zustand";
import { onSessionDeleted } from "./session";

export interface SubAgent {
  id: string; name: string; description?: string; background: boolean; parentToolCallId: string | null;
  status: "running" | "stopping" | "completed" | "failed" | "aborted"; startedAt: number; completedAt?: number;
  result?: unknown; error?: string; progress: unknown[]; lastStatusText?: string;
}

export interface AgentState {
  agents: Record<string, SubAgent[]>;
  stopState: Record<string, "idle" | "stopping">;
  setStopState(sessionId: string, state: "idle" | "stopping"): void;
  applyAbortRequested(sessionId: string, runningAgentIds: string[]): void;
  applyAbortSettled(sessionId: string, stopped: string[], unresolved: string[]): void;
  hasRunningAgents(sessionId: string): boolean;
  resetAllStopStates(): void;
  forgetSession(sessionId: string): void;
}

export const useAgentStore = create<AgentState>()((set, get) => ({
  agents: {},
  stopState: {},
  setStopState: (id, state) => set((s) => ({ stopState: { ...s.stopState, [id]: state } })),
  applyAbortRequested: (id, running) =>
    set((s) => ({
      stopState: { ...s.stopState, [id]: "stopping" },
      agents: {
        ...s.agents,
        [id]: (s.agents[id] ?? []).map((a) => (running.includes(a.id) && a.status === "running" ? { ...a, status: "stopping" } : a)),
      },
    })),
  applyAbortSettled: (id, stopped, unresolved) =>
    set((s) => ({
      stopState: { ...s.stopState, [id]: unresolved.length ? "stopping" : "idle" },
      agents: {
        ...s.agents,
        [id]: (s.agents[id] ?? []).map((a) =>
          stopped.includes(a.id) ? { ...a, status: "aborted", completedAt: Date.now() } : a),
      },
    })),
  hasRunningAgents: (id) => (get().agents[id] ?? []).some((a) => a.status === "running" || a.status === "stopping"),
  resetAllStopStates: () =>
    set((s) => ({ stopState: Object.fromEntries(Object.keys(s.stopState).map((k) => [k, "idle" as const])) })),
  forgetSession: (id) =>
    set((s) => {
      const agents = { ...s.agents };
      const stopState = { ...s.stopState };
      delete agents[id];
      delete stopState[id];
      return { agents, stopState };
    }),
}));
onSessionDeleted((id) => useAgentStore.getState().forgetSession(id));
