// Pushes the page's settings and account state to the engine: at start ("init"), after every
// engine restart ("restart") and after every sign-in change ("auth-change").
import { IS_PROD_BUILD } from "../app/buildSettings";
import { appLogger, createTraceId, getDeviceId } from "../app/logger";
import { readStorage, readStorageWithTestTwin } from "../app/storage";
import { getAuthSidecarSnapshot } from "../stores/auth";
import { useEngineConfigStore } from "../stores/engineConfig";
import { ensureManagedModel } from "../stores/managedModel";
import { QUOTA_UPDATED_EVENT, fetchQuotaSummary } from "../stores/quota";
import { applyActiveProvider } from "../stores/modelProviders";
import { BUILD_CUA_PROFILE, isFeatureEnabled } from "../stores/flags";
import { getSelectedModel, modelHasRoute, normalizeModelId, setSelectedModel } from "../stores/models";
import { findSession, useSessionStore } from "../stores/session";
import { useUIStore, clearModelOverrides } from "../stores/ui";
import { invokeCommand } from "./invoke";
import { engineMessageFilter } from "../stores/messageConvert";
import { asObject } from "../app/json";

const log = appLogger.child({ component: "useSidecar" });

export function setEngineConfig(key: string, value: unknown, traceId?: string, managed = false): Promise<unknown> {
  const args: Record<string, unknown> = { key, value, traceId: traceId || createTraceId() };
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
async function pushAccountKeys(snap: ReturnType<typeof getAuthSidecarSnapshot>, deviceId: string): Promise<void> {
  await push("saasCUAFeatureEnabled", saasFlag());
  await push("cloudAuthPhase", snap.phase);
  await push("cloudAuthToken", snap.token);
  await push("authApiBase", snap.authApiBase);
  await push("cloudEnvKey", snap.envKey);
  await push("cloudExternalUserId", snap.userId);
  await push("cloudCompanyId", "");
  await push("cloudDeploymentMode", snap.deploymentMode);
  await push("deviceId", deviceId);
}

export async function syncAuthState(reason: string): Promise<void> {
  const snap = getAuthSidecarSnapshot();
  const deviceId = getDeviceId();
  await pushAccountKeys(snap, deviceId);
  const ownProvider = await pushManagedModel(snap);
  if (!ownProvider && snap.phase === "authenticated" && snap.token && snap.userId) quotaBootstrap = ensureQuota(reason);
  log.info("sidecar.sync.corvane", "Account state pushed to the engine", {
    data: { reason, phase: snap.phase, env: snap.envKey, userId: snap.userId, deviceId },
  });
}

/**
 * After a sign-in the membership's API key is ensured at the usage service and the credits
 * summary goes to every listener (the credits panel, the account row) at once. It runs beside the
 * rest of the sync: a slow usage service must not hold up the conversation's start.
 */
let quotaBootstrap: Promise<void> = Promise.resolve();
async function ensureQuota(reason: string): Promise<void> {
  try {
    const summary = await fetchQuotaSummary();
    const detail = { ...summary, apiKeyReady: summary.apiKeyReady || !!summary.apiKey };
    window.dispatchEvent(new CustomEvent(QUOTA_UPDATED_EVENT, { detail }));
  } catch (error) {
    log.warn("sidecar.sync.quota_bootstrap.failed", "The credits summary could not be fetched after sign-in", {
      data: { reason, error: error instanceof Error ? error.message : String(error) },
    });
  }
}
/** Tests wait for the credits summary the last account sync asked for. */
export const quotaBootstrapSettled = (): Promise<void> => quotaBootstrap;

export async function pushAccountBeforeSend(): Promise<void> {
  await waitForPendingAuthSync();
  const snap = getAuthSidecarSnapshot();
  if (!(snap.phase === "authenticated" && snap.token && snap.userId)) return;
  await pushAccountKeys(snap, getDeviceId());
  await pushManagedModel(snap);
}

/** Signed in: the endpoint, key and model the cloud handed out. Otherwise no key at all, so a
 * key of an earlier account never outlives its sign-in. */
let managedKeyPushed = false;
/** Answers whether the user's own provider is in force (the cloud's key is then not used). */
async function pushManagedModel(snap: ReturnType<typeof getAuthSidecarSnapshot>): Promise<boolean> {
  // A provider the user chose in the settings is their own endpoint: it wins over the cloud's.
  if (await applyActiveProvider()) {
    managedKeyPushed = false;
    return true;
  }
  const managed = snap.phase === "authenticated" && snap.token ? await ensureManagedModel() : null;
  if (!managed) {
    if (snap.token || IS_PROD_BUILD || managedKeyPushed) await push("apiKey", "");
    managedKeyPushed = false;
    return false;
  }
  managedKeyPushed = true;
  await push("baseUrl", managed.baseUrl);
  await push("apiKey", managed.apiKey);
  if (managed.model) await push("model", managed.model);
  return false;
}

function normalizeSearchEngine(v: string): string {
  const s = v.trim().toLowerCase();
  return ["auto", "baidu", "bing", "volc_web_search_api", "aliyun_search_api"].includes(s) ? s : "auto";
}

/**
 * At start-up the active conversation's history is asked for at once, beside the settings pushes:
 * the window shows it that much sooner. Only for a session without a work directory, which the
 * engine would need before the load.
 */
function startEarlyHistoryLoad(): { sessionId: string; loaded: Promise<boolean> } | null {
  const ui = useUIStore.getState();
  const store = useSessionStore.getState();
  const sessionId = store.activeSessionId[ui.activeMode];
  if (!sessionId || store.messages[sessionId]?.length) return null;
  const record = findSession(sessionId);
  if (!record?.messageCount || record.workDir || ui.workDir) return null;
  const loaded = invokeCommand("load_session", { sessionId }).then(
    () => true,
    () => false,
  );
  return { sessionId, loaded };
}

export async function syncEngineState(reason: "init" | "restart"): Promise<void> {
  const early = reason === "init" ? startEarlyHistoryLoad() : null;
  const config = await invokeCommand("get_config", {}).catch(() => undefined);
  useEngineConfigStore.getState().setFromConfig(config);
  await push("apiKey", "");
  if (IS_PROD_BUILD) clearModelOverrides(false);
  const ui = useUIStore.getState();
  const sessions = useSessionStore.getState();
  const mode = ui.activeMode;
  const activeId = sessions.activeSessionId[mode];
  const active = activeId ? findSession(activeId) : null;
  const model = mode !== "cua" && active?.reasoningModel ? normalizeModelId(active.reasoningModel) : getSelectedModel();
  if (model && modelHasRoute(model)) {
    setSelectedModel(model);
    await invokeCommand("switch_model", { model });
    await push("model", model);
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
      await invokeCommand("load_session", { sessionId });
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
