// Pushes the page's settings and account state to the engine: at start ("init"), after every
// engine restart ("restart") and after every sign-in change ("auth-change").
import { IS_PROD_BUILD } from "../platform/buildSettings";
import { appLogger, createTraceId, getDeviceId } from "../platform/logger";
import { readStorage, readStorageWithTestTwin } from "../platform/storage";
import { getAuthSidecarSnapshot } from "../stores/auth";
import { useEngineConfigStore } from "../stores/engineConfig";
import {
  apiKeyOwnerId,
  clearManagedApiKey,
  clearManagedPlatformBaseUrl,
  getApiKeyForOwner,
  getApiKeyInForce,
  isManualApiOverride,
  loadApiKeys,
  setManagedApiKey,
} from "../stores/credentials";
import { QUOTA_UPDATED_EVENT, fetchQuotaSummary, useQuotaStore, type QuotaSummary } from "../stores/quota";
import { applyActiveProvider } from "../stores/modelProviders";
import { BUILD_CUA_PROFILE, isFeatureEnabled } from "../stores/flags";
import {
  applyModelPlatformBase,
  getModelModeConfig,
  getSelectedModel,
  modelHasRoute,
  modelRowBaseUrl,
  modelRowFor,
  normalizeModelId,
  setSelectedModel,
  type ModelRow,
} from "../stores/models";
import { findSession, useSessionStore } from "../stores/session";
import { useUIStore, clearModelOverrides } from "../stores/ui";
import type { Mode } from "../stores/types";
import type { CommandArgs } from "../transport/commandTable";
import { invokeCommand } from "../transport/invoke";
import { requestSessionLoad } from "./loadRequests";
import { engineMessageFilter } from "../stores/messageConvert";
import { asObject } from "../platform/json";

const log = appLogger.child({ component: "useSidecar" });

export function setEngineConfig(key: string, value: unknown, traceId?: string, managed = false): Promise<unknown> {
  const args: CommandArgs<"set_config"> = { key, value, traceId: traceId || createTraceId() };
  if (managed) args.managed = true;
  return invokeCommand("set_config", args);
}

const push = (key: string, value: unknown) => setEngineConfig(key, value);
const saasFlag = () => (isFeatureEnabled("cua.saas") ? "true" : "false");

let pendingAuthSync: Promise<void> | null = null;
export function trackAuthSync(p: Promise<void>): void {
  const tracked = p.finally(() => {
    if (pendingAuthSync === tracked) pendingAuthSync = null;
  });
  pendingAuthSync = tracked;
}
export function waitForPendingAuthSync(): Promise<void> {
  return pendingAuthSync ? pendingAuthSync.catch(() => undefined) : Promise.resolve();
}

/** The account keys, in the order the engine expects them. */
async function pushAccountKeys(
  snap: ReturnType<typeof getAuthSidecarSnapshot>,
  deviceId: string,
  userId: string,
): Promise<void> {
  await push("saasCUAFeatureEnabled", saasFlag());
  await push("cloudAuthPhase", snap.phase);
  await push("cloudAuthToken", snap.token);
  await push("authApiBase", snap.authApiBase);
  await push("cloudEnvKey", snap.envKey);
  await push("cloudExternalUserId", userId);
  await push("cloudCompanyId", "");
  await push("cloudDeploymentMode", snap.deploymentMode);
  await push("deviceId", deviceId);
}

const ownerOf = (snap: ReturnType<typeof getAuthSidecarSnapshot>) => apiKeyOwnerId(snap.envKey, snap.userId);

/** Whether a key of an account went to the engine: signing out then takes it back. */
let accountKeyPushed = false;

