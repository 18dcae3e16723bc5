// The history of computer-use tasks run in the cloud: its pages, the detail of one entry and its
// conversion into a local "cua" conversation with a step timeline.
import { create } from "zustand";
import { getAuthSidecarSnapshot } from "./auth";
import type { Message } from "./messages";
import { requestJson } from "../platform/fetch";
import { isObject as isObj } from "../platform/json";

export const HISTORY_PAGE_SIZE = 30;

const str = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
const strList = (v: unknown) => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);
const cut = (t: string, n: number) => (t.length > n ? t.slice(0, n) : t);

export interface HistoryEntry {
  id: string;
  name: string;
  deviceId: string;
  userId: string;
  createdAt: number;
  updatedAt: number;
}

export interface AgentContext {
  id: string;
  goal: string;
  status: string;
  failedMsg: string;
  summary: string;
  errCode: number | null;
  imageUrl: string;
  plan: string[];
  actionList: string[];
  goalActionMemory: string[];
}

export interface HistoryStep {
  id: string;
  command: string;
  status: string;
  result: string;
  failedMsg: string;
  agentFailedMsg: string;
  createdAt: number;
  updatedAt: number;
  isEnd: boolean;
  chatHistoryId: string;
  workflowId: string;
  description: string;
  scheduleType: string;
  type: string;
  imageUrl: string;
  planReady: boolean;
  enablePlan: boolean;
  mode: string;
  taskModel: string;
  userPlan: { stepId: string; description: string; stepType: string; prompt: string; selectedOption: string }[];
  agentContext: AgentContext | null;
}

export interface HistoryDetail extends HistoryEntry {
  content: HistoryStep[];
}

export function parseEntry(raw: unknown): HistoryEntry | null {
  if (!isObj(raw)) return null;
  const id = str(raw.id).trim();
  if (!id) return null;
  return {
    id,
    name: str(raw.name),
    deviceId: str(raw.device_id ?? raw.deviceId),
    userId: str(raw.user_id ?? raw.userId),
    createdAt: num(raw.created_at ?? raw.createdAt),
    updatedAt: num(raw.updated_at ?? raw.updatedAt),
  };
}

function parseAgentContext(raw: unknown): AgentContext | null {
  if (!isObj(raw)) return null;
  const code = raw.err_code ?? raw.errCode;
  const ctx: AgentContext = {
    id: str(raw.id),
    goal: str(raw.goal),
    status: str(raw.status),
    failedMsg: str(raw.failed_msg ?? raw.failedMsg),
    summary: str(raw.summary),
    errCode: typeof code === "number" && Number.isFinite(code) ? code : null,
    imageUrl: str(raw.image_url ?? raw.imageUrl),
    plan: strList(raw.plan),
    actionList: strList(raw.action_list ?? raw.actionList),
    goalActionMemory: strList(raw.goal_action_memory ?? raw.goalActionMemory),
  };
  const empty =
    !ctx.id &&
    !ctx.goal &&
    !ctx.status &&
    !ctx.failedMsg &&
    !ctx.summary &&
    ctx.errCode === null &&
    !ctx.imageUrl &&
    !ctx.plan.length &&
    !ctx.actionList.length &&
    !ctx.goalActionMemory.length;
  return empty ? null : ctx;
}

export function parseStep(raw: unknown): HistoryStep | null {
  if (!isObj(raw)) return null;
  const id = str(raw.id);
  const command = str(raw.command);
  if (!id && !command) return null;
  const plan = Array.isArray(raw.user_plan ?? raw.userPlan) ? ((raw.user_plan ?? raw.userPlan) as unknown[]) : [];
  return {
    id,
    command,
    status: str(raw.status),
    result: str(raw.result),
    failedMsg: str(raw.failed_msg) || str(raw.agent_failed_msg),
    agentFailedMsg: str(raw.agent_failed_msg ?? raw.agentFailedMsg),
    createdAt: num(raw.created_at ?? raw.createdAt),
    updatedAt: num(raw.updated_at ?? raw.updatedAt),
    isEnd: raw.is_end === true || raw.isEnd === true,
    chatHistoryId: str(raw.chat_history_id ?? raw.chatHistoryId),
    workflowId: str(raw.workflow_id ?? raw.workflowId),
    description: str(raw.description),
    scheduleType: str(raw.schedule_type ?? raw.scheduleType),
    type: str(raw.type),
    imageUrl: str(raw.image_url ?? raw.imageUrl),
    planReady: raw.plan_ready === true || raw.planReady === true,
    enablePlan: raw.enable_plan === true || raw.enablePlan === true,
    mode: str(raw.mode),
    taskModel: str(raw.task_model ?? raw.taskModel),
    userPlan: plan.filter(isObj).map((p) => ({
      stepId: str(p.step_id ?? p.stepId),
      description: str(p.description),
      stepType: str(p.step_type ?? p.stepType),
      prompt: str(p.prompt),
      selectedOption: str(p.selected_option ?? p.selectedOption),
    })),
    agentContext: parseAgentContext(raw.agent_context ?? raw.agentContext),
  };
}

