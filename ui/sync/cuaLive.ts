// The live state of a cloud computer-use run, folded from the engine's step updates, and the
// timeline snapshots that keep a finished run in the conversation.
import { translate } from "../stores/texts";
import type { Message } from "../stores/messages";
import { FINAL_STATUS, snapshotKeys, timelineOf } from "../stores/cuaTimeline";
import { safeScreenshotSrc } from "../stores/brainSteps";
import type { Payload } from "./routeTypes";
import { asObject as obj, numberLike, text as str } from "../platform/json";

export type CuaPhase = "planning" | "planning_with_plan" | "executing";
export type CuaGoalStatus = "running" | "success" | "failed";

export interface CuaLiveGoal {
  id: string;
  goal: string;
  status: CuaGoalStatus;
  currentAction: string;
  screenshotUrl: string | null;
}

export interface CuaLiveState {
  phase: CuaPhase;
  statusText: string;
  goals: CuaLiveGoal[];
  takeoverActive: boolean;
  startedAt: number;
  updatedAt: number;
  mode: string;
  taskModel: string;
  taskId: string;
  resultText: string;
}

const clip = (v: unknown, n: number) => str(v).trim().slice(0, n);

// ---- action descriptions ----

function cutText(v: unknown, n: number): string {
  const s = (typeof v === "string" ? v : typeof v === "number" ? String(v) : "").replace(/\s+/g, " ").trim();
  return s.length > n ? s.slice(0, Math.max(1, n - 1)).trimEnd() + "…" : s;
}

const NAMES: Record<string, string> = {
  rightsingle: "right_click",
  scroll_up: "scroll",
  scroll_down: "scroll",
  type: "type_text",
  input_text: "type_text",
  hotkey: "key_press",
  multi_hotkey: "key_press",
  press_combination: "key_press",
};

const num = (v: unknown) => numberLike(v, null);

function point(a: Payload, xk: string, yk: string, pk: string): string | null {
  const x = num(a[xk]);
  const y = num(a[yk]);
  if (x !== null && y !== null) return `(${x}, ${y})`;
  const p = a[pk];
  if (Array.isArray(p) && p.length >= 2 && num(p[0]) !== null && num(p[1]) !== null) return `(${p[0]}, ${p[1]})`;
  const o = obj(p);
  if (num(o.x) !== null && num(o.y) !== null) return `(${o.x}, ${o.y})`;
  if (typeof p === "string" && p.trim()) return `(${p.trim().replace(/^\(|\)$/g, "")})`;
  return null;
}

function seconds(ms: number | null, s: number | null): string | null {
  const v = ms !== null ? ms / 1000 : s;
  if (v === null) return null;
  return (Number.isInteger(v) ? String(v) : v.toFixed(1).replace(/\.0$/, "")) + "s";
}

function parseAction(action: unknown): { name: string; args: Payload; template: string } | string | null {
  let a = action;
  if (typeof a === "string") {
    const t = a.trim();
    if (!t) return null;
    if (t.startsWith("{")) {
      try {
        a = JSON.parse(t);
      } catch {
        return t;
      }
    } else return t;
  }
  const o = obj(a);
  const name = str(o.name) || str(o.action) || str(o.type);
  if (name) {
    const args = { ...obj(o.arguments ?? o.args ?? o.parameters), ...o };
    return { name, args, template: str(o.desc_template) };
  }
  const keys = Object.keys(o);
  if (keys.length === 1) return { name: keys[0], args: obj(o[keys[0]]), template: "" };
  return null;
}