export async function syncAuthState(reason: string): Promise<void> {
  const snap = getAuthSidecarSnapshot();
  const deviceId = getDeviceId();
  const manual = isManualApiOverride();
  await pushAccountKeys(snap, deviceId, manual ? "" : snap.userId);
  const owner = ownerOf(snap);
  // A provider the user chose in the settings is their own endpoint: it wins over the cloud's.
  if (await applyActiveProvider()) {
    accountKeyPushed = false;
  } else if (snap.phase === "authenticated" && snap.token) {
    if (manual) {
      await push("apiKey", getApiKeyInForce());
      log.info("sidecar.sync.manual_api_override", "The key entered by hand stays in force", {
        data: { reason, phase: snap.phase, env: snap.envKey, userId: snap.userId },
      });
    } else {
      await push("apiKey", "");
      quotaBootstrap = ensureQuota(reason, owner);
    }
  } else if (snap.token || IS_PROD_BUILD || accountKeyPushed) {
    if (IS_PROD_BUILD) forgetManagedKey(owner);
    await push("apiKey", "");
    accountKeyPushed = false;
  }
  // The endpoint may have changed hands (own provider, cloud model, none): the set-up notice
  // follows what the engine now uses.
  await useEngineConfigStore.getState().refresh();
  log.info("sidecar.sync.corvane", "Account state pushed to the engine", {
    data: { reason, phase: snap.phase, env: snap.envKey, userId: snap.userId, deviceId },
  });
}

function forgetManagedKey(owner: string): void {
  clearManagedApiKey(owner);
  clearManagedPlatformBaseUrl(owner);
}

/** The summary's key becomes the owner's managed key and goes to the engine; answers whether one came. */
async function takeManagedKey(summary: QuotaSummary, owner: string): Promise<boolean> {
  if (!summary.apiKey) {
    forgetManagedKey(owner);
    await push("apiKey", "");
    return false;
  }
  setManagedApiKey(summary.apiKey, owner);
  await push("apiKey", getApiKeyForOwner(owner));
  accountKeyPushed = true;
  return true;
}

/**
 * The model routes take the base address of the API-key answer. When the address is new, the
 * model in use is handed to the engine again with its route, so the engine talks to it there.
 */
async function refreshModelRoutes(summary: QuotaSummary): Promise<void> {
  const before = getModelModeConfig()
    .providers.map((p) => p.baseUrl)
    .join(" ");
  try {
    applyModelPlatformBase(summary.apiPlatformBaseUrl);
  } catch (error) {
    log.warn("model_modes.refresh_failed", "The model routes could not be refreshed", {
      data: { error: error instanceof Error ? error.message : String(error) },
    });
    return;
  }
  if (
    getModelModeConfig()
      .providers.map((p) => p.baseUrl)
      .join(" ") === before
  )
    return;
  const { mode, model } = modelInUse();
  const row = modelRowFor(mode, model);
  if (row) await applyModelRoute(row);
}

/**
 * After a sign-in the membership's API key is ensured at the usage service: its key becomes the
 * managed key, its base address the model routes' base, and the credits summary goes to every
 * listener (the credits panel, the account row) at once. It runs beside the rest of the sync: a
 * slow usage service must not hold up the conversation's start.
 */
let quotaBootstrap: Promise<void> = Promise.resolve();
async function ensureQuota(reason: string, owner: string): Promise<void> {
  let summary: QuotaSummary;
  try {
    summary = await fetchQuotaSummary();
  } catch (error) {
    forgetManagedKey(owner);
    await push("apiKey", "").catch(() => undefined);
    log.warn("sidecar.sync.quota_bootstrap.failed", "The credits summary could not be fetched after sign-in", {
      data: { reason, error: error instanceof Error ? error.message : String(error) },
    });
    return;
  }
  const keyed = await takeManagedKey(summary, owner);
  if (keyed) await refreshModelRoutes(summary);
  const detail = { ...summary, apiKeyReady: summary.apiKeyReady || keyed };
  window.dispatchEvent(new CustomEvent(QUOTA_UPDATED_EVENT, { detail }));
}
/** Tests wait for the credits summary the last account sync asked for. */
export const quotaBootstrapSettled = (): Promise<void> => quotaBootstrap;

export const NO_API_KEY_MESSAGE = "Cloud account bootstrap completed without an API key";

/**
 * Before every message: the account state, then a fresh managed key. Without one the send is not
 * made (the engine would otherwise call the model without a key).
 */