// ---- requests ----

async function historyRequest(method: string, path: string): Promise<unknown> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token || !snap.authApiBase)
    throw new Error("Cloud login is required to access SaaS CUA history");
  const url = new URL(path, snap.authApiBase.replace(/\/*$/, "/")).href;
  const res = await requestJson(url, {
    method,
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + snap.token },
  });
  const body = res.body;
  const b = isObj(body) ? body : {};
  if (!res.ok) {
    const message = str(b.message) || (isObj(b.data) ? str(b.data.message) : "");
    throw new Error(message || "Corvane history request failed (" + res.status + ")");
  }
  return b.data !== undefined ? b.data : body;
}

const enc = encodeURIComponent;
export const historyApi = {
  async page(n: number): Promise<HistoryEntry[]> {
    const a = await historyRequest("GET", `/api/v1/history_nosearch?current_page=${n}&page_size=${HISTORY_PAGE_SIZE}`);
    const list = isObj(a) && Array.isArray(a.chat_histories) ? a.chat_histories : [];
    return list.map(parseEntry).filter((e): e is HistoryEntry => !!e);
  },
  async detail(id: string): Promise<HistoryDetail> {
    const a = await historyRequest("GET", `/api/v1/history/${enc(id)}`);
    const o = isObj(a) ? a : {};
    const entry = parseEntry({ id, ...o }) as HistoryEntry;
    const content = Array.isArray(o.content) ? o.content : [];
    return { ...entry, content: content.map(parseStep).filter((s): s is HistoryStep => !!s) };
  },
  remove: (id: string) => historyRequest("DELETE", `/api/v1/history/${enc(id)}`),
};

// ---- the store ----

export interface CloudHistoryState {
  list: HistoryEntry[];
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  currentPage: number;
  error: string | null;
  selectedHistoryId: string | null;
  refreshList: () => Promise<void>;
  loadMore: () => Promise<void>;
  fetchHistoryDetail: (id: string) => Promise<HistoryDetail>;
  deleteHistory: (id: string) => Promise<void>;
  setSelectedHistoryId: (id: string | null) => void;
  clear: () => void;
}

const INITIAL = {
  list: [],
  loading: false,
  loadingMore: false,
  hasMore: true,
  currentPage: 0,
  error: null,
  selectedHistoryId: null,
};

export const useCloudHistoryStore = create<CloudHistoryState>()((set, get) => ({
  ...INITIAL,
  async refreshList() {
    set({ loading: true, error: null });
    try {
      const page = await historyApi.page(1);
      set({ list: page, hasMore: page.length === HISTORY_PAGE_SIZE, currentPage: 1, loading: false });
    } catch (e) {
      set({ loading: false, error: (e instanceof Error && e.message) || "Failed to load SaaS CUA history" });
      throw e;
    }
  },
  async loadMore() {
    const s = get();
    if (s.loading || s.loadingMore || !s.hasMore) return;
    set({ loadingMore: true });
    try {
      const n = s.currentPage + 1;
      const page = await historyApi.page(n);
      const known = new Set(get().list.map((e) => e.id));
      set({
        list: [...get().list, ...page.filter((e) => !known.has(e.id))],
        hasMore: page.length === HISTORY_PAGE_SIZE,
        currentPage: n,
        loadingMore: false,
      });
    } catch (e) {
      set({ loadingMore: false, error: (e instanceof Error && e.message) || "Failed to load more SaaS CUA history" });
      throw e;
    }
  },
  fetchHistoryDetail(id) {
    if (!id.trim()) return Promise.reject(new Error("History id is required"));
    return historyApi.detail(id);
  },
  async deleteHistory(id) {
    if (!id.trim()) return;
    await historyApi.remove(id);
    set((s) => ({
      list: s.list.filter((e) => e.id !== id),
      selectedHistoryId: s.selectedHistoryId === id ? null : s.selectedHistoryId,
    }));
  },
  setSelectedHistoryId: (id) => set({ selectedHistoryId: id }),
  clear: () => set({ ...INITIAL }),
}));

// ---- conversion into messages ----

const KEYS = ["goal", "actions", "image url", "starttime", "endtime", "duration", "status"];

/** One goal record of the agent's memory: "Goal=...:: Actions=[...], Status=..." and so on. */
export function parseGoalRecord(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  const lower = text.toLowerCase();
  const hits: { key: string; at: number; valueAt: number }[] = [];
  for (const key of KEYS) {
    const re = new RegExp(`(^|::|,)\\s*${key.replace(" ", "\\s*")}\\s*=`, "g");
    for (const m of lower.matchAll(re)) hits.push({ key, at: m.index!, valueAt: m.index! + m[0].length });
  }
  hits.sort((a, b) => a.at - b.at);
  hits.forEach((h, i) => {
    const end = i + 1 < hits.length ? hits[i + 1].at : text.length;
    if (!(h.key in out)) out[h.key] = text.slice(h.valueAt, end).trim();
  });
  return out;
}

function actionsOf(value: string | undefined): string[] {
  if (!value) return [];
  try {
    const v = JSON.parse(value);
    if (Array.isArray(v)) return v.map((a) => cut(typeof a === "string" ? a : JSON.stringify(a), 180));
  } catch {
    /* one text */
  }
  return [cut(value, 200)];
}

export type GoalStatus = "success" | "failed" | "running";
export function goalStatusOf(text: string): GoalStatus {
  const t = text.toLowerCase();
  if (t.includes("success") || t.includes("completed") || t.includes("done")) return "success";
  if (t.includes("failed") || t.includes("error")) return "failed";
  return "running";
}

const STATUS_TEXT: Record<string, string> = {
  pending: "规划中",
  planning: "规划中",
  confirming: "等待确认计划",
  prepared: "执行中",
  planned: "执行中",
  running: "执行中",
  success: "已完成",
  completed: "已完成",
  failed: "已失败",
  stopped: "已停止",
};

export function stepResultText(step: HistoryStep): string {
  const s = step.status.toLowerCase();
  if (s === "success" || s === "completed") return step.result || step.agentContext?.summary || "Task completed.";
  if (s === "failed") {
    const code = step.agentContext?.errCode ?? null;
    if (step.failedMsg) return step.failedMsg + (code !== null && code > 0 ? " (err_code: " + code + ")" : "");
    return step.result || "Task failed.";
  }
  if (s === "stopped") return step.result || "Task stopped.";
  return step.result;
}

interface Goal {
  id: string;
  goal: string;
  status: GoalStatus;
  currentAction: string;
  screenshotUrl: string;
  actions: string[];
  duration: string;
  rawStatus: string;
}

function goalsOf(step: HistoryStep, index: number): Goal[] {
  const ctx = step.agentContext;
  const records = (ctx?.goalActionMemory ?? []).map(parseGoalRecord).filter((r) => Object.keys(r).length);
  const base = step.id || String(index);
  let goals: Goal[] = records.map((r, n) => {
    const actions = actionsOf(r.actions);
    const raw = r.status || (n < records.length - 1 ? "success" : step.status);
    return {
      id: `history_goal_${base}_${n + 1}`,
      goal: cut(r.goal ?? "", 220) || "Step " + (n + 1),
      status: goalStatusOf(raw),
      currentAction: actions[0] ?? "",
      screenshotUrl: r["image url"] ?? "",
      actions,
      duration: r.duration ?? "",
      rawStatus: r.status ?? "",
    };
  });
  if (!goals.length) {
    const text = ctx?.goal || ctx?.plan[0] || "";
    if (text)
      goals = [
        {
          id: `history_goal_${base}_1`,
          goal: cut(text, 220),
          status: goalStatusOf(step.status),
          currentAction: ctx?.actionList[0] ?? "",
          screenshotUrl: step.imageUrl,
          actions: ctx?.actionList ?? [],
          duration: "",
          rawStatus: "",
        },
      ];
  }
  if (goals.length && step.imageUrl && !goals.some((g) => g.screenshotUrl))
    goals[goals.length - 1].screenshotUrl = step.imageUrl;
  return goals;
}

type Translate = (key: string) => string;

export function stepSummaryText(step: HistoryStep, index: number, t: Translate): string {
  const lines: string[] = [];
  if (step.createdAt && step.updatedAt && step.updatedAt >= step.createdAt) {
    const secs = (step.updatedAt - step.createdAt) / (step.updatedAt > 1e11 ? 1000 : 1);
    lines.push("Worked for " + String(Math.round(secs * 10) / 10).replace(/\.0$/, "") + "s");
  }
  // The labels of the cloud modes and task models are the settings screen's own texts.
  const modeLabel =
    step.mode === "execute" || step.mode === "process" ? t("settings.saasMode." + step.mode) : step.mode;
  const modelLabel =
    step.taskModel === "basic" || step.taskModel === "ultra"
      ? t("settings.saasTaskModel." + step.taskModel)
      : step.taskModel;
  const meta = [modeLabel && "Mode: " + modeLabel, modelLabel && "Model: " + modelLabel].filter(Boolean);
  if (meta.length) lines.push(meta.join(" · "));
  const plan = step.userPlan.length
    ? step.userPlan.map((p) => p.description || p.stepId || p.prompt)
    : (step.agentContext?.plan ?? []);
  if (plan.length) {
    lines.push("", "**执行计划**");
    plan.forEach((p, i) => lines.push(`${i + 1}. ${cut(p, 220)}`));
  }
  const goals = goalsOf(step, index);
  if (goals.length && step.agentContext?.goalActionMemory.length) {
    lines.push("", "**执行过程**");
    goals.forEach((g, i) => {
      if (i) lines.push("");
      lines.push(`[[goal:${g.status}]] ${g.goal}`);
      for (const a of g.actions) lines.push("[[action]] " + a);
      const parts = [g.duration && "耗时 " + g.duration, g.rawStatus && "状态 " + g.rawStatus].filter(Boolean);
      if (parts.length) lines.push("[[action]] " + parts.join(" · "));
    });
  }
  const result = stepResultText(step);
  if (result) lines.push("", "**任务结果**", cut(result, 600));
  else if (step.status) lines.push("", "**任务状态** " + step.status);
  const text = lines.join("\n").trim();
  return text || result || (step.status ? "Task status: " + step.status : "");
}

/** Step times come in seconds or milliseconds (told apart as the summary does); timelines keep ms. */
const inMs = (t: number, reference: number) => (t && reference && reference <= 1e11 ? t * 1000 : t);

export function historyToMessages(detail: HistoryDetail, t: Translate, now: number = Date.now()): Message[] {
  const out: Message[] = [];
  detail.content.forEach((step, i) => {
    if (!step.command) return;
    const userTs = step.createdAt || step.updatedAt || now + 2 * i;
    out.push({
      id: `corvane_${detail.id}_user_${i}`,
      role: "user",
      content: step.command,
      timestamp: userTs,
    } as Message);
    const ts = Math.max(userTs + 1, step.updatedAt);
    const goals = goalsOf(step, i);
    if (goals.length || step.status) {
      out.push({
        id: `corvane_${detail.id}_assistant_${i}`,
        role: "assistant",
        content: "",
        timestamp: ts,
        cuaTimeline: {
          statusText: STATUS_TEXT[step.status.toLowerCase()] ?? "规划中",
          goals: goals.map(({ id, goal, status, currentAction, screenshotUrl }) => ({
            id,
            goal,
            status,
            currentAction,
            screenshotUrl,
          })),
          takeoverActive: false,
          startedAt: inMs(step.createdAt, step.updatedAt),
          updatedAt: inMs(step.updatedAt, step.updatedAt),
          mode: step.mode,
          taskModel: step.taskModel,
          resultText: cut(stepResultText(step), 600),
        },
      } as Message);
    } else {
      const summary = stepSummaryText(step, i, t);
      if (!summary) return;
      out.push({
        id: `corvane_${detail.id}_assistant_${i}`,
        role: "assistant",
        content: summary,
        timestamp: ts,
      } as Message);
    }
  });
  return out;
}
