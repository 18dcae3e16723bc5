// Product analytics: a small fixed set of events, off unless a project key is built in. The
// client is started with page views, click/input capture and recording off, and from a build
// that never loads remote scripts. The user's message text goes out only when they allow it.
import { buildSetting, APP_VERSION } from "../platform/buildSettings";
import { readStorage, writeStorage } from "../platform/storage";
import { httpRequest } from "../platform/fetch";
import { getLoginMethod, useAuthStore } from "../stores/auth";

type Client = {
  init(key: string, options: Record<string, unknown>): unknown;
  identify(id: string): void;
  reset(): void;
  capture(name: string, props: Record<string, unknown>): void;
};

/** The user's choice: "true" lets `turn_input` carry the message text. */
export const SHARE_INPUT_KEY = "halvon_analytics_share_turn_input";
export const KEY_PATTERN = /^phc_[A-Za-z0-9]+$/;

let started = false;
let tracking = false;
let client: Client | null = null;
let identified = "";
const queue: [string, Record<string, unknown>][] = [];

export function maskKey(key: string): string {
  return key.length <= 8 ? "***" : key.slice(0, 6) + "..." + key.slice(-4);
}

/** The analytics host, or the reason it cannot be used. */
export function parseHost(raw: string): { host: string } | { reason: string } {
  let url: URL;
  try {
    url = new URL(raw.trim());
  } catch {
    return { reason: "invalid URL format" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:")
    return { reason: "unsupported protocol: " + url.protocol.replace(/:$/, "") };
  return { host: url.href.replace(/\/$/, "") };
}

export const RESULT_RANK = ["success", "error", "max_steps", "user_aborted"] as const;
export type TurnResult = (typeof RESULT_RANK)[number];
/** A new result replaces the pending one only when it ranks higher. */
export function rankResult(pending: TurnResult, next: TurnResult): TurnResult {
  return RESULT_RANK.indexOf(next) > RESULT_RANK.indexOf(pending) ? next : pending;
}

export function shareTurnInput(): boolean {
  return readStorage(SHARE_INPUT_KEY) === "true";
}
export function setShareTurnInput(on: boolean): void {
  writeStorage(SHARE_INPUT_KEY, on ? "true" : "false");
}
/** What `turn_input` carries: the text only with the user's consent. */
export function turnInputProperty(text: string, consent = shareTurnInput()): string {
  return consent ? text : "";
}

/** Step and compaction details go out only in builds that ask for them. */
export function analyticsDebug(raw: string): boolean {
  return ["1", "true", "yes", "on"].includes(raw.trim().toLowerCase());
}
let debugOn = false;

export function isTracking(): boolean {
  return tracking;
}

function syncIdentity(id?: string): void {
  if (!tracking || !client) return;
  const next = (id ?? useAuthStore.getState().user?.id ?? "").trim();
  try {
    if (next && next !== identified) {
      client.identify(next);
      identified = next;
    } else if (!next && identified) {
      client.reset();
      identified = "";
    }
  } catch (error) {
    console.warn("[tracking] person identity sync failed:", error);
  }
}

function authSucceeded(id: string): void {
  if (!id) return;
  const key = "halvon_tracking_auth_succeeded_once_v1:" + id;
  if (readStorage(key) === "1") return;
  writeStorage(key, "1");
  const method = getLoginMethod();
  trackEvent("auth_succeeded", method ? { login_method: method } : {});
}

export function trackEvent(name: string, properties: Record<string, unknown> = {}): void {
  if (!tracking) return;
  if (!client) {
    queue.push([name, properties]);
    return;
  }
  syncIdentity();
  try {
    client.capture(name, properties);
  } catch (error) {
    console.warn("[tracking] capture failed:", name, error);
  }
}

async function probe(key: string, host: string): Promise<void> {
  try {
    await httpRequest(
      new URL("decide/?v=3", host + "/").href,
      {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token: key, distinct_id: "halvon_tracking_probe_" + Date.now() }),
        keepalive: true,
      },
      async (res) => {
        if (res.ok) {
          console.info("[tracking] analytics configuration is reachable and accepted");
          return;
        }
        const body = (await res.text().catch(() => "")).trim();
        tracking = false;
        console.warn("[tracking] disabled: the probe failed with HTTP " + res.status + (body ? " (" + body + ")" : ""));
      },
      { timeoutMs: 3500 },
    );
  } catch (error) {
    console.warn("[tracking] probe request failed; tracking keeps running:", String(error));
  }
}

