// The signed-in member's credits: the usage service's membership context, the API-key ensure and
// the usage ledger, and the summary the credits panel and the sidebar read.
import { create } from "zustand";
import { normalizeAccountCenterBase } from "../platform/cloudUrls";
import { appLogger } from "../platform/logger";
import { getAuthSidecarSnapshot, type AuthEngineSnapshot } from "./auth";
import { applyMembershipApiKey } from "./credentials";
import { requestJson } from "../platform/fetch";
import { isObject as isObj, numberLike, textOrNumber as str } from "../platform/json";

const log = appLogger.child({ component: "quota-panel" });

export const QUOTA_PER_UNIT = 10000;
export const QUOTA_UPDATED_EVENT = "halvon:quota-updated";
const SECRET_KEY_PREFIX = "sk-";

export interface QuotaSummary {
  companyId: string;
  companyName: string;
  apiPlatformBaseUrl: string;
  apiPlatformUsername: string;
  apiPlatformAccountId: string;
  quota: number;
  usedQuota: number;
  quotaPerUnit: number;
  displayName: string;
  apiKeyReady: boolean;
  apiKey: string;
  tokenName: string;
}

/** A failed answer of the usage service, with its HTTP status. */
export class HalvonQuotaRequestError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "HalvonQuotaRequestError";
  }
}

const num = (v: unknown) => numberLike(v, 0);

/** Reads the answer envelope: failures become errors, else the `data` object or the answer. */
export function unwrapMeterlyAnswer(status: number, body: unknown): unknown {
  const b = isObj(body) ? body : {};
  const message = str(b.message);
  if (status < 200 || status >= 300) throw new HalvonQuotaRequestError(message || "HTTP " + status, status);
  if (b.success === false || (typeof b.code === "number" && b.code !== 0))
    throw new HalvonQuotaRequestError(message || "Request failed", status);
  return isObj(b.data) ? b.data : body;
}

function requireSignedIn(snap: AuthEngineSnapshot): void {
  if (snap.phase !== "authenticated" || !snap.token || !snap.userId) throw new Error("Sign in required");
}

export function meterlyBase(snap: AuthEngineSnapshot): string {
  return normalizeAccountCenterBase(snap.cloudWebUrl || snap.authApiBase);
}

