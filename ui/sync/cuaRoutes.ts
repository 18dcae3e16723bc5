// Step updates of a computer-use run: a cloud run's live state and its stored timeline, and a
// local run's progress line.
import { appLogger } from "../platform/logger";
import type { Message } from "../stores/messages";
import { useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { FINAL_STATUS } from "../stores/cuaTimeline";
import { syncCuaTimeline } from "./cuaSync";
import { addStepLine, collapse } from "./cuaSteps";
import { hasContent, isNewCloudTask, reduceCuaLiveState, withSnapshot, type CuaLiveState } from "./cuaLive";
import { str, type Payload, type RouteTable } from "./routeTypes";
import { shellHelpers } from "../transport/shell";
import { flushAllStepLines } from "./turn";
import { turnState } from "./turnState";
import { asObject as obj } from "../platform/json";

const log = appLogger.child({ component: "useSidecar" });

/** Snapshot keys already inserted, per session, so a run is stored once even after edits. */
const insertedKeys = new Map<string, Set<string>>();

export function resetCuaRoutesForTests(): void {
  insertedKeys.clear();
}

function insert(sessionId: string, state: CuaLiveState, where: "append" | "beforeLastUser"): boolean {
  const keys = insertedKeys.get(sessionId) ?? new Set<string>();
  insertedKeys.set(sessionId, keys);
  const current: Message[] = useSessionStore.getState().messages[sessionId] ?? [];
  const next = withSnapshot(current, state, keys, where);
  if (!next) return false;
  useSessionStore.getState().setSessionMessages(sessionId, next);
  return true;
}

function minimizeForRun(sessionId: string): void {
  if (!useUIStore.getState().cuaAutoMinimize || turnState.minimizedForCua.has(sessionId)) return;
  const minimize = shellHelpers()?.window?.minimize;
  if (!minimize) return;
  turnState.minimizedForCua.add(sessionId);
  void minimize().catch(() => log.warn("cua.window.minimize.failed", "Main window minimize failed"));
}

function handleCloudUpdate(sessionId: string, update: string, raw: Payload): void {
  const tools = useToolsStore.getState();
  tools.setCuaProgress(null);
  turnState.stepProgressLines.delete(sessionId);
  const meaningful = Object.keys(raw).some((k) => k !== "mode");
  if (!update.trim() && !meaningful) return;
  const prev = (tools.cuaLiveStates[sessionId] as CuaLiveState | undefined) ?? null;
  let inserted = false;
  if (prev && isNewCloudTask(raw) && hasContent(prev)) inserted = insert(sessionId, prev, "beforeLastUser") || inserted;
  const next = reduceCuaLiveState(prev, raw);
  useToolsStore.getState().setCuaLiveState(sessionId, next);
  if (next.phase === "executing") minimizeForRun(sessionId);
  if (FINAL_STATUS.includes(next.statusText) && hasContent(next))
    inserted = insert(sessionId, next, "append") || inserted;
  if (inserted) void syncCuaTimeline(sessionId);
}

const MAX_ANALYSIS = 500;
const MAX_GOAL = 800;
const clipped = (s: string, n: number) => (s.length > n ? s.slice(0, n) + "..." : s);
const present = (v: unknown) => {
  const s = typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "";
  return s && s.toLowerCase() !== "none" ? s : "";
};

/** The progress line of a local run's step update. */
export function localStepLine(update: string, raw: Payload): string {
  const fields = ["step", "max_steps", "step_evaluate", "analysis", "next_goal"];
  if (!fields.some((k) => raw[k] !== undefined && raw[k] !== null && raw[k] !== "")) return collapse(update);
  const n = (v: unknown) => (typeof v === "number" || (typeof v === "string" && v.trim()) ? String(v).trim() : "?");
  const evaluation = str(raw.step_evaluate).trim();
  const e = evaluation.toLowerCase();
  const [mark, verdict] = e.includes("success")
    ? ["✅", "Success"]
    : e.includes("failed")
      ? ["❌", "Failed"]
      : ["🤷", evaluation || "Unknown"];
  let line = `🧠 Brain Step ${n(raw.step)}/${n(raw.max_steps)} ${mark} ${verdict}`;
  const analysis = present(raw.analysis);
  const goal = present(raw.next_goal);
  if (analysis) line += ` 📊 Analysis: ${clipped(analysis, MAX_ANALYSIS)}`;
  if (goal) line += ` 🎯 Next Goal: ${clipped(goal, MAX_GOAL)}`;
  return line;
}

function handleLocalUpdate(sessionId: string, update: string, raw: Payload): void {
  const line = localStepLine(update, raw);
  useToolsStore.getState().setCuaProgress(line || null);
  minimizeForRun(sessionId);
  if (!line) {
    flushAllStepLines(sessionId);
    return;
  }
  const hasFields = ["step", "max_steps"].some((k) => raw[k] !== undefined);
  if (hasFields || /\bBrain\s+Step\s+\d+\s*\/\s*\d+/i.test(line)) addStepLine(sessionId, line);
}

export const CUA_ROUTES = {
  cuaBrainUpdate: {
    session: "S",
    run: (p, sid) => {
      const raw = obj(p.raw);
      const update = str(p.update);
      log.debug("cua.brain.update", "Computer-use step update", { sessionId: sid, data: { mode: raw.mode } });
      if (str(raw.mode).toLowerCase() === "saas") handleCloudUpdate(sid, update, raw);
      else handleLocalUpdate(sid, update, raw);
    },
  },
} satisfies RouteTable;
