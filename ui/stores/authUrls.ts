// The addresses of the browser sign-in: the login page with its way back, and the page that ends
// the web session on sign-out.
import { createTraceId, getDeviceId } from "../platform/logger";
import { getEnvironment, resolveGatewynLoginWebBaseUrl } from "../platform/environments";
import { text as str } from "../platform/json";
import { readStorage } from "../platform/storage";
import { useUIStore } from "./ui";

export function buildLoginCallbackUrl(traceId: string, selectedEnvKey: string): string {
  let start = readStorage("halvon_login_callback")?.trim() ?? "";
  if (!start && typeof window !== "undefined" && /^https?:$/.test(window.location.protocol))
    start = window.location.origin + "/auth/login";
  if (!start) start = getEnvironment(selectedEnvKey).cloudWebUrl + "/console/token";
  try {
    const u = new URL(start);
    u.searchParams.set("trace_id", traceId || createTraceId());
    return u.href;
  } catch {
    return start;
  }
}

export function buildGatewynLoginUrl(base: string, traceId: string, selectedEnvKey: string): string {
  try {
    const u = new URL(base);
    u.pathname = "/account/login";
    u.search = "";
    u.searchParams.set("next", buildLoginCallbackUrl(traceId, selectedEnvKey));
    u.searchParams.set("from_halvon_client", "true");
    u.searchParams.set("device_id", getDeviceId());
    return u.href;
  } catch {
    return base;
  }
}

export function buildGatewynWebSessionCleanupUrl(cloudWebUrl: string): string {
  try {
    const u = new URL(resolveGatewynLoginWebBaseUrl(cloudWebUrl));
    u.pathname = "/gatewyn/client-logout";
    u.search = "";
    u.searchParams.set("from_halvon_client_logout", "true");
    return u.href;
  } catch {
    return "";
  }
}

export function resolveLoginLocale(): string {
  const pick = (v: unknown) => {
    const s = str(v).toLowerCase();
    return s.startsWith("zh") ? "zh" : s.startsWith("en") ? "en" : "";
  };
  const fromUi = pick(useUIStore.getState().language);
  if (fromUi) return fromUi;
  try {
    const stored = JSON.parse(readStorage("halvon-ui") ?? "null") as { language?: unknown } | null;
    const s = pick(stored?.language);
    if (s) return s;
  } catch {
    /* ignored */
  }
  return typeof navigator !== "undefined" && /^zh/i.test(navigator.language) ? "zh" : "en";
}
