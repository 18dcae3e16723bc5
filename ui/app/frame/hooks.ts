// Window-wide effects of the frame: theme, native language, shortcuts and the mode-switch sync.
import { useEffect, useRef } from "react";
import {
  abortCua,
  abortSession,
  getWorktreeStatus,
  loadSession,
  newChat,
  restoreSession,
  setWorkDir,
} from "../../sync/commands";
import { loadShellApi, shellHelpers, shellInvoke } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { appLogger } from "../../platform/logger";
import { useAuthStore } from "../../stores/auth";
import { findSession, useSessionStore } from "../../stores/session";
import type { Mode } from "../../stores/types";
import { syncNativeLanguagePreferenceSafe, useUIStore } from "../../stores/ui";
import { handleUpdateFailureNotice, useUpdateStore } from "../../stores/updates";
import { IS_PROD_BUILD, signInGateActive } from "../../platform/buildSettings";
import { activeProvider } from "../../stores/modelProviders";
import { applyThemeClass } from "../../platform/theme";
import { trackEvent } from "../../sync/analytics";

export function useThemeSync(): void {
  const theme = useUIStore((s) => s.theme);
  useEffect(() => {
    const apply = () => {
      applyThemeClass(theme);
      const w = shellHelpers()?.window;
      void w?.setTheme?.(theme === "system" ? null : theme)?.catch?.(() => undefined);
      // Window chrome only: a failure is not worth a log line.
      void shellInvoke("refresh_macos_window_shadow", {}).catch(() => undefined);
    };
    apply();
    const mq = window.matchMedia?.("(prefers-color-scheme: dark)");
    mq?.addEventListener?.("change", apply);
    return () => mq?.removeEventListener?.("change", apply);
  }, [theme]);
}

export function useNativeLanguage(): void {
  const language = useUIStore((s) => s.language);
  useEffect(() => syncNativeLanguagePreferenceSafe(language), [language]);
}

function isTyping(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLElement &&
    (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)
  );
}

export function useGlobalShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const ui = useUIStore.getState();
      const signedIn =
        !signInGateActive() ||
        useAuthStore.getState().phase === "authenticated" ||
        (!IS_PROD_BUILD && !!activeProvider());
      if (!signedIn) {
        if (e.key === "Escape") {
          e.preventDefault();
          // The settings screen can be open over the gate (to set up an own model endpoint).
          if (ui.settingsOpen) ui.closeSettings();
        }
        return;
      }
      const mod = e.ctrlKey || e.metaKey;
      const activeId = useSessionStore.getState().activeSessionId[ui.activeMode];
      if (mod && e.shiftKey && e.code === "Digit2") {
        e.preventDefault();
        void abortCua(activeId);
        return;
      }
      if (mod && !e.shiftKey && ["1", "2", "3", "4"].includes(e.key)) {
        e.preventDefault();
        ui.setMode((["cowork", "code", "chat", "cua"] as Mode[])[Number(e.key) - 1]);
        return;
      }
      if (mod && !e.shiftKey && e.key === ",") {
        e.preventDefault();
        ui.openSettings();
        return;
      }
      // No right panel yet: its shortcut stays unbound rather than dead.
      if (mod && !e.shiftKey && e.key.toLowerCase() === "b") {
        e.preventDefault();
        ui.toggleLeftSidebar();
        return;
      }
      if (e.key === "Escape") {
        if (ui.resumeModal) return ui.closeResumeModal();
        if (useUpdateStore.getState().dialogOpen) return useUpdateStore.getState().cancelDialog();
        if (ui.settingsOpen) return ui.closeSettings();
        if (!isTyping(e.target) && activeId && useSessionStore.getState().streaming[activeId])
          void abortSession(activeId);
      }
    };
    window.addEventListener("keydown", onKey);
    let unlisten: (() => void) | null = null;
    let cancelled = false;
    const api = loadShellApi();
    api
      ?.listen("global:abort-cua", () => void abortCua(null))
      .then((u) => {
        if (cancelled) u();
        else unlisten = u;
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
      window.removeEventListener("keydown", onKey);
      unlisten?.();
    };
  }, []);
}

