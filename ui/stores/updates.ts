// Self-update as the page sees it: the check, the dialog and badge state, the background
// prefetch, the upgrade with its progress polling, the automatic upgrade after idle time and the
// notice of an install that failed during the previous run. Commands go straight to the window
// shell, so a rejected call arrives here as an exception.
import { create } from "zustand";
import { appLogger, auditLog, createTraceId } from "../platform/logger";
import { buildSetting } from "../platform/buildSettings";
import { readStorage, writeStorage } from "../platform/storage";
import { shellInvoke } from "../transport/shell";
import { translate } from "./texts";
import { useAgentStore } from "./agents";
import { useSessionStore } from "./session";
import { useToolsStore } from "./tools";
import { anyWorkInProgress, clearWorkProbesForTests, flushStoresBeforeRestart } from "./restartGuard";
import { asObject } from "../platform/json";
import { askInApp, tellInApp } from "./appDialogs";

export { registerFlushBeforeRestart, registerWorkInProgress } from "./restartGuard";

export interface Compatibility {
  compatibleWithOlderVersions: boolean;
  minCompatibleVersion: string;
  notice: string;
}

export interface ReleaseRecord {
  version: string;
  notes: string;
  artifactPath?: string;
  compatibility: Compatibility;
  autoUpgrade: boolean;
  compatibilityRisk: boolean;
}

export interface UpdateState {
  checkedThisRun: boolean;
  checking: boolean;
  upgrading: boolean;
  upgradeDownloadPercent: number | null;
  prefetchedVersion: string | null;
  hasUpdate: boolean;
  dialogOpen: boolean;
  currentVersion: string;
  latestRelease: ReleaseRecord | null;
  ignoredVersions: string[];
  ignoredCompatibilityVersions: string[];
  runStartupCheck(): Promise<void>;
  checkNow(options?: { openDialogOnUpdate?: boolean }): Promise<void>;
  openDialog(): void;
  cancelDialog(): void;
  ignoreThisVersion(): void;
  startUpgrade(): Promise<void>;
  scheduleAutoUpgradeIfEligible(): void;
}

export const UPDATE_TIMING = {
  prefetchDelayMs: 20_000,
  autoUpgradeIdleMs: 300_000,
  autoUpgradeRecheckMs: 15_000,
  progressPollMs: 800,
  idlePollsToEnd: 3,
  firstCheckMs: 3000,
  periodicCheckMs: 600_000,
};

const STORAGE_KEY = "halvon-update-ui";
const storeLog = appLogger.child({ component: "update-store" });
const checkLog = appLogger.child({ component: "update-check" });

/** The product's website, offered for a manual install after a failed upgrade (a build setting). */
export const PRODUCT_WEBSITE_URL = buildSetting("PRODUCT_WEBSITE_URL");

/** The app's own question and notice dialogs; tests replace them. */
export const updatePrompts: { alert(text: string): Promise<void>; confirm(text: string): Promise<boolean> } = {
  alert: tellInApp,
  confirm: askInApp,
};

export function hasRunningWork(): boolean {
  const session = useSessionStore.getState();
  if (Object.keys(session.streaming).length > 0) return true;
  const tools = useToolsStore.getState() as unknown as {
    mergeWorktreeInProgress?: Record<string, true>;
    backgroundTasks?: Record<string, { status: string }[]>;
    cuaPlanSubmitting?: Record<string, boolean>;
  };
  if (Object.keys(tools.mergeWorktreeInProgress ?? {}).length > 0) return true;
  if (Object.values(tools.backgroundTasks ?? {}).some((list) => list.some((t) => t.status === "running"))) return true;
  if (Object.values(tools.cuaPlanSubmitting ?? {}).some(Boolean)) return true;
  const agents = useAgentStore.getState();
  if (Object.values(agents.agents).some((list) => list.some((a) => a.status === "running" || a.status === "stopping")))
    return true;
  if (Object.values(agents.stopState).some((s) => s === "stopping")) return true;
  return anyWorkInProgress();
}

// ---- versions ----------------------------------------------------------------------------------

function normalizeVersionText(v: string): string {
  const t = v.trim();
  return t.startsWith("v") || t.startsWith("V") ? t.slice(1) : t;
}