export async function pushAccountBeforeSend(): Promise<void> {
  await waitForPendingAuthSync();
  const snap = getAuthSidecarSnapshot();
  if (!(snap.phase === "authenticated" && snap.token && snap.userId)) return;
  if (await applyActiveProvider()) return;
  if (isManualApiOverride()) {
    await push("apiKey", getApiKeyInForce());
    return;
  }
  await pushAccountKeys(snap, getDeviceId(), snap.userId);
  await push("apiKey", "");
  const owner = ownerOf(snap);
  const summary = await fetchQuotaSummary();
  if (!(await takeManagedKey(summary, owner))) {
    log.error("engine.send_message.no_api_key", NO_API_KEY_MESSAGE, {
      data: { env: snap.envKey, userId: snap.userId },
    });
    throw new Error(NO_API_KEY_MESSAGE);
  }
  await refreshModelRoutes(summary);
  useQuotaStore.getState().applySummary(summary);
  window.dispatchEvent(new CustomEvent(QUOTA_UPDATED_EVENT, { detail: { ...summary, apiKeyReady: true } }));
}

/** The model the page uses now: the active session's (outside computer use), else the one last chosen. */
function modelInUse(): { mode: Mode; model: string } {
  const mode = useUIStore.getState().activeMode;
  const activeId = useSessionStore.getState().activeSessionId[mode];
  const active = activeId ? findSession(activeId) : null;
  const model = mode !== "cua" && active?.reasoningModel ? normalizeModelId(active.reasoningModel) : getSelectedModel();
  return { mode, model };
}

/**
 * Makes the engine use a model row: its base address, the model switch and the model key, all as
 * the user's own choice, so a model remembered by the engine from before never answers instead.
 * Without a base address (no sign-in yet) the engine keeps its own endpoint and model.
 */
export async function applyModelRoute(row: ModelRow): Promise<boolean> {
  let base: string;
  try {
    base = modelRowBaseUrl(row);
  } catch {
    return false;
  }
  await setEngineConfig("baseUrl", base, undefined, true);
  await invokeCommand("switch_model", { model: row.modelId, managed: true });
  await setEngineConfig("model", row.modelId, undefined, true);
  await useEngineConfigStore.getState().refresh();
  return true;
}

function normalizeSearchEngine(v: string): string {
  const s = v.trim().toLowerCase();
  return ["auto", "baidu", "bing", "volc_web_search_api", "aliyun_search_api"].includes(s) ? s : "auto";
}

type EarlyLoad = { sessionId: string; loaded: Promise<boolean> };
let earlyLoad: EarlyLoad | null = null;

/**
 * At start-up the active conversation's history is asked for at once, before and beside the
 * settings pushes: the window shows it that much sooner. Only for a session without a work
 * directory, which the engine would need before the load. Asked once until the start-up sync
 * takes it.
 */
export function startEarlyHistoryLoad(): void {
  earlyLoad ??= askEarlyHistory();
}

function askEarlyHistory(): EarlyLoad | null {
  const ui = useUIStore.getState();
  const store = useSessionStore.getState();
  const sessionId = store.activeSessionId[ui.activeMode];
  if (!sessionId || store.messages[sessionId]?.length) return null;
  const record = findSession(sessionId);
  if (!record?.messageCount || record.workDir || ui.workDir) return null;
  const loaded = requestSessionLoad(sessionId).then(
    () => true,
    () => false,
  );
  return { sessionId, loaded };
}

