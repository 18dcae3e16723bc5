// Interface preferences (kept under "halvon-ui") and the page's transient interface state.
import { create } from "zustand";
import { readJson, readStorage, removeStorage, writeStorage } from "../platform/storage";
import { loadShellApi } from "../transport/shell";
import { debounce } from "./createStore";
import { BUILD_CUA_PROFILE, normalizeCuaProvider } from "./flags";
import { isMode, type Mode } from "./types";
import { registerFlushBeforeRestart } from "./restartGuard";
import { asObject } from "../platform/json";
import type { SessionSummary } from "../transport/generated/events";

export type Theme = "system" | "light" | "dark";
export type Language = "zh" | "en";
export interface Toast {
  id: number;
  message: string;
}
export interface ResumeModalState {
  candidates: ResumeCandidate[];
  mode: Mode;
  scopeWorkDir: string | null;
  includeAll: boolean;
}
export interface ResumeCandidate extends Pick<
  SessionSummary,
  "id" | "mode" | "title" | "workDir" | "updatedAt" | "messageCount"
> {
  outsideScope: boolean;
}
export interface PythonRuntime {
  bundled: boolean;
  loading: boolean;
  ready: boolean;
  activity: string;
  sizeBytes: number;
  error: string;
  updatedAt: number;
}
export interface ToolAccess {
  computer_use: boolean;
  web_search: boolean;
  [k: string]: unknown;
}

interface Kept {
  activeMode: Mode;
  theme: Theme;
  showThinking: boolean;
  showToolCalls: boolean;
  leftSidebarOpen: boolean;
  rightSidebarOpen: boolean;
  leftSidebarWidth: number;
  rightSidebarWidth: number;
  workDir: string | null;
  gitBranch: string | null;
  language: Language;
  cuaMode: string;
  cuaProvider: "local" | "saas";
  cuaAutoMinimize: boolean;
  saasCUAMode: "execute" | "process";
  saasCUATaskModel: "basic" | "ultra";
  saasCUADisplayId: string | null;
  tourPhase: string;
  autoSuggestions: boolean;
  autoSuggestionsByWorkspace: Record<string, boolean>;
  deepResearchEnabled: boolean;
  verifyAnswers: true;
}

export interface UIState extends Kept {
  onboarded: boolean;
  userProfile: unknown;
  workspace: { path: string; source?: string } | null;
  toolAccess: ToolAccess;
  notificationCenterOpen: boolean;
  settingsOpen: boolean;
  settingsInitialSection: string | null;
  workDirSelectorOpen: boolean;
  compacting: boolean;
  compactingBySessionId: Record<string, true>;
  resumeModal: ResumeModalState | null;
  gitWarning: unknown;
  toast: Toast | null;
  prefillPrompt: { text: string; autoSend?: boolean; displayAs?: string; origin?: string } | null;
  pythonRuntime: PythonRuntime;
  scanCloudFolders: boolean;
  diffModal: Record<string, unknown> | null;
  understandUser: { running: true; startedAt: number } | null;

  setMode(mode: Mode): void;
  setTheme(theme: Theme): void;
  setShowThinking(v: boolean): void;
  toggleShowThinking(): void;
  setShowToolCalls(v: boolean): void;
  toggleShowToolCalls(): void;
  toggleLeftSidebar(): void;
  toggleRightSidebar(): void;
  setLeftSidebarWidth(px: number): void;
  setRightSidebarWidth(px: number): void;
  setWorkDir(dir: string | null, branch?: string | null): void;
  setLanguage(lang: Language): void;
  setCompacting(flag: boolean, sessionId?: string): void;
  openResumeModal(x: ResumeModalState): void;
  closeResumeModal(): void;
  openSettings(section?: string): void;
  closeSettings(): void;
  openWorkDirSelector(): void;
  closeWorkDirSelector(): void;
  setGitWarning(x: unknown): void;
  setPrefillPrompt(x: UIState["prefillPrompt"]): void;
  showToast(message: string): void;
  dismissToast(): void;
  setPythonRuntime(partial: Partial<PythonRuntime>): void;
  toggleDeepResearch(): void;
  setToolAccess(partial: Partial<ToolAccess>): void;
  closeLeftSidebar(): void;
  openRightSidebar(): void;
  closeRightSidebar(): void;
  openNotificationCenter(): void;
  closeNotificationCenter(): void;
  openDiffModal(record: Record<string, unknown>): void;
  closeDiffModal(): void;
  setCUAMode(m: string): void;
  setCUAProvider(p: string): void;
  setCUAAutoMinimize(v: boolean): void;
  setSaaSCUAMode(m: string): void;
  setSaaSCUATaskModel(m: string): void;
  setSaaSCUADisplayId(id: string | null): void;
  setProfession(profile: unknown): void;
  setWorkspace(ws: { path: string; source?: string }): void;
  setScanCloudFolders(v: boolean): void;
  completeOnboarding(): void;
  resetOnboarding(): void;
  setTourPhase(phase: string): void;
  setAutoSuggestions(flag: boolean, workspaceKey?: string): void;
  setDeepResearchEnabled(v: boolean): void;
  startUnderstandUser(): void;
  stopUnderstandUser(): void;
}