function parseVersion(v: string): { core: number[]; pre: string[] } {
  let text = normalizeVersionText(v);
  const plus = text.indexOf("+");
  if (plus >= 0) text = text.slice(0, plus);
  const dash = text.indexOf("-");
  const corePart = dash >= 0 ? text.slice(0, dash) : text;
  const prePart = dash >= 0 ? text.slice(dash + 1) : "";
  const parts = corePart.split(".");
  const core = [0, 1, 2].map((i) => {
    const m = /^\d+/.exec(parts[i] ?? "");
    return m ? Number(m[0]) : 0;
  });
  const pre = prePart
    .split(".")
    .map((s) => s.trim())
    .filter((s) => s.length > 0);
  return { core, pre };
}

export function compareVersions(a: string, b: string): number {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) if (x.core[i] !== y.core[i]) return x.core[i] - y.core[i];
  if (!x.pre.length && !y.pre.length) return 0;
  if (!x.pre.length) return 1;
  if (!y.pre.length) return -1;
  for (let i = 0; i < Math.max(x.pre.length, y.pre.length); i++) {
    const p = x.pre[i];
    const q = y.pre[i];
    if (p === undefined) return -1;
    if (q === undefined) return 1;
    const pn = /^\d+$/.test(p);
    const qn = /^\d+$/.test(q);
    if (pn && qn) {
      if (Number(p) !== Number(q)) return Number(p) - Number(q);
    } else if (pn) {
      return -1;
    } else if (qn) {
      return 1;
    } else if (p !== q) {
      return p < q ? -1 : 1;
    }
  }
  return 0;
}

export const isNewerVersion = (a: string, b: string) => compareVersions(a, b) > 0;

export function hasCompatibilityRisk(release: Pick<ReleaseRecord, "compatibility">, current: string): boolean {
  const c = release.compatibility;
  return !c.compatibleWithOlderVersions || compareVersions(current, c.minCompatibleVersion || "0.0.0") < 0;
}

// ---- answers of the native side ----------------------------------------------------------------

function firstText(o: Record<string, unknown>, keys: string[]): string {
  for (const k of keys) {
    const v = o[k];
    if (typeof v === "string" && v.trim()) return v.trim();
  }
  return "";
}

export function normalizeCompatibility(value: unknown): Compatibility {
  const o = asObject(value);
  const flag =
    typeof o.compatibleWithOlderVersions === "boolean"
      ? o.compatibleWithOlderVersions
      : o.compatible_with_older_versions;
  const min = [o.minCompatibleVersion, o.min_compatible_version].find((v) => typeof v === "string" && v.trim());
  const notice = [o.notice, o.message].find((v) => typeof v === "string");
  return {
    compatibleWithOlderVersions: typeof flag === "boolean" ? flag : true,
    minCompatibleVersion: typeof min === "string" ? min.trim() : "0.0.0",
    notice: typeof notice === "string" ? notice.trim() : "",
  };
}

export function toReleaseRecord(answer: unknown): ReleaseRecord | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const o = answer as Record<string, unknown>;
  const version = firstText(o, ["version", "releaseVersion", "release_version", "Version", "latestVersion"]);
  if (!version) return null;
  const artifactPath = firstText(o, ["artifactPath", "artifact_path", "relativePath", "relative_path"]);
  const auto = typeof o.autoUpgrade === "boolean" ? o.autoUpgrade : o.auto_upgrade;
  return {
    version,
    notes: firstText(o, ["notes", "content", "releaseNotes", "description"]),
    ...(artifactPath ? { artifactPath } : {}),
    compatibility: normalizeCompatibility(o.compatibility),
    autoUpgrade: typeof auto === "boolean" ? auto : false,
    compatibilityRisk: false,
  };
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return JSON.stringify(e) ?? "";
  } catch {
    return String(e);
  }
}

export async function getAppVersion(): Promise<string> {
  try {
    const v = await shellInvoke("plugin:app|version");
    return typeof v === "string" && v.trim() ? v.trim() : "0.0.0";
  } catch {
    return "0.0.0";
  }
}

export async function fetchLatestRelease(traceId: string): Promise<ReleaseRecord | null> {
  try {
    const answer = await shellInvoke("check_for_update");
    checkLog.info("update.check.response", "check_for_update returned payload", { traceId, data: answer });
    const release = toReleaseRecord(answer);
    if (release) {
      auditLog("update", "check.success", "Fetched update metadata", {
        outcome: "success",
        actor: "system",
        traceId,
        data: { version: release.version, artifactPath: release.artifactPath ?? null },
      });
      return release;
    }
    // Null is the native side's "no release information": it has already logged why, as an error
    // when a source failed and quietly when nothing is published, so it is no malformed payload.
    if (answer === null || answer === undefined) return null;
    auditLog("update", "check.malformed", "Update metadata payload missing required fields", {
      outcome: "error",
      actor: "system",
      traceId,
      data: answer,
    });
    checkLog.warn("update.check.malformed", "check_for_update returned payload without usable version", { traceId });
    return null;
  } catch (e) {
    auditLog("update", "check.failed", "check_for_update invocation failed", {
      outcome: "error",
      actor: "system",
      traceId,
      data: errorText(e),
    });
    checkLog.error("update.check.failed", "check_for_update failed", { traceId, data: errorText(e) });
    return null;
  }
}