export async function syncEngineState(reason: "init" | "restart"): Promise<void> {
  if (reason === "init") startEarlyHistoryLoad();
  const early = reason === "init" ? earlyLoad : null;
  earlyLoad = null;
  const config = await invokeCommand("get_config", {}).catch(() => undefined);
  useEngineConfigStore.getState().setFromConfig(config);
  await loadApiKeys();
  const snap = getAuthSidecarSnapshot();
  const signedIn = snap.phase === "authenticated" && !!snap.token && !!snap.userId;
  await push("apiKey", isManualApiOverride() ? getApiKeyInForce() : signedIn ? getApiKeyForOwner(ownerOf(snap)) : "");
  if (IS_PROD_BUILD) clearModelOverrides(false);
  const ui = useUIStore.getState();
  const { mode, model } = modelInUse();
  const row = model ? modelRowFor(mode, model) : null;
  if (row && modelHasRoute(model)) {
    setSelectedModel(model);
    await applyModelRoute(row);
  }
  await push("saasCUAFeatureEnabled", saasFlag());
  if (readStorage("halvon-test-ui") !== null) {
    await push("theme", ui.theme);
    await push("showThinking", ui.showThinking ? "true" : "false");
    await push("cuaMode", ui.cuaMode);
  }
  await push("cuaProfile", BUILD_CUA_PROFILE);
  await push("cuaProvider", ui.cuaProvider);
  await push("saasCUAMode", ui.saasCUAMode);
  await push("saasCUATaskModel", ui.saasCUATaskModel);
  await push("saasCUADisplayId", ui.saasCUADisplayId ?? "");
  if (readStorage("halvon-test-ui") !== null) await push("language", ui.language || "en");
  await push("verifyAnswers", true);
  await push("userProfile", ui.userProfile ?? null);
  await push("allowComputerUse", ui.toolAccess.computer_use === true);
  await push("allowWebSearch", ui.toolAccess.web_search !== false);
  const rollup = readStorage("halvon_auto_daily_rollup");
  if (rollup === "true" || rollup === "false") await push("autoDailyRollup", rollup === "true");
  await invokeCommand("soul_read", {}).catch(() => undefined);
  await syncAuthState(reason);
  const searchEngine = readStorageWithTestTwin("halvon_search_engine");
  if (searchEngine && searchEngine.trim()) {
    const value = normalizeSearchEngine(searchEngine);
    await push("searchEngine", value);
    log.info("sidecar.sync.search_engine", "Search engine pushed", { data: { reason, searchEngine: value } });
  }
  const level = readStorage("halvon_test_permission_level");
  if (level === "bypass") await push("permissionMode", "bypass");
  else if (level === "auto-safe") {
    await push("permissionMode", "ask");
    await push("autoSafeTools", "true");
  }
  clearModelOverrides(true);
  await invokeCommand("list_skills", {}).catch(() => undefined);
  try {
    const status = await invokeCommand("python_runtime_status", {});
    if (status && typeof status === "object") useUIStore.getState().setPythonRuntime(normalizePythonRuntime(status));
  } catch {
    log.warn("python_runtime.status_sync_failed", "Python runtime status is unavailable");
  }
  const uiNow = useUIStore.getState();
  if (uiNow.workDir) await invokeCommand("set_work_dir", { path: uiNow.workDir });
  const s2 = useSessionStore.getState();
  const sessionId = s2.activeSessionId[uiNow.activeMode];
  if (!sessionId) return;
  const record = findSession(sessionId);
  // A Chat session works in a folder only when the user picked one for it; the Code and Work
  // folder is not handed to it.
  const dir = record?.workDir || (uiNow.activeMode === "chat" ? null : uiNow.workDir) || null;
  if (dir) await invokeCommand("set_work_dir", { path: dir, sessionId });
  const local = s2.messages[sessionId];
  if (local && local.length) {
    await invokeCommand("restore_session", {
      mode: uiNow.activeMode,
      sessionId,
      messages: engineMessageFilter(local),
      workDir: dir,
    });
  } else if (!(early?.sessionId === sessionId && (await early.loaded))) {
    try {
      await requestSessionLoad(sessionId);
    } catch {
      log.warn("session.load_on_init.failed", "Loading the active session failed; starting a new chat", { sessionId });
      // The engine has no history for it: the page stops waiting for one.
      if (!useSessionStore.getState().messages[sessionId]) useSessionStore.getState().setSessionMessages(sessionId, []);
      await invokeCommand("new_chat", { mode: uiNow.activeMode, sessionId });
    }
  }
  if (uiNow.activeMode === "code") {
    await invokeCommand("get_worktree_status", { sessionId }).catch(() =>
      log.warn("worktree.sync_status.failed", "Worktree status sync failed", { sessionId }),
    );
  }
  log.info("sidecar.sync.completed", "Engine state synchronised", { data: { reason } });
}

export function normalizePythonRuntime(p: unknown): Record<string, unknown> {
  const o = asObject(p);
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  return {
    bundled: o.bundled === true,
    loading: o.loading === true,
    ready: o.ready === true,
    activity: typeof o.activity === "string" && o.activity.trim() ? o.activity.trim() : "idle",
    sizeBytes: Math.max(0, num(o.sizeBytes) ?? 0),
    error: typeof o.error === "string" ? o.error : "",
  };
}