/** A short readable sentence for one computer action (the current action of a goal). */
export function describeCuaAction(action: unknown, max = 220): string {
  const limit = Math.max(24, max);
  const parsed = parseAction(action);
  if (!parsed) return "";
  if (typeof parsed === "string") return cutText(parsed, limit);
  const raw = parsed.name.trim().toLowerCase();
  const name = NAMES[raw] ?? raw;
  const a = parsed.args;
  const tr = (k: string, vars?: Record<string, string>) => translate(`message.cuaAction.${k}`, vars);
  let out: string;
  switch (name) {
    case "open_app": {
      const app = cutText(a.app_name ?? a.name, 80);
      out = app && app !== raw ? tr("openApp", { app }) : tr("openAppFallback");
      break;
    }
    case "click":
    case "double_click":
    case "right_click":
    case "move_mouse": {
      const key = { click: "click", double_click: "doubleClick", right_click: "rightClick", move_mouse: "moveMouse" }[
        name
      ];
      out = tr(key, { target: point(a, "x", "y", "position") ?? tr("currentPosition") });
      break;
    }
    case "drag":
      out = tr("drag", {
        from: point(a, "x1", "y1", "position1") ?? tr("unknownPosition"),
        to: point(a, "x2", "y2", "position2") ?? tr("unknownPosition"),
      });
      break;
    case "scroll": {
      const amount = [a.amount, a.dy, a.delta, a.y].map(num).find((v) => v !== null && Math.round(v) !== 0);
      const dir = str(a.direction).toLowerCase() || (raw === "scroll_up" ? "up" : raw === "scroll_down" ? "down" : "");
      if (amount !== undefined && amount !== null) out = tr("scroll", { amount: String(Math.round(amount)) });
      else if (dir === "up" || dir === "down")
        out = tr("scroll", { amount: tr(dir === "up" ? "scrollUp" : "scrollDown") });
      else out = tr("scrollFallback");
      break;
    }
    case "type_text": {
      const text = cutText(a.text ?? a.value, 60);
      out = text ? tr("typeText", { text }) : tr("typeTextFallback");
      break;
    }
    case "key_press": {
      const list = Array.isArray(a.keys) ? a.keys.map((k) => str(k) || String(k)).join(" + ") : "";
      const keys = cutText(
        list || str(a.key) || str(a.hotkey) || [a.key1, a.key2, a.key3].map(str).filter(Boolean).join(" + "),
        60,
      );
      out = keys ? tr("keyPress", { keys }) : tr("keyPressFallback");
      break;
    }
    case "wait": {
      const d = seconds(num(a.ms ?? a.duration_ms), num(a.seconds ?? a.duration));
      out = d ? tr("wait", { duration: d }) : tr("waitFallback");
      break;
    }
    case "get_screen_size":
      out = tr("getScreenSize");
      break;
    case "get_app_list":
      out = tr("getAppList");
      break;
    case "get_mouse_pos":
      out = tr("getMousePos");
      break;
    case "done":
      out = tr("done");
      break;
    default: {
      if (parsed.template) out = parsed.template;
      else {
        const skip = new Set(["name", "action", "type", "arguments", "args", "parameters", "desc_template"]);
        const args = Object.entries(a)
          .filter(([k, v]) => !skip.has(k) && v !== undefined && v !== null && typeof v !== "object")
          .slice(0, 3)
          .map(([k, v]) => `${k}=${cutText(String(v), 36)}`);
        out = args.length ? `${parsed.name}(${args.join(", ")})` : parsed.name;
      }
    }
  }
  return cutText(out, limit);
}

// ---- the reducer ----

const STATUSES = [
  "pending",
  "planning",
  "confirming",
  "prepared",
  "planned",
  "running",
  "success",
  "completed",
  "failed",
  "stopped",
];
const FINAL = ["failed", "success", "completed", "stopped"];
const NOT_A_GOAL = [
  "corvane task created",
  "corvane is generating a plan",
  "corvane task is running",
  "execution plan:",
  "plan ready",
  "plan confirmed",
  "final state captured",
];
const SHOT_KEYS = ["image_url", "imageUrl", "current_image_url", "currentImageUrl"];

function statusOf(raw: Payload, evaluation: string): string {
  const s = str(raw.status).trim().toLowerCase();
  if (STATUSES.includes(s)) return s;
  const e = evaluation.toLowerCase();
  if (e.includes("task created")) return "pending";
  if (e.includes("planning") || e.includes("plan update")) return "planning";
  if (e.includes("plan ready")) return "confirming";
  if (e.includes("prepared") || e.includes("plan confirmed")) return "planned";
  if (e.includes("running") || e.includes("action received") || e.includes("waiting for completion")) return "running";
  if (e.includes("failed") || e.includes("error")) return "failed";
  if (e.includes("success") || e.includes("completed")) return "success";
  return "";
}

/** True when the update announces a new cloud task. */
export function isNewCloudTask(raw: Payload): boolean {
  return (
    str(raw.step_evaluate).toLowerCase().includes("task created") ||
    str(raw.analysis).trim().toLowerCase().startsWith("corvane task created")
  );
}

function screenshotOf(raw: Payload): string | null {
  const ctx = obj(raw.agent_context);
  for (const v of [...SHOT_KEYS.map((k) => raw[k]), ctx.image_url, ctx.imageUrl]) {
    const s = safeScreenshotSrc(v);
    if (s) return s;
  }
  return null;
}

let goalSeq = 0;

