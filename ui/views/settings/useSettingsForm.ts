// The settings screen's form: loaded from browser storage when the screen opens, with the
// developer settings file seeded first in test builds, and saved automatically 420 ms after the
// last change: browser storage, the log configuration, the personality and the engine keys.
import { useCallback, useEffect, useRef, useState } from "react";
import { IS_PROD_BUILD } from "../../platform/buildSettings";
import { appLogger, createTraceId, syncRuntimeLogConfig } from "../../platform/logger";
import { readStorage, writeStorage } from "../../platform/storage";
import { invokeCommand } from "../../transport/invoke";
import { normalizeEnvKey } from "../../platform/environments";
import { useAuthStore } from "../../stores/auth";
import { BUILD_CUA_PROFILE } from "../../stores/flags";
import { clearModelOverrides, useUIStore, type Language, type Theme } from "../../stores/ui";
import { readAnswered, resetOpeningReads } from "./engineEvents";
import {
  buildSnapshot,
  changedKeys,
  clipSoul,
  DEFAULT_SOUL,
  isSecretLikeKey,
  levelFromList,
  levelsFor,
  normalizePermissionLevel,
  PERMISSION_KEY,
  SOUL_KEY,
  type SettingsForm,
} from "./engineKeys";
import { useLatest } from "../hooks";

const log = appLogger.child({ component: "settings" });

export const SAVE_DELAY_MS = 420;
export const SNAPSHOT_DELAY_MS = 300;

/**
 * Seeds browser storage from the developer settings file: string values whose key is not stored
 * yet. Secret-looking values never go to browser storage; a seeded model key goes to the keyring.
 */
export async function seedDevSettings(): Promise<void> {
  let text: string | undefined;
  try {
    text = await invokeCommand("load_dev_settings", {});
  } catch {
    return;
  }
  if (typeof text !== "string" || !text.trim()) return;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return;
  for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value !== "string" || !key.startsWith("halvon")) continue;
    if (isSecretLikeKey(key)) {
      if (/api[-_]?key/i.test(key) && value.trim()) {
        const env = normalizeEnvKey(useAuthStore.getState().selectedEnvKey);
        await invokeCommand("save_api_key_for_env", { envKey: env, key: value.trim() }).catch(() => undefined);
      }
      continue;
    }
    if (readStorage(key) === null) writeStorage(key, value);
  }
}

export function readForm(): SettingsForm {
  const ui = useUIStore.getState();
  return {
    theme: ui.theme,
    language: ui.language,
    showThinking: ui.showThinking,
    permissionLevel: normalizePermissionLevel(readStorage(PERMISSION_KEY)),
    developerMode:
      (readStorage("halvon_test_developer_mode_open") ?? readStorage("halvon_developer_mode_open")) === "true",
    logLevel: levelFromList(readStorage("halvon_test_log_levels") ?? readStorage("halvon_log_levels")),
    soul: readStorage("halvon_soul")?.trim() || DEFAULT_SOUL,
    cuaProvider: ui.cuaProvider,
    cuaMode: ui.cuaMode,
    cuaAutoMinimize: ui.cuaAutoMinimize,
    saasCUADisplayId: ui.saasCUADisplayId,
  };
}

const setConfig = (key: string, value: unknown) =>
  invokeCommand("set_config", { key, value, traceId: createTraceId() });

/** Writes the form to storage and the stores; answers the snapshot of what the engine should hold. */
function storeForm(form: SettingsForm): void {
  const ui = useUIStore.getState();
  writeStorage("halvon_soul", clipSoul(form.soul));
  if (ui.cuaProvider !== form.cuaProvider) ui.setCUAProvider(form.cuaProvider);
  if (ui.cuaMode !== form.cuaMode) ui.setCUAMode(form.cuaMode);
  if (ui.cuaAutoMinimize !== form.cuaAutoMinimize) ui.setCUAAutoMinimize(form.cuaAutoMinimize);
  if (IS_PROD_BUILD) clearModelOverrides(true);
  writeStorage(PERMISSION_KEY, form.permissionLevel);
  const levels = levelsFor(form.logLevel).join(",");
  for (const k of ["halvon_test_log_to_file", "halvon_log_to_file"]) writeStorage(k, "true");
  for (const k of ["halvon_test_log_levels", "halvon_log_levels"]) writeStorage(k, levels);
  for (const k of ["halvon_test_developer_mode_open", "halvon_developer_mode_open"])
    writeStorage(k, form.developerMode ? "true" : "false");
}