/** Starts analytics once; the client library is loaded only when a valid key is built in. */
export function initAnalytics(
  load: () => Promise<Client> = loadClient,
  settings: { key: string; host: string; debug?: string } = {
    key: buildSetting("ANALYTICS_KEY"),
    host: buildSetting("ANALYTICS_HOST"),
    debug: buildSetting("ANALYTICS_DEBUG"),
  },
): Promise<void> {
  if (started) return Promise.resolve();
  started = true;
  debugOn = analyticsDebug(settings.debug ?? "");
  noteLegacyApiKey();
  const key = settings.key.trim();
  if (!key) {
    console.warn("[tracking] disabled: the analytics key setting is missing");
    return Promise.resolve();
  }
  if (!KEY_PATTERN.test(key)) {
    console.warn("[tracking] disabled: the analytics key setting has an invalid format");
    return Promise.resolve();
  }
  const parsed = parseHost(settings.host);
  if ("reason" in parsed) {
    console.warn("[tracking] disabled: the analytics host setting is invalid:", parsed.reason);
    return Promise.resolve();
  }
  tracking = true;
  const ready = load()
    .then((c) => {
      c.init(key, {
        api_host: parsed.host,
        autocapture: false,
        capture_pageview: false,
        capture_pageleave: false,
        disable_session_recording: true,
        disable_surveys: true,
        disable_product_tours: true,
        disable_conversations: true,
        disable_web_experiments: true,
        disable_external_dependency_loading: true,
        advanced_disable_flags: true,
        capture_dead_clicks: false,
        capture_heatmaps: false,
        capture_exceptions: false,
        rageclick: false,
        persistence: "localStorage",
      });
      client = c;
      console.info("[tracking] initialized: host=" + parsed.host + ", key=" + maskKey(key));
      syncIdentity();
      let last = (useAuthStore.getState().user?.id ?? "").trim();
      useAuthStore.subscribe((s) => {
        const id = (s.user?.id ?? "").trim();
        if (id === last) return;
        last = id;
        syncIdentity(id);
        authSucceeded(id);
      });
      if (last) authSucceeded(last);
      for (const [n, p] of queue.splice(0)) trackEvent(n, p);
    })
    .catch((error) => {
      tracking = false;
      console.warn("[tracking] disabled: the client did not start:", error);
    });
  void probe(key, parsed.host);
  return ready;
}

async function loadClient(): Promise<Client> {
  const mod = (await import("posthog-js/dist/module.no-external")) as unknown as { default: Client };
  return mod.default;
}

/** "app_launched", sent once tracking is on. */
export async function trackAppLaunched(version?: () => Promise<unknown>): Promise<void> {
  if (!tracking) return;
  let appVersion = "";
  try {
    const v = await version?.();
    appVersion = typeof v === "string" ? v.trim() : "";
  } catch {
    appVersion = "";
  }
  if (!appVersion) appVersion = APP_VERSION && APP_VERSION !== "unknown" ? APP_VERSION : "unknown";
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const p = (nav.userAgentData?.platform || nav.platform || "").toLowerCase();
  const platform = p.includes("mac") ? "mac" : p.includes("win") ? "win" : "linux";
  let first = false;
  if (readStorage("halvon_tracking_app_first_launch_once_v1") !== "1")
    first = writeStorage("halvon_tracking_app_first_launch_once_v1", "1");
  trackEvent("app_launched", { app_version: appVersion, platform, is_first_launch: first });
}

interface TaskRecord {
  mode: string;
  turn: number;
  input: string;
  start: number;
  pending: TurnResult;
  compactions: number;
  compactionStart?: number;
  compactionEnd?: number;
  compactionSeconds: number;
}
const tasks = new Map<string, TaskRecord>();
const lastTurn = new Map<string, number>();

/** Before a message is sent: ends a turn still open in the session, then starts the new one. */
export function startTurn(sessionId: string, mode: string, input: string, userMessages = 0): void {
  if (!["chat", "cowork", "code", "cua"].includes(mode)) return;
  if (tasks.has(sessionId)) {
    markTurn(sessionId, "error");
    endTurn(sessionId, "task_error");
  }
  if (mode !== "cua") steps.delete(sessionId);
  const turn = Math.max(
    Number.isInteger(userMessages) && userMessages > 0 ? userMessages : 0,
    (lastTurn.get(sessionId) ?? 0) + 1,
  );
  lastTurn.set(sessionId, turn);
  const text = turnInputProperty(input);
  tasks.set(sessionId, {
    mode,
    turn,
    input: text,
    start: Date.now(),
    pending: "success",
    compactions: 0,
    compactionSeconds: 0,
  });
  trackEvent("task_started", { session_id: sessionId, mode, session_turn: turn, turn_input: text });
}

export function markTurn(sessionId: string, result: TurnResult): void {
  const t = tasks.get(sessionId);
  if (t) t.pending = rankResult(t.pending, result);
}

const STEP_END_FOR: Record<TurnResult, string> = {
  success: "task_success",
  error: "task_error",
  max_steps: "task_max_steps",
  user_aborted: "task_user_aborted",
};