const KEY = "halvon-ui";

function width(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.max(200, Math.round(v)) : 256;
}

export function loadKept(stored: unknown): Kept {
  const s = asObject(stored);
  const bool = (k: string, d: boolean) => (typeof s[k] === "boolean" ? (s[k] as boolean) : d);
  const text = (k: string) => (typeof s[k] === "string" ? (s[k] as string) : null);
  const byWs: Record<string, boolean> = {};
  if (s.autoSuggestionsByWorkspace && typeof s.autoSuggestionsByWorkspace === "object") {
    for (const [k, v] of Object.entries(s.autoSuggestionsByWorkspace as Record<string, unknown>)) {
      if (k && typeof v === "boolean") byWs[k] = v;
    }
  }
  const activeMode: Mode = isMode(s.activeMode) ? s.activeMode : "cowork";
  if (Object.keys(byWs).length === 0 && s.autoSuggestions === true) {
    const ws = readJson<{ path?: string }>("halvon_workspace");
    const dir = text("workDir") || (ws && typeof ws.path === "string" && ws.path.trim() ? ws.path : "__none__");
    byWs[(activeMode === "code" ? "code" : "cowork") + "::" + dir] = true;
  }
  return {
    activeMode,
    theme: s.theme === "light" || s.theme === "dark" ? s.theme : "system",
    showThinking: bool("showThinking", false),
    showToolCalls: bool("showToolCalls", false),
    leftSidebarOpen: bool("leftSidebarOpen", true),
    rightSidebarOpen: bool("rightSidebarOpen", true),
    leftSidebarWidth: width(s.leftSidebarWidth),
    rightSidebarWidth: width(s.rightSidebarWidth),
    workDir: text("workDir"),
    gitBranch: text("gitBranch"),
    language: s.language === "en" ? "en" : "zh",
    cuaMode: text("cuaMode") ?? "fast",
    cuaProvider: normalizeCuaProvider(BUILD_CUA_PROFILE, s.cuaProvider),
    cuaAutoMinimize: bool("cuaAutoMinimize", false),
    saasCUAMode: s.saasCUAMode === "process" ? "process" : "execute",
    saasCUATaskModel: s.saasCUATaskModel === "ultra" ? "ultra" : "basic",
    saasCUADisplayId: text("saasCUADisplayId")?.trim() || null,
    tourPhase: text("tourPhase") ?? "completed",
    autoSuggestions: bool("autoSuggestions", false),
    autoSuggestionsByWorkspace: byWs,
    deepResearchEnabled: bool("deepResearchEnabled", false),
    verifyAnswers: true,
  };
}

function keptOf(s: UIState): Kept {
  const out = {} as Record<string, unknown>;
  for (const k of Object.keys(loadKept({})) as (keyof Kept)[]) out[k] = s[k];
  out.verifyAnswers = true;
  return out as unknown as Kept;
}

/** Setter pushes go straight to the shell and ignore failures. */
function pushConfig(key: string, value: unknown): void {
  const api = loadShellApi();
  if (!api) return;
  try {
    void api.invoke("set_config", { key, value }).catch(() => undefined);
  } catch {
    /* ignored */
  }
}

function readToolAccess(): ToolAccess {
  const stored = readJson<Record<string, unknown>>("halvon_tool_access");
  return { computer_use: false, web_search: true, ...(stored && typeof stored === "object" ? stored : {}) };
}

let toastTimer: ReturnType<typeof setTimeout> | null = null;
let toastSeq = 0;