export async function requestPrefetch(version: string, traceId: string): Promise<boolean> {
  try {
    const started = (await shellInvoke("prefetch_update_artifact_async")) === true;
    storeLog.info("update.prefetch.started", "prefetch_update_artifact_async invoked", {
      traceId,
      data: { version, started },
    });
    auditLog("update", "prefetch.started", "Started background prefetch for update artifact", {
      outcome: "success",
      actor: "system",
      traceId,
      target: version,
      data: { started },
    });
    return started;
  } catch (e) {
    storeLog.warn("update.prefetch.failed", "prefetch_update_artifact failed", {
      traceId,
      data: { version, error: errorText(e) },
    });
    auditLog("update", "prefetch.failed", "Failed to prefetch update artifact", {
      outcome: "error",
      actor: "system",
      traceId,
      target: version,
    });
    return false;
  }
}

// ---- ignore lists ------------------------------------------------------------------------------

function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export function loadIgnoredVersions(): { ignoredVersions: string[]; ignoredCompatibilityVersions: string[] } {
  try {
    const raw = readStorage(STORAGE_KEY);
    const o = raw ? (JSON.parse(raw) as Record<string, unknown>) : {};
    return {
      ignoredVersions: textList(o?.ignoredVersions),
      ignoredCompatibilityVersions: textList(o?.ignoredCompatibilityVersions),
    };
  } catch {
    return { ignoredVersions: [], ignoredCompatibilityVersions: [] };
  }
}

function saveIgnoredVersions(s: Pick<UpdateState, "ignoredVersions" | "ignoredCompatibilityVersions">): void {
  writeStorage(
    STORAGE_KEY,
    JSON.stringify({
      ignoredVersions: s.ignoredVersions,
      ignoredCompatibilityVersions: s.ignoredCompatibilityVersions,
    }),
  );
}

// ---- the store ---------------------------------------------------------------------------------

let autoTimer: ReturnType<typeof setTimeout> | null = null;
let idleSince: number | null = null;
let pollTimer: ReturnType<typeof setInterval> | null = null;

function stopPolling(): void {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
}

async function offerWebsite(key = "update.failure.openWebsitePrompt"): Promise<void> {
  if (!PRODUCT_WEBSITE_URL) return;
  const text =
    key === "upgrade"
      ? "是否打开官网下载页面进行手动安装？\n" + PRODUCT_WEBSITE_URL
      : translate(key, { url: PRODUCT_WEBSITE_URL });
  if (await updatePrompts.confirm(text))
    void shellInvoke("open_path", { path: PRODUCT_WEBSITE_URL }).catch(() => undefined);
}

/** Tells that the upgrade failed, then offers the website for a manual install; nothing waits for the answers. */
async function tellUpgradeFailed(text: string): Promise<void> {
  await updatePrompts.alert(text);
  await offerWebsite("upgrade");
}

async function check(
  set: (p: Partial<UpdateState>) => void,
  get: () => UpdateState,
): Promise<{ release: ReleaseRecord | null; newer: boolean; traceId: string }> {
  const traceId = createTraceId();
  const current = await getAppVersion();
  const release = await fetchLatestRelease(traceId);
  if (release) release.compatibilityRisk = hasCompatibilityRisk(release, current);
  const newer = !!release && isNewerVersion(release.version, current);
  set({ checking: false, currentVersion: current, latestRelease: newer ? release : null, hasUpdate: newer });
  void get;
  return { release, newer, traceId };
}

/** The store's state before any check of this run, with the versions the user chose to skip. */
function initialUpdateState() {
  return {
    checkedThisRun: false,
    checking: false,
    upgrading: false,
    upgradeDownloadPercent: null,
    prefetchedVersion: null,
    hasUpdate: false,
    dialogOpen: false,
    currentVersion: "0.0.0",
    latestRelease: null,
    ...loadIgnoredVersions(),
  };
}

