// Sub-agents per session and each session's stop state ("idle" or "stopping").
import { create } from "zustand";
import { onSessionDeleted } from "./session";

export interface SubAgent {
  id: string;
  name: string;
  description?: string;
  background: boolean;
  parentToolCallId: string | null;
  status: "running" | "stopping" | "completed" | "failed" | "aborted";
  startedAt: number;
  completedAt?: number;
  result?: unknown;
  error?: string;
  progress: unknown[];
  lastStatusText?: string;
}

export interface AgentState {
  agents: Record<string, SubAgent[]>;
  stopState: Record<string, "idle" | "stopping">;
  setStopState(sessionId: string, state: "idle" | "stopping"): void;
  applyAbortRequested(sessionId: string, runningAgentIds: string[]): void;
  applyAbortSettled(sessionId: string, stopped: string[], unresolved: string[]): void;
  hasRunningAgents(sessionId: string): boolean;
  resetAllStopStates(): void;
  trackSpawned(sessionId: string, a: Partial<SubAgent> & { id: string }): void;
  appendProgress(sessionId: string, agentId: string, entry: Record<string, unknown>): void;
  completeAgent(
    sessionId: string,
    agentId: string,
    result: unknown,
    error: string | undefined,
    finalStatus?: string,
  ): void;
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
        [id]: (s.agents[id] ?? []).map((a) =>
          running.includes(a.id) && a.status === "running" ? { ...a, status: "stopping" } : a,
        ),
      },
    })),
  applyAbortSettled: (id, stopped, unresolved) =>
    set((s) => ({
      stopState: { ...s.stopState, [id]: unresolved.length ? "stopping" : "idle" },
      agents: {
        ...s.agents,
        [id]: (s.agents[id] ?? []).map((a) =>
          stopped.includes(a.id) ? { ...a, status: "aborted", completedAt: Date.now() } : a,
        ),
      },
    })),
  hasRunningAgents: (id) => (get().agents[id] ?? []).some((a) => a.status === "running" || a.status === "stopping"),
  resetAllStopStates: () =>
    set((s) => ({ stopState: Object.fromEntries(Object.keys(s.stopState).map((k) => [k, "idle" as const])) })),
  trackSpawned: (sid, a) =>
    set((s) => {
      const list = (s.agents[sid] ?? []).filter((x) => x.id !== a.id);
      const agent: SubAgent = {
        name: a.name || a.id,
        description: a.description,
        background: a.background === true,
        parentToolCallId: a.parentToolCallId ?? null,
        status: "running",
        startedAt: Date.now(),
        progress: [],
        ...a,
      } as SubAgent;
      return { agents: { ...s.agents, [sid]: [...list, agent] } };
    }),
  appendProgress: (sid, agentId, entry) =>
    set((s) => ({
      agents: {
        ...s.agents,
        [sid]: (s.agents[sid] ?? []).map((a) => {
          if (a.id !== agentId) return a;
          const e = {
            id:
              (entry.progressId as string) || `agent_progress_${Date.now()}_${Math.random().toString(36).slice(2, 8)}`,
            timestamp: Date.now(),
            ...entry,
          };
          const text = typeof entry.text === "string" && entry.text.trim() ? entry.text.trim() : a.lastStatusText;
          return { ...a, progress: [...a.progress, e].slice(-80), lastStatusText: text };
        }),
      },
    })),
  completeAgent: (sid, agentId, result, error, finalStatus) =>
    set((s) => ({
      agents: {
        ...s.agents,
        [sid]: (s.agents[sid] ?? []).map((a) => {
          if (a.id !== agentId) return a;
          const status =
            finalStatus === "aborted" || finalStatus === "failed" || finalStatus === "completed"
              ? finalStatus
              : error
                ? "failed"
                : "completed";
          return { ...a, status, result, error, completedAt: Date.now() };
        }),
      },
    })),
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
