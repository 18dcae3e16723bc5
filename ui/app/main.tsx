// Page start-up, in order: stored theme, console capture and log levels, the logger, then the
// application renders. Nothing waits for sign-in before the first render.
import { createRoot } from "react-dom/client";
import { setNonce } from "get-nonce";
import { readJson } from "../platform/storage";
import { appLogger, installConsoleCapture, readEnabledLevels, syncRuntimeLogConfig } from "../platform/logger";
import { applyThemeClass } from "../platform/theme";
import { useModelProviders } from "../stores/modelProviders";
import { loadApiKeys } from "../stores/credentials";
import { initAnalytics, trackAppLaunched } from "../sync/analytics";
// Hands the command bridge its recovery for a lost engine channel.
import "../sync/recovery";
// A 401 to a request with the current sign-in token signs the page out.
import "../stores/unauthorizedFetchHook";
import "./styles.css";

try {
  const stored = readJson<{ theme?: string }>("halvon-ui");
  applyThemeClass(typeof stored?.theme === "string" ? stored.theme : "system");
} catch {
  /* the page stays light */
}
// Menus and dialogs add a small <style> while they lock scrolling; it carries the page's style
// nonce, or the content security policy would refuse it.
const styleNonce = document.querySelector<HTMLStyleElement>("style[nonce]")?.nonce;
if (styleNonce) setNonce(styleNonce);
installConsoleCapture();
void initAnalytics();
void trackAppLaunched(window.halvonShell?.app?.version);
void syncRuntimeLogConfig(true, readEnabledLevels());
void window.halvonShell?.invoke("ping").catch(() => undefined);
// The user's own model providers (their keys come from the keyring) before the first engine sync.
useModelProviders.getState().load();
// The model key of an earlier run, and old key entries moved out of browser storage.
void loadApiKeys();

// The engine's events are listened to, and the conversation's history asked for, while the views
// load: the history is then there for the first render.
void import("../sync/router").then(({ startEarlyHistory }) => startEarlyHistory());
void import("./frame/App").then(({ App }) => {
  createRoot(document.getElementById("root")!).render(<App />);
  appLogger.info("app.started", "Front end started");
});
