// Engine working state the conversation reads: skills, todos, context use, computer-use progress,
// worktree merge state and the turn error banner. Later panels fill the rest of this store.
import { create } from "zustand";
import { readJson, writeStorage } from "../platform/storage";
import { asObject, objectOrNull, text } from "../platform/json";
import { debounce } from "./createStore";
import { onSessionDeleted } from "./session";
import { perMode, type Mode, type Usage } from "./types";
import { registerFlushBeforeRestart } from "./restartGuard";
import type { BackgroundTask } from "../transport/generated/records";
import type { McpApprovalRequest, McpServerStatus } from "../transport/generated/events";

export type { BackgroundTask };

export interface Todo {
  id?: string;
  content: string;
  status: "pending" | "in_progress" | "completed" | "aborted";
  activeForm?: string;
}

const TODO_STATUSES: readonly Todo["status"][] = ["pending", "in_progress", "completed", "aborted"];

/**
 * A todo as the views read it, from the engine's list or the copy kept in this browser: each
 * value checked, a status the list does not know drawn as pending; none without its text.
 */
export function todoFrom(raw: unknown): Todo | null {
  const t = objectOrNull(raw);
  if (!t || !text(t.content)) return null;
  const optional = (v: unknown) => (typeof v === "string" ? v : undefined);
  return {
    id: optional(t.id),
    content: text(t.content),
    status: TODO_STATUSES.find((s) => s === t.status) ?? "pending",
    activeForm: optional(t.activeForm),
  };
}

/** The todo lists kept in this browser, per session: a list that is not one is dropped. */
function todoListsFrom(raw: unknown): Record<string, Todo[]> {
  const lists: Record<string, Todo[]> = {};
  for (const [sessionId, list] of Object.entries(asObject(raw)))
    if (Array.isArray(list)) lists[sessionId] = list.flatMap((x: unknown) => todoFrom(x) ?? []);
  return lists;
}
export interface TurnErrorBanner {
  title: string;
  message: string;
  summary?: string;
  raw?: string;
  kind: string;
  retryable: boolean;
  errorCode?: string;
  statusCode?: string;
  at: number;
}
/** The question shown before an MCP server's command runs, as the approval dialog reads it. */
export type McpApproval = Omit<McpApprovalRequest, "sessionId" | "toolName">;

/** An approval question from the engine (an event, or a server's record) with its defaults. */
export function mcpApprovalFrom(p: Record<string, unknown>): McpApproval {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const env = p.env && typeof p.env === "object" && !Array.isArray(p.env) ? (p.env as Record<string, unknown>) : {};
  return {
    name: text(p.name),
    transport: p.transport === "http" ? "http" : "stdio",
    command: text(p.command),
    args: Array.isArray(p.args) ? p.args.map((a) => String(a)) : [],
    env: Object.fromEntries(Object.entries(env).map(([k, v]) => [k, String(v)])),
    configHash: text(p.configHash),
  };
}

export type ContextWarnBucket = 50 | 55;

function usedShare(usage: Usage | undefined): number {
  if (!usage || !(usage.contextWindow > 0)) return 0;
  return (usage.estimatedTokens || 0) / usage.contextWindow;
}

/** 55 from 55 % up to 60 % used, 50 from 50 % up to 55 %; none otherwise (also from 60 %). */
export function contextWarnBucketOf(usage: Usage | undefined): ContextWarnBucket | null {
  if (!usage || !(usage.contextWindow > 0)) return null;
  const share = usedShare(usage);
  if (share >= 0.55 && share < 0.6) return 55;
  if (share >= 0.5 && share < 0.55) return 50;
  return null;
}

export interface ToolsState {
  mcpServers: McpServerStatus[];
  mcpConfigError: unknown;
  mcpApproval: unknown;
  mcpOAuth: { name: string; authorizationUrl: string; redirectUri?: string } | null;
  skills: Record<Mode, unknown[]>;
  todos: Record<string, Todo[]>;
  contextUsage: Record<string, Usage>;
  /** The context warning of a session (50 or 55 % used) and the level the user put away. */
  contextWarnBucket: Record<string, ContextWarnBucket>;
  dismissedContextWarnBucket: Record<string, ContextWarnBucket>;
  cuaProgress: string | null;
  cuaLiveStates: Record<string, unknown>;
  cuaPlanProposals: Record<string, unknown>;
  cuaWaitInterventions: Record<string, unknown>;
  mergeWorktreeInProgress: Record<string, true>;
  mergeWorktreeError: Record<string, TurnErrorBanner>;
  backgroundTasks: Record<string, BackgroundTask[]>;
  rollupProposals: unknown[];