export const useUIStore = create<UIState>()((set, get) => {
  const persist = debounce(() => {
    writeStorage(KEY, JSON.stringify(keptOf(get())));
  }, 100);
  registerFlushBeforeRestart(persist.flush);
  const setP = (patch: Partial<UIState>) => {
    set(patch);
    persist.schedule();
  };
  return {
    ...loadKept(readJson(KEY)),
    onboarded: readStorage("halvon_onboarded") === "true",
    userProfile: readJson("halvon_user_profile"),
    workspace: readJson("halvon_workspace"),
    toolAccess: readToolAccess(),
    notificationCenterOpen: false,
    settingsOpen: false,
    settingsInitialSection: null,
    workDirSelectorOpen: false,
    compacting: false,
    compactingBySessionId: {},
    resumeModal: null,
    gitWarning: null,
    toast: null,
    prefillPrompt: null,
    scanCloudFolders: readStorage("halvon_scan_cloud_folders") === "true",
    diffModal: null,
    understandUser: null,
    pythonRuntime: {
      bundled: false,
      loading: false,
      ready: false,
      activity: "idle",
      sizeBytes: 0,
      error: "",
      updatedAt: Date.now(),
    },

    setMode: (mode) => setP({ activeMode: mode }),
    setTheme: (theme) => setP({ theme }),
    setShowThinking: (v) => setP({ showThinking: v }),
    toggleShowThinking: () => setP({ showThinking: !get().showThinking }),
    setShowToolCalls: (v) => setP({ showToolCalls: v }),
    toggleShowToolCalls: () => setP({ showToolCalls: !get().showToolCalls }),
    toggleLeftSidebar: () => setP({ leftSidebarOpen: !get().leftSidebarOpen }),
    toggleRightSidebar: () => setP({ rightSidebarOpen: !get().rightSidebarOpen }),
    setLeftSidebarWidth: (px) => setP({ leftSidebarWidth: px }),
    setRightSidebarWidth: (px) => setP({ rightSidebarWidth: px }),
    setWorkDir: (dir, branch) => setP({ workDir: dir || null, gitBranch: branch || null }),
    setLanguage: (lang) => {
      setP({ language: lang });
      syncNativeLanguagePreferenceSafe(lang);
    },
    setCompacting: (flag, sessionId) => {
      if (!sessionId) {
        set(flag ? { compacting: true } : { compacting: false, compactingBySessionId: {} });
        return;
      }
      const map = { ...get().compactingBySessionId };
      if (flag) map[sessionId] = true;
      else delete map[sessionId];
      set({ compactingBySessionId: map, compacting: Object.keys(map).length > 0 });
    },
    openResumeModal: (x) => set({ resumeModal: x }),
    closeResumeModal: () => set({ resumeModal: null }),
    openSettings: (section) => set({ settingsOpen: true, settingsInitialSection: section ?? null }),
    closeSettings: () => set({ settingsOpen: false }),
    openWorkDirSelector: () => set({ workDirSelectorOpen: true }),
    closeWorkDirSelector: () => set({ workDirSelectorOpen: false }),
    setGitWarning: (x) => set({ gitWarning: x }),
    setPrefillPrompt: (x) => set({ prefillPrompt: x }),
    showToast: (message) => {
      if (toastTimer) clearTimeout(toastTimer);
      const id = ++toastSeq;
      set({ toast: { id, message } });
      toastTimer = setTimeout(() => {
        if (get().toast?.id === id) set({ toast: null });
      }, 4000);
    },
    dismissToast: () => {
      if (toastTimer) clearTimeout(toastTimer);
      set({ toast: null });
    },
    setPythonRuntime: (partial) =>
      set({ pythonRuntime: { ...get().pythonRuntime, ...partial, updatedAt: Date.now() } }),
    toggleDeepResearch: () => setP({ deepResearchEnabled: !get().deepResearchEnabled }),
    setToolAccess: (partial) => {
      const next = { ...readToolAccess(), ...partial };
      writeStorage("halvon_tool_access", JSON.stringify(next));
      if (typeof partial.computer_use === "boolean") pushConfig("allowComputerUse", partial.computer_use);
      if (typeof partial.web_search === "boolean") pushConfig("allowWebSearch", partial.web_search);
      set({ toolAccess: { ...get().toolAccess, ...partial } });
    },
    closeLeftSidebar: () => {
      if (get().leftSidebarOpen) setP({ leftSidebarOpen: false });
    },
    openRightSidebar: () => {
      if (!get().rightSidebarOpen) setP({ rightSidebarOpen: true });
    },
    closeRightSidebar: () => {
      if (get().rightSidebarOpen) setP({ rightSidebarOpen: false });
    },
    openNotificationCenter: () => set({ notificationCenterOpen: true }),
    closeNotificationCenter: () => set({ notificationCenterOpen: false }),
    openDiffModal: (record) => set({ diffModal: normalizeDiffRecord(record) }),
    closeDiffModal: () => set({ diffModal: null }),
    setCUAMode: (m) => setP({ cuaMode: m }),
    setCUAProvider: (p) => setP({ cuaProvider: normalizeCuaProvider(BUILD_CUA_PROFILE, p) }),
    setCUAAutoMinimize: (v) => setP({ cuaAutoMinimize: v === true }),
    setSaaSCUAMode: (m) => setP({ saasCUAMode: m === "process" ? "process" : "execute" }),
    setSaaSCUATaskModel: (m) => setP({ saasCUATaskModel: m === "ultra" ? "ultra" : "basic" }),
    setSaaSCUADisplayId: (id) => setP({ saasCUADisplayId: id?.trim() || null }),
    setProfession: (profile) => {
      writeStorage("halvon_user_profile", JSON.stringify(profile));
      pushConfig("userProfile", profile);
      set({ userProfile: profile });
    },
    setWorkspace: (ws) => {
      writeStorage("halvon_workspace", JSON.stringify(ws));
      const api = loadShellApi();
      api?.invoke("set_work_dir", { path: ws.path }).catch((e) => console.warn("[ui-store] set_work_dir failed:", e));
      setP({ workspace: ws, workDir: ws.path, gitBranch: null });
    },
    setScanCloudFolders: (v) => {
      writeStorage("halvon_scan_cloud_folders", v ? "true" : "false");
      set({ scanCloudFolders: v });
    },
    completeOnboarding: () => {
      writeStorage("halvon_onboarded", "true");
      setP({ onboarded: true, tourPhase: "pending" });
    },
    resetOnboarding: () => {
      for (const k of [
        "halvon_onboarded",
        "halvon_user_profile",
        "halvon_workspace",
        "halvon_tool_access",
        "halvon_first_suggest_seen",
        "halvon_soul",
      ])
        removeStorage(k);
      pushConfig("userProfile", null);
      pushConfig("allowComputerUse", false);
      pushConfig("allowWebSearch", true);
      set({
        onboarded: false,
        userProfile: null,
        workspace: null,
        toolAccess: { computer_use: false, web_search: true },
      });
    },
    setTourPhase: (phase) => setP({ tourPhase: phase }),
    setAutoSuggestions: (flag, workspaceKey) => {
      const byWs = workspaceKey
        ? { ...get().autoSuggestionsByWorkspace, [workspaceKey]: flag }
        : get().autoSuggestionsByWorkspace;
      setP({ autoSuggestions: flag, autoSuggestionsByWorkspace: byWs });
      pushConfig("autoSuggestions", flag);
    },
    setDeepResearchEnabled: (v) => setP({ deepResearchEnabled: v }),
    startUnderstandUser: () => set({ understandUser: { running: true, startedAt: Date.now() } }),
    stopUnderstandUser: () => set({ understandUser: null }),
  };
});