export const useUpdateStore = create<UpdateState>()((set, get) => ({
  ...initialUpdateState(),

  runStartupCheck: async () => {
    if (get().checkedThisRun) return;
    set({ checkedThisRun: true, checking: true });
    const { release, newer, traceId } = await check(set, get);
    if (newer && release) {
      const list = release.compatibilityRisk ? get().ignoredCompatibilityVersions : get().ignoredVersions;
      set({ dialogOpen: !list.includes(release.version) });
    } else {
      set({ dialogOpen: false });
    }
    get().scheduleAutoUpgradeIfEligible();
    if (newer && release && get().prefetchedVersion !== release.version) {
      setTimeout(() => {
        if (get().prefetchedVersion === release.version) return;
        void requestPrefetch(release.version, traceId).then((ok) => {
          if (ok) set({ prefetchedVersion: release.version });
        });
      }, UPDATE_TIMING.prefetchDelayMs);
    }
  },

  checkNow: async (options) => {
    if (get().checking) return;
    set({ checkedThisRun: true, checking: true });
    const { release, newer, traceId } = await check(set, get);
    if (options?.openDialogOnUpdate && newer) set({ dialogOpen: true });
    get().scheduleAutoUpgradeIfEligible();
    if (newer && release && get().prefetchedVersion !== release.version) {
      if (await requestPrefetch(release.version, traceId)) set({ prefetchedVersion: release.version });
    }
  },

  openDialog: () => {
    if (get().hasUpdate && get().latestRelease) set({ dialogOpen: true });
  },

  cancelDialog: () => {
    const r = get().latestRelease;
    if (r?.compatibilityRisk && !get().ignoredCompatibilityVersions.includes(r.version)) {
      set({ ignoredCompatibilityVersions: [...get().ignoredCompatibilityVersions, r.version], dialogOpen: false });
      saveIgnoredVersions(get());
      return;
    }
    set({ dialogOpen: false });
  },

  ignoreThisVersion: () => {
    const r = get().latestRelease;
    if (!r) return set({ dialogOpen: false });
    const key = r.compatibilityRisk ? "ignoredCompatibilityVersions" : "ignoredVersions";
    if (get()[key].includes(r.version)) return set({ dialogOpen: false });
    set({ [key]: [...get()[key], r.version], dialogOpen: false } as Partial<UpdateState>);
    saveIgnoredVersions(get());
  },

  startUpgrade: async () => {
    const release = get().latestRelease;
    if (!release || get().upgrading) return;
    set({ upgrading: true, dialogOpen: false, upgradeDownloadPercent: 0 });
    const traceId = createTraceId();
    const artifactPath = null;
    const fail = () => {
      stopPolling();
      set({ upgrading: false, dialogOpen: true, upgradeDownloadPercent: null });
    };
    try {
      window.dispatchEvent(
        new CustomEvent("halvon:update:upgrade", { detail: { version: release.version, restart: true } }),
      );
      auditLog("update", "install.request", "User requested update install and restart", {
        outcome: "requested",
        actor: "user",
        traceId,
        target: release.version,
        data: { artifactPath },
      });
      let seenActive = false;
      let retryWanted = false;
      let retrying = false;
      let idleCount = 0;
      stopPolling();
      pollTimer = setInterval(() => {
        void shellInvoke("get_update_download_progress")
          .then(async (answer) => {
            const p = asObject(answer);
            const phase = typeof p.phase === "string" ? p.phase : "idle";
            if (["queued", "downloading", "downloaded", "installing"].includes(phase)) seenActive = true;
            if (retryWanted && !retrying && (phase === "downloaded" || (phase === "idle" && seenActive))) {
              retrying = true;
              flushStoresBeforeRestart();
              try {
                retryWanted = !(
                  (await shellInvoke("install_update_and_restart_async", { artifactPath: null })) === true
                );
              } catch {
                retryWanted = false;
              }
              retrying = false;
            }
            if (phase === "downloading" && typeof p.percent === "number") {
              set({ upgradeDownloadPercent: Math.min(100, Math.max(0, p.percent)) });
              idleCount = 0;
            } else if (phase === "installing" || phase === "downloaded") {
              set({ upgradeDownloadPercent: 100 });
              idleCount = 0;
            } else if (phase === "error") {
              fail();
              void tellUpgradeFailed("升级失败：下载或安装未完成，请重试或手动安装。");
            } else if (phase === "idle" && seenActive) {
              idleCount += 1;
              if (idleCount >= UPDATE_TIMING.idlePollsToEnd) {
                stopPolling();
                set({ upgrading: false, dialogOpen: false, upgradeDownloadPercent: null });
              }
            }
          })
          .catch(() => undefined);
      }, UPDATE_TIMING.progressPollMs);
      // The install exits the app: whatever the stores still hold in their debounce goes first.
      flushStoresBeforeRestart();
      const started = (await shellInvoke("install_update_and_restart_async", { artifactPath })) === true;
      retryWanted = !started;
      storeLog.info("update.install.requested", "install_update_and_restart_async invoked", {
        traceId,
        data: { version: release.version, artifactPath, started },
      });
      auditLog("update", "install.triggered", "install_update_and_restart_async invoked", {
        outcome: "success",
        actor: "system",
        traceId,
        target: release.version,
        data: { artifactPath, started },
      });
    } catch (e) {
      fail();
      auditLog("update", "install.failed", "install_update_and_restart failed", {
        outcome: "error",
        actor: "system",
        traceId,
        data: { artifactPath, error: errorText(e) },
      });
      storeLog.error("update.install.failed", "install_update_and_restart failed", {
        traceId,
        data: { version: release.version, error: errorText(e) },
      });
      void tellUpgradeFailed("升级失败：" + (errorText(e) || "请检查安装包路径和权限后重试。"));
    }
  },

  scheduleAutoUpgradeIfEligible: () => {
    if (autoTimer) clearTimeout(autoTimer);
    autoTimer = null;
    const s = get();
    if (!s.latestRelease || !s.hasUpdate || !s.latestRelease.autoUpgrade || s.upgrading) {
      idleSince = null;
      return;
    }
    const recheck = () => {
      autoTimer = setTimeout(() => get().scheduleAutoUpgradeIfEligible(), UPDATE_TIMING.autoUpgradeRecheckMs);
    };
    if (hasRunningWork()) {
      idleSince = null;
      recheck();
      return;
    }
    const now = Date.now();
    idleSince = idleSince ?? now;
    if (now - idleSince >= UPDATE_TIMING.autoUpgradeIdleMs) {
      idleSince = null;
      void get().startUpgrade();
    } else {
      recheck();
    }
  },
}));

