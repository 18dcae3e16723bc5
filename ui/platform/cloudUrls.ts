// Turning the configured cloud addresses into account-centre, console and admin URLs.
// Pure functions of their arguments and the build settings.
import { ACCOUNT_CENTER_URL, MODEL_API_BASE_URL } from "./buildSettings";

export function normalizeHttpUrl(text: string): string {
  const t = (text ?? "").trim();
  if (!t) return "";
  return /^https?:\/\//i.test(t) ? t : "https://" + t;
}

export const trimTrailingSlashes = (text: string) => text.replace(/\/+$/, "");

export function stripServiceSuffix(text: string): string {
  return trimTrailingSlashes(text)
    .replace(/\/gatewyn$/i, "")
    .replace(/\/meterly$/i, "");
}

export const isLoopbackHost = (host: string) => /^(127\.0\.0\.1|localhost)$/i.test(host);

function parse(current: string, fallback: string): { url: URL | null; fallback: string } {
  const fb = trimTrailingSlashes(normalizeHttpUrl(fallback));
  const text = normalizeHttpUrl(current) || fb;
  try {
    return { url: new URL(text), fallback: fb };
  } catch {
    return { url: null, fallback: fb };
  }
}

export function resolveAccountCenterBase(current: string, fallback: string): string {
  const { url, fallback: fb } = parse(current, fallback);
  if (!url) return fb;
  if (url.port === "18080") return `${url.protocol}//${url.hostname}:18081`;
  if (url.port === "10143") return "http://127.0.0.1:5173";
  return trimTrailingSlashes(url.href);
}

export function resolveEnterpriseAuthBase(current: string, fallback: string): string {
  const { url, fallback: fb } = parse(current, fallback);
  if (!url) return fb;
  if (url.port === "18081") return `${url.protocol}//${url.hostname}:18080`;
  return trimTrailingSlashes(url.href);
}

/**
 * The company administration site for a cloud address: a configured address wins; the local
 * identity gateway (port 7880 on loopback) has its admin site at `localLarkspireAdminUrl`; the
 * account centre's port 18081 becomes 18080; otherwise the address's origin.
 */
export function resolveEnterpriseAdminBase(
  current: string,
  options: { configuredBaseUrl?: string; fallbackBaseUrl: string; localLarkspireAdminUrl: string },
): string {
  const configured = stripServiceSuffix((options.configuredBaseUrl ?? "").trim());
  if (configured) return configured;
  const fallback = trimTrailingSlashes(options.fallbackBaseUrl);
  let url: URL;
  try {
    url = new URL(normalizeHttpUrl(current) || normalizeHttpUrl(fallback));
  } catch {
    return fallback;
  }
  if (isLoopbackHost(url.hostname) && url.port === "7880") return trimTrailingSlashes(options.localLarkspireAdminUrl);
  if (url.port === "18081") url.port = "18080";
  return url.origin;
}

export function normalizeAccountCenterBase(text: string): string {
  const t = trimTrailingSlashes(normalizeHttpUrl((text ?? "").trim() || ACCOUNT_CENTER_URL));
  return resolveAccountCenterBase(t, ACCOUNT_CENTER_URL);
}

const PAGES = {
  subscription: "/account/plan",
  usage: "/account/usage",
  pointsActivity: "/account/growth",
  billing: "/account/billing",
  invoice: "/account/billing?tab=invoice",
} as const;

export function buildAccountCenterLinks(base: string = ACCOUNT_CENTER_URL): Record<keyof typeof PAGES, string> {
  const normalized = normalizeAccountCenterBase(base);
  const out = {} as Record<keyof typeof PAGES, string>;
  for (const [key, page] of Object.entries(PAGES) as [keyof typeof PAGES, string][]) {
    const [path, query] = page.split("?");
    try {
      const url = new URL(normalized);
      url.pathname = trimTrailingSlashes(url.pathname) + path;
      url.search = query ? "?" + query : url.search;
      url.hash = "";
      out[key] = url.href;
    } catch {
      out[key] = ACCOUNT_CENTER_URL + page;
    }
  }
  return out;
}

export function appendAccessToken(url: string, token: string): string {
  const t = (token ?? "").trim();
  if (!t) return url;
  try {
    const u = new URL(url);
    u.searchParams.set("access_token", t);
    return u.href;
  } catch {
    return url;
  }
}

/** The link without its sign-in token: what may be shown or copied (the page then asks to sign in). */
export function withoutAccessToken(url: string): string {
  try {
    const u = new URL(url);
    if (!u.searchParams.has("access_token")) return url;
    u.searchParams.delete("access_token");
    return u.href;
  } catch {
    return url;
  }
}

export function buildApiConsoleUrl(base: string = MODEL_API_BASE_URL, path = "/console"): string {
  const p = path.startsWith("/") ? path : "/" + path;
  try {
    const url = new URL(base);
    const segs = url.pathname
      .split("/")
      .map((s) => s.trim())
      .filter(Boolean);
    if (segs.length && segs[segs.length - 1].toLowerCase() === "v1") segs.pop();
    if (segs.length && segs[segs.length - 1].toLowerCase() === "api") segs.pop();
    return url.origin + (segs.length ? "/" + segs.join("/") : "") + p;
  } catch {
    try {
      return new URL(MODEL_API_BASE_URL).origin + p;
    } catch {
      return p;
    }
  }
}
