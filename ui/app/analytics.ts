// Product analytics: a small fixed set of events, off unless a project key is built in. The
// client is started with page views, click/input capture and recording off, and from a build
// that never loads remote scripts. The user's message text goes out only when they allow it.
import { buildSetting, APP_VERSION } from "./buildSettings";
import { readStorage, writeStorage } from "./storage";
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
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 3500);
  try {
    const res = await fetch(new URL("decide/?v=3", host + "/").href, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ token: key, distinct_id: "halvon_tracking_probe_" + Date.now() }),
      keepalive: true,
      signal: ctl.signal,
    });
    if (res.ok) {
      console.info("[tracking] analytics configuration is reachable and accepted");
      return;
    }
    const body = (await res.text().catch(() => "")).trim();
    tracking = false;
    console.warn("[tracking] disabled: the probe failed with HTTP " + res.status + (body ? " (" + body + ")" : ""));
  } catch (error) {
    console.warn("[tracking] probe request failed; tracking keeps running:", String(error));
  } finally {
    clearTimeout(timer);
  }
}

/** Starts analytics once; the client library is loaded only when a valid key is built in. */
export function initAnalytics(
  load: () => Promise<Client> = loadClient,
  settings = { key: buildSetting("ANALYTICS_KEY"), host: buildSetting("ANALYTICS_HOST") },
): Promise<void> {
  if (started) return Promise.resolve();
  started = true;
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
}
const tasks = new Map<string, TaskRecord>();
const lastTurn = new Map<string, number>();

/** Before a message is sent: ends a turn still open in the session, then starts the new one. */
export function startTurn(sessionId: string, mode: string, input: string, userMessages = 0): void {
  if (!["chat", "cowork", "code", "cua"].includes(mode)) return;
  if (tasks.has(sessionId)) {
    markTurn(sessionId, "error");
    endTurn(sessionId);
  }
  const turn = Math.max(
    Number.isInteger(userMessages) && userMessages > 0 ? userMessages : 0,
    (lastTurn.get(sessionId) ?? 0) + 1,
  );
  lastTurn.set(sessionId, turn);
  const text = turnInputProperty(input);
  tasks.set(sessionId, { mode, turn, input: text, start: Date.now(), pending: "success" });
  trackEvent("task_started", { session_id: sessionId, mode, session_turn: turn, turn_input: text });
}

export function markTurn(sessionId: string, result: TurnResult): void {
  const t = tasks.get(sessionId);
  if (t) t.pending = rankResult(t.pending, result);
}

export function endTurn(sessionId: string): void {
  const t = tasks.get(sessionId);
  if (!t) return;
  tasks.delete(sessionId);
  const seconds = Math.max(0, Math.round(Date.now() - t.start) / 1000);
  trackEvent("task_ended", {
    session_id: sessionId,
    mode: t.mode,
    session_turn: t.turn,
    turn_input: t.input,
    result: t.pending,
    duration_seconds: seconds,
  });
}

/** The engine connection was lost: every open turn ends as an error. */
export function endAllTurns(): void {
  for (const id of [...tasks.keys()]) {
    markTurn(id, "error");
    endTurn(id);
  }
}

export function resetAnalyticsForTests(): void {
  started = false;
  tracking = false;
  client = null;
  identified = "";
  queue.length = 0;
  tasks.clear();
  lastTurn.clear();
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