function noticeText(v: unknown): string | undefined {
  return typeof v === "string" && v.trim() ? v.trim() : undefined;
}

/** At start: reports an install that failed during the previous run and offers a retry. */
export async function handleUpdateFailureNotice(): Promise<void> {
  const traceId = createTraceId();
  try {
    const answer = await shellInvoke("consume_update_failure_notice");
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) return;
    const o = answer as Record<string, unknown>;
    const notice = {
      message: noticeText(o.message),
      installerPath: noticeText(o.installerPath),
      logPath: noticeText(o.logPath),
    };
    storeLog.error("update.failure.notice", "Consumed persisted update failure notice", { traceId, data: notice });
    auditLog("update", "install.failed.persisted", "Consumed persisted update failure notice", {
      outcome: "error",
      actor: "system",
      traceId,
    });
    const detail = notice.message ?? translate("update.failure.defaultDetail");
    if (await updatePrompts.confirm(translate("update.failure.retryPrompt", { detail }))) {
      flushStoresBeforeRestart();
      await shellInvoke("install_update_and_restart_async", { artifactPath: notice.installerPath ?? null });
      return;
    }
    if (
      notice.installerPath &&
      (await updatePrompts.confirm(
        translate("update.failure.openInstallerPrompt", { installerPath: notice.installerPath }),
      ))
    ) {
      await shellInvoke("open_path", { path: notice.installerPath });
    }
    if (notice.logPath)
      await updatePrompts.alert(translate("update.failure.logPathNotice", { logPath: notice.logPath }));
    await offerWebsite();
  } catch (e) {
    storeLog.error("update.failure.notice.consume_failed", "Failed to consume update failure notice", {
      traceId,
      data: errorText(e),
    });
    auditLog("update", "install.failed.notice_consume_error", "Failed to consume update failure notice", {
      outcome: "error",
      actor: "system",
      traceId,
    });
    await updatePrompts.alert(translate("update.failure.genericAlert") + "\n" + errorText(e));
    await offerWebsite("update.failure.openWebsiteDirectPrompt");
  }
}

/** Tests start each case from a fresh store. */
export function resetUpdateStoreForTests(): void {
  stopPolling();
  if (autoTimer) clearTimeout(autoTimer);
  autoTimer = null;
  idleSince = null;
  clearWorkProbesForTests();
  useUpdateStore.setState(initialUpdateState());
}
