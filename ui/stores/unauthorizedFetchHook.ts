// The one place that wraps the browser's own fetch (ESLint allows it in this file alone): a 401
// answer to a page request that carried the current sign-in token signs the page out once.
// Installed when this module loads; app/main.tsx loads it at start.
import { getGatewynAuthBase, ENV_STORAGE, lockedEnvKey } from "../platform/environments";
import { appLogger } from "../platform/logger";
import { readStorage } from "../platform/storage";
import { heldAuthToken } from "./credentials";
import { useAuthStore } from "./auth";

const log = appLogger.child({ component: "auth" });
let forcedLogoutRunning = false;

function bearerOf(input: RequestInfo | URL, init?: RequestInit): string {
  const read = (h: unknown): string => {
    if (!h) return "";
    if (typeof Headers !== "undefined" && h instanceof Headers) return h.get("authorization") ?? "";
    const pairs = Array.isArray(h) ? (h as [string, string][]) : Object.entries(h as Record<string, string>);
    return pairs.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? "";
  };
  const value =
    read(init?.headers) || (typeof Request !== "undefined" && input instanceof Request ? read(input.headers) : "");
  const m = /^Bearer\s+(.+)$/i.exec(value.trim());
  return m ? m[1].trim() : "";
}

function isLogoutEndpoint(url: URL): boolean {
  if (url.pathname !== "/api/gatewyn/auth/logout") return false;
  for (const base of [getGatewynAuthBase(), readStorage(ENV_STORAGE.authApiBase) ?? ""]) {
    try {
      if (base && new URL(base).origin === url.origin) return true;
    } catch {
      /* ignored */
    }
  }
  return false;
}

export function installUnauthorizedFetchHook(): void {
  if (typeof window === "undefined" || typeof window.fetch !== "function") return;
  const w = window as unknown as { __halvonFetchHooked?: boolean };
  if (w.__halvonFetchHooked) return;
  w.__halvonFetchHooked = true;
  const original = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const res = await original(input, init);
    if (res.status !== 401 || forcedLogoutRunning) return res;
    try {
      const url = new URL(res.url || (input instanceof Request ? input.url : String(input)));
      if (!/^https?:$/.test(url.protocol) || isLogoutEndpoint(url)) return res;
      const s = useAuthStore.getState();
      if (s.phase !== "authenticated") return res;
      const bearer = bearerOf(input, init);
      if (!bearer) return res;
      const held = heldAuthToken(lockedEnvKey(s.selectedEnvKey));
      if (held && bearer !== held) return res;
      forcedLogoutRunning = true;
      log.warn("auth.unauthorized.force_logout", "Received 401; forcing logout", {
        data: { source: "fetch", url: url.origin + url.pathname },
      });
      try {
        await s.logout({ continueOnServerError: true });
      } finally {
        useAuthStore.setState({
          phase: "unauthenticated",
          user: null,
          error: "unauthorized",
          loginErrorVisible: false,
          bootstrapped: true,
        });
        forcedLogoutRunning = false;
      }
    } catch {
      /* the answer goes back unchanged */
    }
    return res;
  };
}
installUnauthorizedFetchHook();
