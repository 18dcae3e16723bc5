// The cloud computer-use timeline: a run's goals with their actions and screenshots, from the
// live state of a running task or from a snapshot stored with a message.
import { translate } from "./texts";
import { safeScreenshotSrc } from "./brainSteps";
import { text } from "../platform/json";

export interface TimelineGoal {
  id: string;
  goal: string;
  status: string;
  currentAction: string;
  screenshotUrl: string | null;
}

export interface TimelineState {
  statusText: string;
  goals: TimelineGoal[];
  startedAt: number | null;
  updatedAt: number | null;
  mode: string;
  taskModel: string;
  taskId: string;
  resultText: string;
}

export const FINAL_STATUS = ["已完成", "已失败", "已停止"];

const time = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** A live state or stored snapshot as the view reads it; anything else is null. */
export function timelineOf(value: unknown): TimelineState | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const goals = (Array.isArray(v.goals) ? v.goals : [])
    .filter((g): g is Record<string, unknown> => !!g && typeof g === "object")
    .map((g, i) => ({
      id: text(g.id) || `goal_${i}`,
      goal: text(g.goal),
      status: text(g.status) || "running",
      currentAction: text(g.currentAction),
      screenshotUrl: safeScreenshotSrc(g.screenshotUrl),
    }));
  return {
    statusText: text(v.statusText),
    goals,
    startedAt: time(v.startedAt),
    updatedAt: time(v.updatedAt),
    mode: text(v.mode),
    taskModel: text(v.taskModel),
    taskId: text(v.taskId),
    resultText: text(v.resultText),
  };
}

function modeLabel(mode: string): string {
  return mode === "execute" || mode === "process" ? translate(`settings.saasMode.${mode}`) : mode;
}

function modelLabel(model: string): string {
  return model === "basic" || model === "ultra" ? translate(`settings.saasTaskModel.${model}`) : model;
}

/** "Worked for 12.5s  Mode: Execute · Model: Basic", each part only when known. */
export function timelineHeader(s: TimelineState): string {
  const parts: string[] = [];
  if (s.startedAt !== null && s.updatedAt !== null && s.updatedAt >= s.startedAt) {
    const seconds = ((s.updatedAt - s.startedAt) / 1000).toFixed(1).replace(/\.0$/, "");
    parts.push(translate("message.cuaTimeline.workedFor", { seconds }));
  }
  const settings = [
    s.mode ? `${translate("message.cuaTimeline.mode")}: ${modeLabel(s.mode)}` : "",
    s.taskModel ? `${translate("message.cuaTimeline.model")}: ${modelLabel(s.taskModel)}` : "",
  ].filter(Boolean);
  if (settings.length) parts.push(settings.join(" · "));
  return parts.join("  ");
}

/** The index of the latest goal with a usable screenshot, or -1. */
export function latestShotIndex(goals: TimelineGoal[]): number {
  for (let i = goals.length - 1; i >= 0; i--) if (goals[i].screenshotUrl) return i;
  return -1;
}

/** The index of the running goal (the first one not yet finished), or -1. */
export function runningIndex(goals: TimelineGoal[]): number {
  return goals.findIndex((g) => g.status !== "success" && g.status !== "failed");
}

const cut = (s: string) => s.slice(0, 260);

export function snapshotKeys(s: TimelineState): string[] {
  const last = s.goals[s.goals.length - 1];
  const state = [
    s.startedAt ?? "",
    s.statusText,
    cut(last?.goal ?? ""),
    last?.status ?? "",
    cut(last?.currentAction ?? ""),
    cut(s.resultText),
  ].join(":");
  return [...(s.taskId ? [`task:${s.taskId}`] : []), `state:${state}`];
}

/** A finished live state already stored as a timeline message is not shown a second time. */
export function liveStateShown(live: TimelineState, stored: TimelineState[]): boolean {
  if (!FINAL_STATUS.includes(live.statusText)) return true;
  const keys = new Set(stored.flatMap(snapshotKeys));
  return !snapshotKeys(live).some((k) => keys.has(k));
}