function normalizeDiffRecord(r: Record<string, unknown>): Record<string, unknown> {
  const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);
  const out: Record<string, unknown> = {
    filePath: text(r.filePath, "unknown"),
    before: text(r.before, ""),
    after: text(r.after, ""),
    language: text(r.language, ""),
  };
  if (Array.isArray(r.segments)) {
    const segs = r.segments
      .filter((x): x is Record<string, unknown> => !!x && typeof x === "object")
      .filter((x) => typeof x.before === "string" || typeof x.after === "string")
      .map((x) => ({
        before: text(x.before, ""),
        after: text(x.after, ""),
        ...(typeof x.label === "string" ? { label: x.label } : {}),
        ...(x.source === "external" || x.source === "halvon" ? { source: x.source } : {}),
      }));
    if (segs.length > 1) out.segments = segs;
  }
  return out;
}

export function readSoul(): string {
  return (readStorage("halvon_soul") ?? "").trim();
}
export function writeSoul(text: string): void {
  const t = (text ?? "").trim().slice(0, 500);
  if (t) writeStorage("halvon_soul", t);
  else removeStorage("halvon_soul");
}

export function syncNativeLanguagePreferenceSafe(language: string): void {
  const api = loadShellApi();
  if (!api) return;
  try {
    void api.invoke("set_native_app_language", { language }).catch(() => undefined);
  } catch {
    /* ignored */
  }
}

/** Removes the stored custom-model test settings; keeps the base address when asked. */
export function clearModelOverrides(keepBase = false): void {
  const keys = [
    "halvon_test_settings_base_url",
    "halvon_test_custom_model_enabled",
    "halvon_test_custom_model_url",
    "halvon_test_custom_model_name",
    "halvon_test_custom_model_api_key",
    "halvon_test_custom_model_vision_capable",
    "halvon_custom_model_enabled",
    "halvon_custom_model_url",
    "halvon_custom_model_name",
    "halvon_custom_model_api_key",
    "halvon_custom_model_vision_capable",
    "halvon_test_deepseek_api_key",
    "halvon_test_deepseek_flash_reasoning_effort",
    "halvon_test_deepseek_pro_reasoning_effort",
    "halvon_deepseek_api_key",
    "halvon_deepseek_flash_reasoning_effort",
    "halvon_deepseek_pro_reasoning_effort",
  ];
  for (const k of keepBase ? keys.slice(1) : keys) removeStorage(k);
}