export async function saveSettings(form: SettingsForm, last: [string, string][] | null): Promise<[string, string][]> {
  storeForm(form);
  const snapshot = buildSnapshot(form, BUILD_CUA_PROFILE);
  const changed = changedKeys(last, snapshot);
  await syncRuntimeLogConfig(true, levelsFor(form.logLevel));
  let syncedSoul = false;
  const keys: string[] = [];
  for (const [key, value] of changed) {
    if (key === SOUL_KEY) {
      await invokeCommand("soul_write", { text: value });
      syncedSoul = true;
    }
  }
  for (const [key, value] of changed) {
    if (key === SOUL_KEY) continue;
    await setConfig(key, value);
    keys.push(key);
  }
  if (keys.length || syncedSoul)
    log.info("settings.save.completed", "Settings synchronized", { data: { syncedKeys: keys, syncedSoul } });
  clearModelOverrides(false);
  return snapshot;
}

export interface SettingsFormApi {
  form: SettingsForm;
  update(patch: Partial<SettingsForm>): void;
  configAnswer: Record<string, unknown> | null;
  logDir: string | null;
  appHome: string | null;
  /** Whether changes are saved yet: the snapshot of what the engine holds is taken shortly after opening. */
  armed: boolean;
}

/** The form of an open screen, with the configuration and log-folder answers of its opening reads. */
export function useSettingsForm(): SettingsFormApi {
  const [form, setForm] = useState<SettingsForm>(readForm);
  const [configAnswer, setConfigAnswer] = useState<Record<string, unknown> | null>(null);
  const [paths, setPaths] = useState<{ logDir: string | null; appHome: string | null }>({
    logDir: null,
    appHome: null,
  });
  const lastSent = useRef<[string, string][] | null>(null);
  const armed = useRef(false);
  const [armedShown, setArmedShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const formRef = useLatest(form);

  useEffect(() => {
    let closed = false;
    resetOpeningReads();
    void (async () => {
      if (!IS_PROD_BUILD) await seedDevSettings();
      if (closed) return;
      setForm(readForm());
      clearModelOverrides(true);
      const [config, logPaths] = await Promise.all([
        invokeCommand("get_config", {}).catch(() => null),
        invokeCommand("get_log_paths", {}).catch(() => null),
      ]);
      if (closed) return;
      readAnswered("config");
      readAnswered("paths");
      if (config && typeof config === "object") {
        const c = config as Record<string, unknown>;
        setConfigAnswer(c);
        if (Array.isArray(c.logLevels) || typeof c.logLevels === "string") {
          const level = levelFromList(c.logLevels);
          setForm((f) => ({ ...f, logLevel: level }));
        }
      }
      if (logPaths && typeof logPaths === "object") {
        setPaths({
          logDir: typeof logPaths.logDir === "string" && logPaths.logDir ? logPaths.logDir : null,
          appHome: typeof logPaths.appHome === "string" && logPaths.appHome ? logPaths.appHome : null,
        });
      }
    })();
    // The snapshot taken shortly after opening is what the engine already holds.
    const arm = setTimeout(() => {
      lastSent.current = buildSnapshot(formRef.current, BUILD_CUA_PROFILE);
      armed.current = true;
      setArmedShown(true);
    }, SNAPSHOT_DELAY_MS);
    return () => {
      closed = true;
      clearTimeout(arm);
      if (timer.current) clearTimeout(timer.current);
      armed.current = false;
      lastSent.current = null;
    };
  }, [formRef]);

  const update = useCallback(
    (patch: Partial<SettingsForm>) => {
      setForm((f) => ({ ...f, ...patch }));
      const ui = useUIStore.getState();
      // Theme and language apply at once; the engine hears of them with the save.
      if (patch.theme && patch.theme !== ui.theme) ui.setTheme(patch.theme as Theme);
      if (patch.language && patch.language !== ui.language) {
        ui.setLanguage(patch.language as Language);
        void setConfig("language", patch.language).catch(() => undefined);
      }
      if (patch.showThinking !== undefined && patch.showThinking !== ui.showThinking)
        ui.setShowThinking(patch.showThinking);
      if (!armed.current) return;
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        if (!armed.current) return;
        const current = formRef.current;
        void saveSettings(current, lastSent.current).then(
          (snap) => {
            if (armed.current) lastSent.current = snap;
          },
          (error) =>
            log.warn("settings.save.failed", "Failed to sync settings to sidecar", {
              data: { error: error instanceof Error ? error.message : String(error) },
            }),
        );
      }, SAVE_DELAY_MS);
    },
    [formRef],
  );

  return { form, update, configAnswer, logDir: paths.logDir, appHome: paths.appHome, armed: armedShown };
}