/** Keeps the engine on the active session of the mode the user switches to. */
export function useModeSwitchSync(): void {
  const mode = useUIStore((s) => s.activeMode);
  const lastSynced = useRef(new Map<Mode, string>());
  const generation = useRef(0);
  const first = useRef(true);
  const previous = useRef(mode);
  useEffect(() => {
    // The start-up sync of the event router covers the first activation.
    if (first.current) {
      first.current = false;
      return;
    }
    if (previous.current !== mode) trackEvent("mode_switched", { from_mode: previous.current, to_mode: mode });
    previous.current = mode;
    const gen = ++generation.current;
    const stale = () => gen !== generation.current || useUIStore.getState().activeMode !== mode;
    void (async () => {
      const store = useSessionStore.getState();
      let id = store.activeSessionId[mode];
      if (!id && store.sessions[mode].length) {
        id = store.sessions[mode][0].id;
        store.setActiveSession(mode, id);
      }
      const ui = useUIStore.getState();
      const workspace = mode === "cowork" || mode === "code";
      if (!id) {
        if (workspace && ui.workDir) ui.setWorkDir(null, null);
        return;
      }
      const session = findSession(id);
      const dir = workspace ? session?.workDir?.replace(/[\\/]+$/, "") || null : null;
      if (dir !== ui.workDir) ui.setWorkDir(dir, session?.gitBranch ?? null);
      if (workspace && dir)
        await setWorkDir(dir, id).catch((e) => console.warn("[MainLayout] sync work dir on mode switch failed:", e));
      if (stale()) return;
      const local = useSessionStore.getState().messages[id] ?? [];
      const key = [id, session?.updatedAt ?? 0, local.length].join(":");
      if (lastSynced.current.get(mode) !== key) {
        try {
          await loadSession(id);
          lastSynced.current.set(mode, key);
        } catch {
          try {
            if (local.length) await restoreSession(mode, id, local, dir);
            else {
              if (!useSessionStore.getState().messages[id]) useSessionStore.getState().setSessionMessages(id, []);
              await newChat(mode, id);
            }
            lastSynced.current.set(mode, key);
          } catch (e) {
            console.warn(
              local.length
                ? "[MainLayout] restore session on mode switch failed:"
                : "[MainLayout] load/new chat on mode switch failed:",
              e,
            );
          }
        }
      }
      if (stale()) return;
      if (mode === "code")
        await getWorktreeStatus(id).catch((e) =>
          console.warn("[MainLayout] get worktree status on mode switch failed:", e),
        );
    })();
  }, [mode]);
}

export const UPDATE_FIRST_CHECK_MS = 3000;
export const UPDATE_CHECK_INTERVAL_MS = 600000;

export function useUpdateScheduler(): void {
  useEffect(() => {
    const run = (fn: () => Promise<void>) => void fn().catch(() => undefined);
    const first = setTimeout(() => {
      void handleUpdateFailureNotice();
      run(useUpdateStore.getState().runStartupCheck);
    }, UPDATE_FIRST_CHECK_MS);
    const every = setInterval(() => run(() => useUpdateStore.getState().checkNow()), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);
}

/** The query mark the window adds when it reloads the page after its web process ended. */
export const RECOVERED_MARK = "recovered";

/**
 * Once at start: a page the window reloaded after its web process ended tells the user so, then
 * drops the mark from its address (a later reload by hand says nothing).
 */
export function useRecoveryNotice(): void {
  const t = useTranslate();
  useEffect(() => {
    const url = new URL(window.location.href);
    if (url.searchParams.get(RECOVERED_MARK) !== "web-process") return;
    url.searchParams.delete(RECOVERED_MARK);
    window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    useUIStore.getState().showToast(t("recovered.webProcess"));
    appLogger.info(
      "app.recovered_notice",
      "The window reloaded the page after its web process ended; the user was told",
    );
  }, [t]);
}