  setSkillsForAllModes(skills: unknown[]): void;
  setTodos(sessionId: string, todos: Todo[]): void;
  mapTodos(sessionId: string, fn: (t: Todo) => Todo): void;
  setContextUsage(sessionId: string, usage: Usage): void;
  removeContextUsage(sessionId: string): void;
  dismissContextWarn(sessionId: string, bucket: ContextWarnBucket): void;
  setCuaProgress(text: string | null): void;
  clearCuaLiveStates(): void;
  setCuaLiveState(sessionId: string, state: unknown): void;
  clearPlanProposals(sessionId?: string): void;
  clearWaitIntervention(sessionId?: string): void;
  setTurnError(sessionId: string, banner: Omit<TurnErrorBanner, "at"> | null): void;
  setMcpServers(list: McpServerStatus[]): void;
  setMcpOAuth(x: ToolsState["mcpOAuth"]): void;
  forgetSession(sessionId: string): void;
  setMergeInProgress(sessionId: string, inProgress: boolean): void;
  setBackgroundTasks(sessionId: string, tasks: BackgroundTask[]): void;
  upsertBackgroundTask(sessionId: string, task: BackgroundTask): void;
  setWaitIntervention(sessionId: string, w: unknown): void;
  setPlanProposal(sessionId: string, p: unknown): void;
  setMcpConfigError(e: unknown): void;
  setMcpApproval(a: unknown): void;
  setRollupProposals(list: unknown[]): void;
}

const KEY = "halvon-tools";
function loadPersisted(): Pick<ToolsState, "todos" | "contextUsage"> {
  const d = readJson<Record<string, unknown>>(KEY);
  const obj = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? v : {});
  return {
    todos: todoListsFrom(d?.todos),
    contextUsage: obj(d?.contextUsage) as ToolsState["contextUsage"],
  };
}

const without = <T>(map: Record<string, T>, key?: string): Record<string, T> => {
  if (key === undefined) return {};
  const next = { ...map };
  delete next[key];
  return next;
};