export function endTurn(sessionId: string, reason?: string): void {
  const t = tasks.get(sessionId);
  if (!t) return;
  const seconds = Math.max(0, Math.round(Date.now() - t.start) / 1000);
  const props: Record<string, unknown> = {
    session_id: sessionId,
    mode: t.mode,
    session_turn: t.turn,
    turn_input: t.input,
    result: t.pending,
    duration_seconds: seconds,
  };
  if (t.mode === "cua") {
    // The step is ended while the turn's record still exists, so it carries the turn's number.
    props.cua_last_step_duration_seconds = endStep(sessionId, reason ?? STEP_END_FOR[t.pending]);
    if (debugOn && t.compactions > 0) {
      props.cua_context_compaction_count = t.compactions;
      props.cua_context_compaction_duration_seconds = roundMs(t.compactionSeconds);
      if (t.compactionStart !== undefined) props.cua_context_compaction_started_at_ms = t.compactionStart;
      if (t.compactionEnd !== undefined) props.cua_context_compaction_ended_at_ms = t.compactionEnd;
    }
  } else steps.delete(sessionId);
  tasks.delete(sessionId);
  trackEvent("task_ended", props);
}

/** The engine connection was lost: every open turn ends as an error. */
export function endAllTurns(): void {
  for (const id of [...tasks.keys()]) {
    markTurn(id, "error");
    endTurn(id, "task_disconnected");
  }
}

const roundMs = (seconds: number) => Math.round(seconds * 1000) / 1000;

/** A context compaction during a computer-use turn: counted, its span and time kept for the turn's end. */
export function recordCompaction(
  sessionId: string,
  c: { startedAtMs?: unknown; endedAtMs?: unknown; durationSeconds?: unknown },
): void {
  const t = tasks.get(sessionId);
  if (!t || t.mode !== "cua") return;
  const ms = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.round(v) : undefined);
  const start = ms(c.startedAtMs);
  const end = ms(c.endedAtMs);
  t.compactions += 1;
  if (start !== undefined)
    t.compactionStart = t.compactionStart === undefined ? start : Math.min(t.compactionStart, start);
  if (end !== undefined) t.compactionEnd = t.compactionEnd === undefined ? end : Math.max(t.compactionEnd, end);
  let seconds = typeof c.durationSeconds === "number" && Number.isFinite(c.durationSeconds) ? c.durationSeconds : NaN;
  if (Number.isNaN(seconds) && start !== undefined && end !== undefined) seconds = (end - start) / 1000;
  if (seconds > 0) t.compactionSeconds = roundMs(t.compactionSeconds + seconds);
}

const STEP_TIMESTAMPS = [
  "cua_step_screenshot_started_at_ms",
  "cua_step_screenshot_ended_at_ms",
  "cua_step_llm_started_at_ms",
  "cua_step_llm_action_returned_at_ms",
  "cua_step_brain_llm_started_at_ms",
  "cua_step_brain_llm_returned_at_ms",
  "cua_step_actor_llm_started_at_ms",
  "cua_step_actor_llm_returned_at_ms",
  "cua_step_rpa_started_at_ms",
  "cua_step_rpa_ended_at_ms",
];
const STEP_DURATIONS = [
  "cua_step_screenshot_duration_seconds",
  "cua_step_llm_duration_seconds",
  "cua_step_brain_llm_duration_seconds",
  "cua_step_actor_llm_duration_seconds",
  "cua_step_rpa_duration_seconds",
  "cua_step_memory_duration_seconds",
  "cua_step_tail_wait_duration_seconds",
  "cua_step_post_action_screenshot_duration_seconds",
  "cua_step_upload_duration_seconds",
  "cua_step_plan_wait_duration_seconds",
  "cua_step_ack_wait_duration_seconds",
];

/** The step timing properties that are present and valid, in the form they are sent. */
export function stepTimings(raw: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : undefined);
  for (const k of STEP_TIMESTAMPS) {
    const v = num(raw[k]);
    if (v !== undefined) out[k] = Math.round(v);
  }
  for (const k of STEP_DURATIONS) {
    const v = num(raw[k]);
    if (v !== undefined) out[k] = roundMs(v);
  }
  const retries = num(raw.cua_step_llm_retry_count);
  if (retries !== undefined && retries >= 1) out.cua_step_llm_retry_count = Math.floor(retries);
  const listJson = raw.cua_step_llm_retry_started_at_ms_list_json;
  if (typeof listJson === "string" && listJson.trim()) out.cua_step_llm_retry_started_at_ms_list_json = listJson.trim();
  else if (Array.isArray(raw.cua_step_llm_retry_started_at_ms_list))
    out.cua_step_llm_retry_started_at_ms_list_json = JSON.stringify(raw.cua_step_llm_retry_started_at_ms_list);
  return out;
}

