// The wait for a browser sign-in: from "Log in" until the callback, an error or the user's cancel.
// It keeps the sign-in link, so the user can copy it or open it again when no browser came up,
// and why the browser could not be started when the native side or the shell said so.
import { create } from "zustand";
import { appLogger } from "../platform/logger";
import { errorText, invokeCommand } from "../transport/invoke";
import { openExternalUrlOrError } from "../transport/opener";

const log = appLogger.child({ component: "auth" });

/** Sent by the native sign-in before it asks the browser: {loginUrl}. */
export const AUTH_LOGIN_URL_EVENT = "auth:login-url";
/** Sent when the browser could not be started for the sign-in link: {loginUrl, message}. */
export const AUTH_LOGIN_OPEN_FAILED_EVENT = "auth:login-open-failed";

export interface LoginWaitState {
  /** A sign-in was started and has not ended yet. */
  active: boolean;
  /** The link that signs in, once known. */
  loginUrl: string | null;
  /** Why no browser showed the link; null while nothing failed. */
  openError: string | null;
  begin: () => void;
  linkKnown: (url: unknown) => void;
  openFailed: (url: unknown, message: unknown) => void;
  openAgain: () => Promise<void>;
  cancel: () => Promise<void>;
  end: () => void;
}

const IDLE = { active: false, loginUrl: null, openError: null } as const;

function linkText(url: unknown): string | null {
  return typeof url === "string" && /^https?:\/\//i.test(url.trim()) ? url.trim() : null;
}

// The shell's answer names the address ("failed to open <url>: xdg-open exited with status 4"),
// which the wait shows right below; the reason alone keeps the form of the native announcement,
// so a retry that fails the same way leaves the card as it was, buttons where they were.
function openerCause(url: string, failed: string): string {
  const prefix = `failed to open ${url}: `;
  return failed.startsWith(prefix) && failed.length > prefix.length ? failed.slice(prefix.length) : failed;
}

export const useLoginWait = create<LoginWaitState>((set, get) => ({
  ...IDLE,

  begin() {
    set({ active: true, loginUrl: null, openError: null });
  },

  // Events of an attempt that already ended (the user cancelled) change nothing.
  linkKnown(url) {
    const link = linkText(url);
    if (get().active && link) set({ loginUrl: link });
  },

  openFailed(url, message) {
    if (!get().active) return;
    const link = linkText(url) ?? get().loginUrl;
    const why = typeof message === "string" && message.trim() ? message.trim() : "unknown error";
    set({ loginUrl: link, openError: why });
  },

  async openAgain() {
    const { loginUrl } = get();
    if (!loginUrl) return;
    const failed = await openExternalUrlOrError(loginUrl);
    // A started handler is no proof that a browser showed the page (one refusing to run as root
    // still starts), so an earlier reason stays until a newer one replaces it.
    if (failed && get().active && get().loginUrl === loginUrl) set({ openError: openerCause(loginUrl, failed) });
  },

  async cancel() {
    set({ ...IDLE });
    // The native side closes the listener, so a late callback cannot sign in behind the user's back.
    try {
      await invokeCommand("cancel_login_flow", {});
    } catch (error) {
      log.warn("auth.login.cancel_failed", "Ending the native sign-in wait failed", {
        data: { error: errorText(error) },
      });
    }
  },

  end() {
    set({ ...IDLE });
  },
}));