/** Folds one cloud step update into the run's live state. */
export function reduceCuaLiveState(prev: CuaLiveState | null, raw: Payload, now: number = Date.now()): CuaLiveState {
  const evaluation = clip(raw.step_evaluate, 120);
  const analysis = clip(raw.analysis, 400);
  const nextGoal = clip(raw.next_goal, 280);
  const resultIn = clip(str(raw.result_summary) || str(raw.result) || str(raw.summary), 1400);
  const mode = clip(str(raw.execution_mode) || str(raw.executionMode) || str(raw.saas_mode), 40) || prev?.mode || "";
  const taskModel = clip(str(raw.task_model) || str(raw.taskModel), 40) || prev?.taskModel || "";
  const taskIdIn = clip(str(raw.task_id) || str(raw.taskId), 160);
  const status = statusOf(raw, evaluation);
  const fresh = !prev || isNewCloudTask(raw);
  let goals: CuaLiveGoal[] = fresh ? [] : prev.goals.map((g) => ({ ...g }));
  const startedAt = fresh ? now : prev.startedAt;
  const resultText = resultIn || (fresh ? "" : prev.resultText);
  const taskId = taskIdIn || (fresh ? "" : prev.taskId);

  const a = analysis.toLowerCase();
  const goalText = nextGoal || (analysis && !NOT_A_GOAL.some((p) => a.startsWith(p)) ? analysis : "");
  const marks = `${evaluation} ${status}`.toLowerCase();
  const goalStatus: CuaGoalStatus =
    marks.includes("fail") || marks.includes("error")
      ? "failed"
      : marks.includes("success") || marks.includes("complete") || marks.includes("done")
        ? "success"
        : "running";
  if (goalText) {
    const last = goals[goals.length - 1];
    if (!last || last.goal !== goalText) {
      if (last && last.status === "running") last.status = goalStatus === "failed" ? "failed" : "success";
      goals.push({
        id: `goal_${now}_${++goalSeq}`,
        goal: goalText,
        status: goalStatus,
        currentAction: "",
        screenshotUrl: null,
      });
    } else last.status = goalStatus;
  }
  const newest = goals[goals.length - 1];
  if (newest) {
    const actions = Array.isArray(raw.actions) ? raw.actions : [];
    for (const act of actions) {
      const d = describeCuaAction(act);
      if (d) {
        newest.currentAction = d;
        break;
      }
    }
    const shot = screenshotOf(raw);
    if (shot) newest.screenshotUrl = shot;
  }
  if (FINAL.includes(status))
    goals = goals.map((g) =>
      g.status === "running" ? { ...g, status: status === "failed" ? "failed" : "success" } : g,
    );

  const running = goals.some((g) => g.status === "running");
  const withPlan =
    ["plan update", "plan ready", "prepared", "planned"].some((w) => evaluation.toLowerCase().includes(w)) ||
    a.startsWith("execution plan:") ||
    prev?.phase === "planning_with_plan";
  const phase: CuaPhase =
    ["prepared", "planned", "running"].includes(status) || running
      ? "executing"
      : status === "confirming" || withPlan
        ? "planning_with_plan"
        : "planning";
  const planning = withPlan ? "正在制定计划" : "规划中";
  const statusText =
    status === "success" || status === "completed"
      ? "已完成"
      : status === "failed"
        ? "已失败"
        : status === "stopped"
          ? "已停止"
          : ["prepared", "planned", "running"].includes(status)
            ? "执行中"
            : status === "confirming"
              ? "等待确认计划"
              : status
                ? planning
                : running
                  ? "执行中"
                  : planning;
  return {
    phase,
    statusText,
    goals,
    takeoverActive: running && !FINAL.includes(status),
    startedAt,
    updatedAt: now,
    mode,
    taskModel,
    taskId,
    resultText,
  };
}

// ---- timeline snapshots ----

/** True when the state has something worth keeping in the conversation. */
export function hasContent(s: CuaLiveState): boolean {
  return s.goals.length > 0 || !!s.resultText || FINAL_STATUS.includes(s.statusText);
}

export function snapshotOf(s: CuaLiveState) {
  return {
    statusText: s.statusText,
    goals: s.goals.map((g) => ({
      id: g.id,
      goal: g.goal,
      status: g.status,
      currentAction: g.currentAction,
      screenshotUrl: safeScreenshotSrc(g.screenshotUrl),
    })),
    takeoverActive: false,
    startedAt: s.startedAt,
    updatedAt: s.updatedAt,
    mode: s.mode,
    taskModel: s.taskModel,
    taskId: s.taskId,
    resultText: s.resultText,
  };
}

const rand8 = () =>
  Array.from({ length: 8 }, () => "0123456789abcdefghijklmnopqrstuvwxyz"[Math.floor(Math.random() * 36)]).join("");

/**
 * The session's messages with the state's snapshot added (at the end, or before the latest user
 * message), or null when the same snapshot is already there or was inserted before.
 */
export function withSnapshot(
  messages: Message[],
  state: CuaLiveState,
  inserted: Set<string>,
  where: "append" | "beforeLastUser",
  now: number = Date.now(),
): Message[] | null {
  const snap = snapshotOf(state);
  const keys = snapshotKeys(timelineOf(snap)!);
  const existing = new Set(
    messages.flatMap((m) => {
      const t = m.cuaTimeline ? timelineOf(m.cuaTimeline) : null;
      return t ? snapshotKeys(t) : [];
    }),
  );
  if (keys.some((k) => inserted.has(k) || existing.has(k))) return null;
  keys.forEach((k) => inserted.add(k));
  const message = {
    id: `cua_timeline_${now}_${rand8()}`,
    role: "assistant",
    content: "",
    timestamp: now,
    cuaTimeline: snap,
  } as Message;
  const out = [...messages];
  let at = out.length;
  if (where === "beforeLastUser") {
    for (let i = out.length - 1; i >= 0; i--)
      if (out[i].role === "user") {
        at = i;
        break;
      }
  }
  out.splice(at, 0, message);
  return out;
}