const clip = (text: unknown) => (typeof text === "string" ? text.replace(/\s+/g, " ").trim().slice(0, 4000) : "");

interface StepRecord {
  step: number;
  maxSteps: number;
  provider: "saas" | "local";
  analysis: string;
  goal: string;
  start: number;
  lastSeen: number;
  timings: Record<string, unknown>;
}
const steps = new Map<string, StepRecord>();

/** A computer-use step seen in the stream or a brain update: opens, advances or updates the step. */
export function recordStep(
  sessionId: string,
  s: {
    step: unknown;
    max_steps?: unknown;
    mode?: unknown;
    analysis?: unknown;
    next_goal?: unknown;
    goal?: unknown;
    timings?: Record<string, unknown>;
  },
): void {
  if (typeof s.step !== "number" || !Number.isInteger(s.step) || s.step < 1) return;
  const now = Date.now();
  const provider = s.mode === "saas" ? "saas" : "local";
  const maxSteps = typeof s.max_steps === "number" && Number.isFinite(s.max_steps) ? s.max_steps : 0;
  const analysis = clip(s.analysis);
  const goal = clip(s.next_goal) || clip(s.goal);
  const timings = stepTimings(s.timings ?? {});
  const open = steps.get(sessionId);
  if (open && open.step === s.step) {
    open.lastSeen = now;
    open.maxSteps = maxSteps || open.maxSteps;
    open.provider = provider;
    if (analysis) open.analysis = analysis;
    if (goal) open.goal = goal;
    Object.assign(open.timings, timings);
    return;
  }
  if (open) endStep(sessionId, "next_step");
  steps.set(sessionId, { step: s.step, maxSteps, provider, analysis, goal, start: now, lastSeen: now, timings });
}

/** Ends the session's open step; returns its duration in seconds (0 without one). */
export function endStep(sessionId: string, reason: string): number {
  const s = steps.get(sessionId);
  if (!s) return 0;
  steps.delete(sessionId);
  const elapsed = (Date.now() - s.start) / 1000;
  const seconds = elapsed > 0 ? roundMs(elapsed) : 0;
  if (debugOn) {
    const t = tasks.get(sessionId);
    trackEvent("cua_step_ended", {
      session_id: sessionId,
      mode: "cua",
      step: s.step,
      max_steps: s.maxSteps,
      provider: s.provider,
      step_duration_seconds: seconds,
      step_end_reason: reason,
      ...(t ? { session_turn: t.turn, turn_input: t.input } : {}),
      ...(s.analysis ? { analysis: s.analysis } : {}),
      ...(s.goal ? { goal: s.goal } : {}),
      ...s.timings,
    });
  }
  return seconds;
}

const LEGACY_KEY = "halvon_api_key";
const ACTIVATED_KEY = "halvon_api_key_activated_once_v1";
let legacyApiKey: boolean | null = null;

/** Whether an older version left a model API key under its old entry when the page started. */
function noteLegacyApiKey(): boolean {
  if (legacyApiKey === null) legacyApiKey = !!readStorage(LEGACY_KEY)?.trim();
  return legacyApiKey;
}

/** At streamed text: an installation that carried an old key over reports its first use once. */
export function noteStreamedText(text: string): void {
  if (!text || !noteLegacyApiKey() || readStorage(ACTIVATED_KEY) === "1") return;
  trackEvent("api_key_activated");
  writeStorage(ACTIVATED_KEY, "1");
}

/** "session_created": after a new session is added to the sidebar. */
export function trackSessionCreated(
  record: { id: string; mode: string; workDir?: string | null },
  totalInMode: number,
): void {
  trackEvent("session_created", {
    session_id: record.id,
    mode: record.mode,
    has_workdir: !!record.workDir,
    total_sessions_in_mode: totalInMode,
  });
}

/** "session_opened": a session chosen in the sidebar, with its age and size. */
export function trackSessionOpened(
  record: { id: string; mode?: string | null; createdAt?: number | null; messageCount?: number | null },
  activeMode: string,
  now = Date.now(),
): void {
  const created = typeof record.createdAt === "number" && Number.isFinite(record.createdAt) ? record.createdAt : 0;
  const age = created > 0 ? Math.round(((now - created) / 3_600_000) * 1000) / 1000 : 0;
  trackEvent("session_opened", {
    session_id: record.id,
    mode: record.mode || activeMode,
    age_hours: age,
    message_count: record.messageCount ?? 0,
  });
}

/** "onboarding_finished": skipping reports the step it left from; finishing the tour reports all four. */
export function trackOnboardingFinished(skipped: boolean, stepsCompleted: number): void {
  trackEvent("onboarding_finished", { skipped, steps_completed: stepsCompleted });
}