export const useToolsStore = create<ToolsState>()((set, get) => {
  const persist = debounce(() => {
    const { todos, contextUsage } = get();
    if (!writeStorage(KEY, JSON.stringify({ todos, contextUsage })))
      console.warn("[Tools] localStorage quota exceeded");
  }, 500);
  registerFlushBeforeRestart(persist.flush);
  return {
    mcpServers: [],
    mcpConfigError: null,
    mcpApproval: null,
    mcpOAuth: null,
    skills: perMode<unknown[]>(() => []),
    ...loadPersisted(),
    contextWarnBucket: {},
    dismissedContextWarnBucket: {},
    cuaProgress: null,
    cuaLiveStates: {},
    cuaPlanProposals: {},
    cuaWaitInterventions: {},
    mergeWorktreeInProgress: {},
    mergeWorktreeError: {},
    backgroundTasks: {},
    rollupProposals: [],

    setSkillsForAllModes: (skills) =>
      set((s) => ({ skills: { ...s.skills, chat: skills, cowork: skills, code: skills } })),
    setTodos: (sessionId, todos) => {
      set((s) => ({ todos: { ...s.todos, [sessionId]: todos } }));
      persist.schedule();
    },
    mapTodos: (sessionId, fn) => {
      const list = get().todos[sessionId];
      if (!list) return;
      set((s) => ({ todos: { ...s.todos, [sessionId]: list.map(fn) } }));
      persist.schedule();
    },
    setContextUsage: (sessionId, usage) => {
      set((s) => {
        const previous = contextWarnBucketOf(s.contextUsage[sessionId]);
        const next = contextWarnBucketOf(usage);
        const dismissed = s.dismissedContextWarnBucket[sessionId];
        let warn = s.contextWarnBucket;
        if (next === null) warn = without(warn, sessionId);
        else if (next > (previous ?? 0) && next > (dismissed ?? 0)) warn = { ...warn, [sessionId]: next };
        const forget = dismissed !== undefined && usedShare(usage) < 0.5;
        return {
          contextUsage: { ...s.contextUsage, [sessionId]: usage },
          contextWarnBucket: warn,
          dismissedContextWarnBucket: forget
            ? without(s.dismissedContextWarnBucket, sessionId)
            : s.dismissedContextWarnBucket,
        };
      });
      persist.schedule();
    },
    dismissContextWarn: (sessionId, bucket) =>
      set((s) => ({
        contextWarnBucket: without(s.contextWarnBucket, sessionId),
        dismissedContextWarnBucket: { ...s.dismissedContextWarnBucket, [sessionId]: bucket },
      })),
    removeContextUsage: (sessionId) => {
      set((s) => ({ contextUsage: without(s.contextUsage, sessionId) }));
      persist.schedule();
    },
    setCuaProgress: (text) => set({ cuaProgress: text }),
    clearCuaLiveStates: () => set({ cuaLiveStates: {} }),
    setCuaLiveState: (sessionId, state) =>
      set((s) => ({
        cuaLiveStates: state ? { ...s.cuaLiveStates, [sessionId]: state } : without(s.cuaLiveStates, sessionId),
      })),
    clearPlanProposals: (sessionId) => set((s) => ({ cuaPlanProposals: without(s.cuaPlanProposals, sessionId) })),
    clearWaitIntervention: (sessionId) =>
      set((s) => ({ cuaWaitInterventions: without(s.cuaWaitInterventions, sessionId) })),
    setTurnError: (sessionId, banner) =>
      set((s) => ({
        mergeWorktreeError: banner
          ? { ...s.mergeWorktreeError, [sessionId]: { ...banner, at: Date.now() } }
          : without(s.mergeWorktreeError, sessionId),
      })),
    setMcpServers: (list) => set({ mcpServers: list, mcpConfigError: null }),
    setMcpOAuth: (x) => set({ mcpOAuth: x }),
    setMergeInProgress: (id, on) =>
      set((s) => ({
        mergeWorktreeInProgress: on
          ? { ...s.mergeWorktreeInProgress, [id]: true }
          : without(s.mergeWorktreeInProgress, id),
      })),
    setBackgroundTasks: (id, tasks) =>
      set((s) => ({ backgroundTasks: { ...s.backgroundTasks, [id]: tasks.slice(0, 20) } })),
    upsertBackgroundTask: (id, task) =>
      set((s) => {
        const rest = (s.backgroundTasks[id] ?? []).filter((t) => t.id !== task.id);
        const old = (s.backgroundTasks[id] ?? []).find((t) => t.id === task.id);
        return { backgroundTasks: { ...s.backgroundTasks, [id]: [{ ...old, ...task }, ...rest].slice(0, 20) } };
      }),
    setWaitIntervention: (id, w) => set((s) => ({ cuaWaitInterventions: { ...s.cuaWaitInterventions, [id]: w } })),
    setPlanProposal: (id, p) =>
      set((s) => ({ cuaPlanProposals: p ? { ...s.cuaPlanProposals, [id]: p } : without(s.cuaPlanProposals, id) })),
    setMcpConfigError: (e) => set({ mcpConfigError: e }),
    setMcpApproval: (a) => set({ mcpApproval: a }),
    setRollupProposals: (list) => set({ rollupProposals: list }),
    forgetSession: (id) => {
      set((s) => ({
        todos: without(s.todos, id),
        contextUsage: without(s.contextUsage, id),
        contextWarnBucket: without(s.contextWarnBucket, id),
        dismissedContextWarnBucket: without(s.dismissedContextWarnBucket, id),
        cuaPlanProposals: without(s.cuaPlanProposals, id),
        backgroundTasks: without(s.backgroundTasks, id),
        mergeWorktreeError: without(s.mergeWorktreeError, id),
      }));
      persist.schedule();
    },
  };
});
onSessionDeleted((id) => useToolsStore.getState().forgetSession(id));