/** One request to the usage service for the signed-in user. */
export async function meterlyRequest(
  path: string,
  init: { method?: string; body?: unknown } = {},
  snap: AuthEngineSnapshot = getAuthSidecarSnapshot(),
): Promise<unknown> {
  requireSignedIn(snap);
  const url = new URL(path, meterlyBase(snap).replace(/\/*$/, "/"));
  if (!url.searchParams.has("user_id")) url.searchParams.set("user_id", snap.userId);
  const headers: Record<string, string> = {
    Accept: "application/json",
    Authorization: "Bearer " + snap.token,
    "X-Gatewyn-User-Id": snap.userId,
  };
  const hasBody = init.body !== undefined;
  if (hasBody) headers["Content-Type"] = "application/json";
  const res = await requestJson(url.href, {
    method: init.method ?? "GET",
    headers,
    body: hasBody ? JSON.stringify(init.body) : undefined,
  });
  return unwrapMeterlyAnswer(res.status, res.body);
}

export const fetchMembershipContext = () => meterlyRequest("/api/meterly/membership/context");
export const ensureMembershipApiKey = () =>
  meterlyRequest("/api/meterly/membership/api-key/ensure", { method: "POST", body: {} });
export const fetchUsageLedger = () =>
  meterlyRequest("/api/meterly/membership/usage/ledger?range=30&page=1&page_size=50");

export const withSecretKeyPrefix = (key: string) =>
  !key ? "" : key.startsWith(SECRET_KEY_PREFIX) ? key : SECRET_KEY_PREFIX + key;

/** The ledger's balance: every delta summed (at least 0), and the spent part. */
export function ledgerTotals(answer: unknown): { quota: number; usedQuota: number } {
  const a = isObj(answer) ? answer : {};
  const records = Array.isArray(a.records) ? a.records : Array.isArray(a.items) ? a.items : [];
  let sum = 0;
  let used = 0;
  for (const r of records) {
    if (!isObj(r)) continue;
    const d = num(r.quota_delta ?? r.quotaDelta);
    sum += d;
    if (d < 0) used += -d;
  }
  return { quota: Math.max(0, sum), usedQuota: used };
}

export function summaryFrom(ensure: unknown, ledger: unknown, snap: AuthEngineSnapshot): QuotaSummary {
  const e = isObj(ensure) ? ensure : {};
  const key = withSecretKeyPrefix(str(e.api_key ?? e.apiKey));
  const totals = ledgerTotals(ledger);
  const quota = Math.max(0, num(e.available_points ?? e.availablePoints) * QUOTA_PER_UNIT);
  const usedQuota = Math.max(0, num(e.used_points_this_period ?? e.usedPointsThisPeriod) * QUOTA_PER_UNIT);
  return {
    companyId: "",
    companyName: "",
    apiPlatformBaseUrl: str(e.api_platform_base_url ?? e.apiPlatformBaseUrl),
    apiPlatformUsername: snap.username,
    apiPlatformAccountId: snap.userId,
    quota: quota || totals.quota,
    usedQuota: usedQuota || totals.usedQuota,
    quotaPerUnit: QUOTA_PER_UNIT,
    displayName: "积分",
    apiKeyReady: e.api_key_ready === true || e.apiKeyReady === true || !!key,
    apiKey: key,
    tokenName: str(e.token_name ?? e.tokenName),
  };
}

export async function buildQuotaSummary(): Promise<QuotaSummary> {
  const snap = getAuthSidecarSnapshot();
  const [ensure, ledger] = await Promise.all([ensureMembershipApiKey(), fetchUsageLedger()]);
  const summary = summaryFrom(ensure, ledger, snap);
  applyMembershipApiKey(summary, snap);
  return summary;
}

export interface QuotaState {
  summary: QuotaSummary | null;
  loading: boolean;
  error: string | null;
  lastFetchedAt: number;
  isFastSummary: boolean;
  refreshGeneration: number;
  inFlight: Promise<QuotaSummary | null> | null;
  applySummary: (summary: QuotaSummary, options?: { fast?: boolean }) => void;
  refreshSummary: (options?: { force?: boolean; preferFast?: boolean }) => Promise<QuotaSummary | null>;
  reset: () => void;
}

let summaryBuilder: () => Promise<QuotaSummary> = buildQuotaSummary;
export function setQuotaSummaryBuilderForTests(fn: (() => Promise<QuotaSummary>) | null): void {
  summaryBuilder = fn ?? buildQuotaSummary;
}

/** The credits summary, with the membership's API key ensured at the service. */
export const fetchQuotaSummary = (): Promise<QuotaSummary> => summaryBuilder();

export const useQuotaStore = create<QuotaState>()((set, get) => ({
  summary: null,
  loading: false,
  error: null,
  lastFetchedAt: 0,
  isFastSummary: false,
  refreshGeneration: 0,
  inFlight: null,
  applySummary(summary, options) {
    set({ summary, error: null, lastFetchedAt: Date.now(), isFastSummary: !!options?.fast });
  },
  refreshSummary(options = {}) {
    const running = get().inFlight;
    if (running && !options.force) return running;
    const generation = get().refreshGeneration + 1;
    set({ refreshGeneration: generation, loading: true, error: null });
    const current = () => get().refreshGeneration === generation;
    const run = (async (): Promise<QuotaSummary | null> => {
      if (options.preferFast) {
        try {
          const fast = await summaryBuilder();
          if (current()) get().applySummary(fast, { fast: true });
        } catch {
          /* the full build below decides */
        }
      }
      try {
        const full = await summaryBuilder();
        if (!current()) return null;
        get().applySummary(full, { fast: false });
        set({ loading: false });
        return full;
      } catch (error) {
        if (current()) {
          const message = error instanceof Error && error.message ? error.message : "";
          set({ error: message || "Failed to refresh quota summary", loading: false, isFastSummary: false });
        }
        return null;
      } finally {
        if (current()) set({ inFlight: null });
      }
    })();
    set({ inFlight: run });
    return run;
  },
  reset() {
    set((s) => ({
      summary: null,
      loading: false,
      error: null,
      lastFetchedAt: 0,
      isFastSummary: false,
      inFlight: null,
      refreshGeneration: s.refreshGeneration + 1,
    }));
  },
}));

export function isQuotaSummary(v: unknown): v is QuotaSummary {
  return isObj(v) && typeof v.quota === "number" && typeof v.usedQuota === "number";
}

if (typeof window !== "undefined") {
  window.addEventListener(QUOTA_UPDATED_EVENT, (e) => {
    const detail = (e as CustomEvent).detail;
    if (isQuotaSummary(detail)) useQuotaStore.getState().applySummary(detail);
  });
}

export { log as quotaLog };
