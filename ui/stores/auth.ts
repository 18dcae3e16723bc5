// Sign-in state of the page: phases, the start-up validation of a stored token, the browser
// sign-in through the native loopback flow, the desktop-code exchange, sign-out, phone binding,
// and the snapshot the engine sync reads.
import { create } from "zustand";
import { AUTH_FLAVOR, IS_PROD_BUILD } from "../platform/buildSettings";
import {
  type CloudEnvironment,
  environmentsInUse,
  fetchRemoteEnvironments,
  getEnvironment,
  getGatewynAuthBase,
  initEnvironments,
  lockedEnvKey,
  mergeWithBuiltIns,
  normalizeCloudWebUrl,
  persistEnvironmentUrls,
  persistSelectedEnv,
  resolveEnvKey,
  resolveGatewynLoginWebBaseUrl,
  sameEnvironments,
  setEnvironmentsInUse,
  writeEnvironmentCache,
  currentEnvKey,
  ENV_STORAGE,
} from "../platform/environments";
import { appLogger, auditLog, createTraceId, getDeviceId } from "../platform/logger";
import { readStorage } from "../platform/storage";
import { errorText, invokeCommand } from "../transport/invoke";
import { shellErrorCode } from "../transport/shellError";
import { openExternalUrl, openExternalUrlOrError } from "../transport/opener";
import { useLoginWait } from "./loginWait";
import { useUIStore } from "./ui";
import {
  clearGoogleAccessToken,
  clearStoredAuthTokenForEnv,
  heldAuthToken,
  readAuthToken,
  readGoogleAccessToken,
  writeAuthToken,
} from "./credentials";
import { requestJson } from "../platform/fetch";
import { asObject, isObject, objectOrNull, text as str } from "../platform/json";

const log = appLogger.child({ component: "auth" });

export type AuthPhase =
  "checking" | "unauthenticated" | "authenticated" | "session-unavailable" | "needs-company" | "select-company";

export interface AuthUser {
  id: string;
  username: string;
  nickname: string;
  avatar?: string;
  email?: string;
  phone?: string;
  phoneMasked?: string;
  phoneBound: boolean;
  companyId?: string;
  companyName?: string;
  companyDeploymentMode?: string;
  companies: unknown[];
  raw: Record<string, unknown>;
}

export interface AuthLoginCallbackPayload {
  traceId: string | null;
  hasGoogleToken: boolean;
  code: string | null;
}

export const AUTH_IS_ENTERPRISE = AUTH_FLAVOR === "enterprise";
export const AUTH_LOGIN_CALLBACK_EVENT = "auth:login-callback";
export const AUTH_LOGIN_ERROR_EVENT = "auth:login-error";
export const DESKTOP_INVITE_CODE = "";

/** An error with the HTTP status that caused it, when there was one. */
export class AuthRequestError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

/** A company the account belongs to, as the enterprise flavor reads it. */
export interface AuthCompany {
  id: string;
  name: string;
  status?: string;
  unavailableReason?: string;
  deploymentMode?: string;
  teamIds: string[];
  teamNames: string[];
  capabilities: string[];
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** An entry without `id` and `company_id` is no company. */
export function parseCompany(entry: unknown): AuthCompany | null {
  if (!entry || typeof entry !== "object" || Array.isArray(entry)) return null;
  const c = entry as Record<string, unknown>;
  const idOf = (v: unknown) => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");
  const id = idOf(c.id) || idOf(c.company_id);
  if (!id) return null;
  const out: AuthCompany = {
    id,
    name: str(c.name) || str(c.company_name) || id,
    teamIds: texts(c.team_ids),
    teamNames: texts(c.teams),
    capabilities: texts(c.capabilities),
  };
  if (str(c.status)) out.status = str(c.status);
  const reason = str(c.unavailable_reason) || str(c.unavailableReason);
  if (reason) out.unavailableReason = reason;
  const mode = str(c.deployment_mode) || str(c.deploymentMode);
  if (mode) out.deploymentMode = mode;
  return out;
}

/**
 * The profile's companies: its list, plus the current company when the list lacks it. Only the
 * enterprise flavor reads them; a personal account never carries a company.
 */
function profileCompanies(profile: Record<string, unknown>): { current: string; companies: AuthCompany[] } {
  const companies: AuthCompany[] = [];
  for (const e of Array.isArray(profile.companies) ? profile.companies : []) {
    const c = parseCompany(e);
    if (c && !companies.some((x) => x.id === c.id)) companies.push(c);
  }
  const current = parseCompany(profile.current_company);
  if (current && !companies.some((x) => x.id === current.id)) companies.unshift(current);
  const id =
    str(profile.company_id).trim() || (typeof profile.company_id === "number" ? String(profile.company_id) : "");
  return { current: id || current?.id || "", companies };
}

export function parseUserProfile(profile: Record<string, unknown>, enterprise = AUTH_IS_ENTERPRISE): AuthUser {
  const username0 = str(profile.username);
  const id = str(profile.id) || str(profile.sub) || str(profile.user_id) || username0;
  const username = username0 || str(profile.email) || id || "user";
  const phone = str(profile.phone) || str(profile.mobile) || str(profile.phone_number);
  const raw = { ...profile };
  for (const k of ["company_id", "company_name", "current_company", "companies"]) delete raw[k];
  const user: AuthUser = {
    id,
    username,
    nickname: str(profile.nickname) || str(profile.name) || username,
    phoneBound: profile.phone_bound === true || phone !== "",
    companies: [],
    raw,
  };
  const avatar = str(profile.avatar) || str(profile.picture);
  if (avatar) user.avatar = avatar;
  if (str(profile.email)) user.email = str(profile.email);
  if (phone) user.phone = phone;
  if (str(profile.phone_masked)) user.phoneMasked = str(profile.phone_masked);
  if (enterprise) {
    const { current, companies } = profileCompanies(profile);
    user.companies = companies;
    const company = companies.find((c) => c.id === current);
    if (current) {
      user.companyId = current;
      user.companyName = str(profile.company_name) || company?.name || current;
      if (company?.deploymentMode) user.companyDeploymentMode = company.deploymentMode;
    }
  }
  return user;
}

export function resolveGatewynPostLoginPhase(user: AuthUser, enterprise = AUTH_IS_ENTERPRISE): AuthPhase {
  if (!enterprise) return "authenticated";
  if (!user.companyId && user.companies.length === 0) return "needs-company";
  if (!user.companyId) return "select-company";
  return "authenticated";
}

export interface AuthState {
  phase: AuthPhase;
  user: AuthUser | null;
  error: string | null;
  loginErrorVisible: boolean;
  bootstrapped: boolean;
  selectedEnvKey: string;
  cloudWebUrl: string;
  environments: CloudEnvironment[];
  /** The stored sign-in is being read and the desktop keyring has not answered for a while. */
  keyringWaiting: boolean;
  /** Why the remote environment list could not be read on the last try; null when it was read. */
  environmentsError: string | null;
  bootstrap: (options?: { exposeTokenValidationError?: boolean; traceId?: string }) => Promise<void>;
  refreshEnvironments: () => Promise<void>;
  retry: () => Promise<void>;
  handleLoginCallback: (payload: Partial<AuthLoginCallbackPayload> | null | undefined) => Promise<void>;
  openLogin: () => Promise<void>;
  logout: (options?: { continueOnServerError?: boolean }) => Promise<void>;
  setSelectedEnv: (key: string) => Promise<void>;
  localLogin: (username: string, password: string) => Promise<void>;
  acceptCompanyInvite: (code: string) => Promise<void>;
  selectCompany: (companyId: string) => Promise<void>;
  setError: (message: string | null) => void;
  clearError: () => void;
}

let pendingRebootstrap = false;
const KEYRING_HINT_DELAY_MS = 1500;
let forcedLogoutRunning = false;
let loginMethod = "";
export function setLoginMethod(method: string): void {
  loginMethod = method;
}
export function getLoginMethod(): string {
  return loginMethod;
}

const started = initEnvironments();

/** The identity-service endpoint of a path, for messages and the direct fallback. */
function endpointOf(path: string): string {
  const base = getGatewynAuthBase();
  try {
    const u = new URL(base);
    u.pathname = path;
    u.search = "";
    u.hash = "";
    return u.href;
  } catch {
    return base.replace(/\/+$/, "") + path;
  }
}

// The HTTP status a failed native account call stands for: the shell answers a refused sign-in
// token with the code `unauthorized`.
function statusOfShellError(error: unknown): number | undefined {
  return shellErrorCode(error) === "unauthorized" ? 401 : undefined;
}

// A shell without the native account command (an older or stand-in shell): the page asks the
// identity service itself.
function commandIsMissing(error: unknown): boolean {
  const code = shellErrorCode(error);
  return code === "unknown_command" || code === "not_available";
}

async function directRequest(endpoint: string, init: RequestInit): Promise<{ status: number; body: unknown }> {
  try {
    const { status, body } = await requestJson(endpoint, init, { timeoutMs: 12_000 });
    return { status, body };
  } catch (error) {
    const aborted = (error as { name?: string })?.name === "AbortError";
    throw new Error((aborted ? "Request timed out while fetching user profile." : errorText(error)) + " @ " + endpoint);
  }
}

function failureDetail(body: unknown, status: number): string {
  const b = asObject(body);
  const e = b.error as unknown;
  if (typeof b.message === "string" && b.message) return b.message;
  if (typeof e === "string" && e) return e;
  if (isObject(e) && typeof e.message === "string") return e.message;
  return "HTTP " + status;
}

const tokenOf = (body: unknown): string => {
  const b = asObject(body);
  const src = (b.data && typeof b.data === "object" ? b.data : b) as Record<string, unknown>;
  return str(src.access_token).trim() || str(src.accessToken).trim();
};

export async function fetchCurrentUser(token: string): Promise<AuthUser> {
  const path = "/api/gatewyn/auth/me";
  const endpoint = endpointOf(path);
  log.info("auth.user.validate.start", "Validating login token endpoint", { data: { endpoint } });
  let answer: unknown;
  try {
    answer = await invokeCommand("gatewyn_current_user", { gatewynAuthBase: getGatewynAuthBase(), token });
  } catch (error) {
    if (!commandIsMissing(error)) {
      const text = errorText(error);
      throw new AuthRequestError(text.includes(" @ ") ? text : text + " @ " + endpoint, statusOfShellError(error));
    }
    log.warn("auth.user.validate.command_failed", "Native user lookup unavailable", {
      data: { endpoint, error: errorText(error) },
    });
    const r = await directRequest(endpoint, {
      headers: { Accept: "application/json", Authorization: "Bearer " + token },
    });
    if (r.status < 200 || r.status > 299)
      throw new AuthRequestError(failureDetail(r.body, r.status) + " @ " + endpoint, r.status);
    answer = r.body;
  }
  const a = asObject(answer);
  const profile = a.data ?? a.user ?? answer;
  if (!profile || typeof profile !== "object" || Array.isArray(profile))
    throw new AuthRequestError("Invalid user response @ " + endpoint);
  return parseUserProfile(profile as Record<string, unknown>);
}

export async function exchangeDesktopCode(code: string): Promise<string> {
  const c = (code ?? "").trim();
  if (!c) throw new Error("Gatewyn desktop login code is empty.");
  const endpoint = endpointOf("/api/gatewyn/auth/desktop/exchange");
  log.info("auth.gatewyn.exchange.start", "Exchanging Gatewyn desktop login code", { data: { endpoint } });
  try {
    const token = await invokeCommand("exchange_gatewyn_desktop_code", {
      gatewynAuthBase: getGatewynAuthBase(),
      code: c,
      inviteCode: DESKTOP_INVITE_CODE,
    });
    const t = typeof token === "string" ? token.trim() : "";
    if (!t) throw new Error("Gatewyn desktop exchange command did not return access_token.");
    return t;
  } catch (error) {
    if (!commandIsMissing(error)) {
      const text = errorText(error);
      throw new AuthRequestError(text.includes(" @ ") ? text : text + " @ " + endpoint, statusOfShellError(error));
    }
    log.warn("auth.gatewyn.exchange.command_failed", "Native exchange unavailable", {
      data: { endpoint, error: errorText(error) },
    });
  }
  const r = await directRequest(endpoint, {
    method: "POST",
    headers: { Accept: "application/json", "Content-Type": "application/json" },
    body: JSON.stringify({ code: c, invite_code: DESKTOP_INVITE_CODE }),
  });
  if (r.status < 200 || r.status > 299)
    throw new AuthRequestError(failureDetail(r.body, r.status) + " @ " + endpoint, r.status);
  const t = tokenOf(r.body);
  if (!t) throw new Error("Gatewyn exchange response did not include access_token @ " + endpoint);
  return t;
}

/** Asks an identity command for a token; a shell without it makes the same request directly. */
async function tokenRequest(o: {
  path: string;
  call: () => Promise<unknown>;
  warning: string;
  emptyAnswer: string;
  noToken: string;
  init: RequestInit;
}): Promise<string> {
  const endpoint = endpointOf(o.path);
  try {
    const token = await o.call();
    const t = typeof token === "string" ? token.trim() : "";
    if (!t) throw new Error(o.emptyAnswer);
    return t;
  } catch (error) {
    if (!commandIsMissing(error)) {
      const text = errorText(error);
      throw new AuthRequestError(text.includes(" @ ") ? text : text + " @ " + endpoint, statusOfShellError(error));
    }
    log.warn(o.warning, "Native identity command unavailable", { data: { endpoint, error: errorText(error) } });
  }
  const r = await directRequest(endpoint, o.init);
  if (r.status < 200 || r.status > 299)
    throw new AuthRequestError(failureDetail(r.body, r.status) + " @ " + endpoint, r.status);
  const t = tokenOf(r.body);
  if (!t) throw new Error(o.noToken + " @ " + endpoint);
  return t;
}

/** A company member's sign-in with a user name and password; answers the access token. */
export function requestLocalLogin(username: string, password: string): Promise<string> {
  return tokenRequest({
    path: "/api/gatewyn/auth/local/login",
    call: () => invokeCommand("gatewyn_local_login", { gatewynAuthBase: getGatewynAuthBase(), username, password }),
    warning: "auth.gatewyn.local_login.command_failed",
    emptyAnswer: "Gatewyn local login command did not return access_token.",
    noToken: "Gatewyn local login response did not include access_token",
    init: {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/json" },
      body: JSON.stringify({ username, password, login_context: "enterprise_member" }),
    },
  });
}

export type CompanySessionPath = "/api/gatewyn/auth/company/invite/accept" | "/api/gatewyn/auth/company/switch";

/** Joins or switches the signed-in account's company; answers the new access token. */
export function mutateCompanySession(
  token: string,
  path: CompanySessionPath,
  body: Record<string, unknown>,
): Promise<string> {
  const t = (token ?? "").trim();
  if (!t) return Promise.reject(new Error("Gatewyn auth token is empty."));
  log.info("auth.gatewyn.company_session.start", "Mutating Gatewyn company session", {
    data: { endpoint: endpointOf(path) },
  });
  return tokenRequest({
    path,
    call: () =>
      invokeCommand("gatewyn_company_session_mutation", {
        gatewynAuthBase: getGatewynAuthBase(),
        token: t,
        path,
        body,
      }),
    warning: "auth.gatewyn.company_session.command_failed",
    emptyAnswer: "Gatewyn company session command did not return access_token.",
    noToken: "Gatewyn company session response did not include access_token",
    init: {
      method: "POST",
      headers: { Accept: "application/json", "Content-Type": "application/json", Authorization: "Bearer " + t },
      body: JSON.stringify(body),
    },
  });
}

/** A company the account may work in: not marked unavailable. */
const companyUsable = (c: unknown): boolean => {
  const parsed = parseCompany(c);
  return !!parsed && !parsed.unavailableReason && (!parsed.status || parsed.status === "active");
};

export async function requestServerLogout(token: string, googleAccessToken: string): Promise<void> {
  const endpoint = endpointOf("/api/gatewyn/auth/logout");
  log.info("auth.logout.request.start", "Requesting server logout", {
    data: { endpoint, hasGoogleAccessToken: !!googleAccessToken },
  });
  let answer: unknown;
  try {
    answer = await invokeCommand("gatewyn_logout", { gatewynAuthBase: getGatewynAuthBase(), token, googleAccessToken });
  } catch (error) {
    if (!commandIsMissing(error)) throw new AuthRequestError(errorText(error), statusOfShellError(error));
    log.warn("auth.logout.command_failed", "Native logout unavailable", {
      data: { endpoint, error: errorText(error) },
    });
    const url = new URL(endpoint);
    if (googleAccessToken) url.searchParams.set("gtoken", googleAccessToken);
    const r = await directRequest(url.href, {
      headers: { Accept: "application/json", Authorization: "Bearer " + token },
    });
    if (r.status === 401) return;
    if (r.status < 200 || r.status > 299)
      throw new AuthRequestError(failureDetail(r.body, r.status) + " @ " + endpoint, r.status);
    answer = r.body;
  }
  const a = asObject(answer);
  const src = (a.data && typeof a.data === "object" ? a.data : a) as Record<string, unknown>;
  const logoutUrl = str(src.logout_url) || str(src.logoutUrl);
  // Only a web address from the service is opened (openExternalUrl refuses anything else).
  if (logoutUrl.trim() && /^https?:\/\//i.test(logoutUrl.trim())) await openExternalUrl(logoutUrl.trim());
}

export function buildLoginCallbackUrl(traceId: string): string {
  let start = readStorage("halvon_login_callback")?.trim() ?? "";
  if (!start && typeof window !== "undefined" && /^https?:$/.test(window.location.protocol))
    start = window.location.origin + "/auth/login";
  if (!start) start = getEnvironment(useAuthStore.getState().selectedEnvKey).cloudWebUrl + "/console/token";
  try {
    const u = new URL(start);
    u.searchParams.set("trace_id", traceId || createTraceId());
    return u.href;
  } catch {
    return start;
  }
}

export function buildGatewynLoginUrl(base: string, traceId: string): string {
  try {
    const u = new URL(base);
    u.pathname = "/account/login";
    u.search = "";
    u.searchParams.set("next", buildLoginCallbackUrl(traceId));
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

function resolveLoginLocale(): string {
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

function allowGlobalToken(envKey: string): boolean {
  return envKey === "prod" && (IS_PROD_BUILD || !(readStorage(ENV_STORAGE.selected) ?? "").trim());
}

/** Stores the token a sign-in step obtains; a failure is audited and shows in the error box. */
async function storeObtainedToken(
  obtain: () => Promise<string>,
  envKey: string,
  failure: { event: string; message: string; actor?: string },
): Promise<boolean> {
  try {
    await writeAuthToken(await obtain(), envKey);
    return true;
  } catch (error) {
    auditLog("auth", failure.event, failure.message, {
      outcome: "error",
      ...(failure.actor ? { actor: failure.actor } : {}),
      data: { envKey, error: errorText(error) },
    });
    useAuthStore.setState({
      phase: "unauthenticated",
      user: null,
      error: errorText(error),
      loginErrorVisible: true,
      bootstrapped: true,
    });
    return false;
  }
}

export const useAuthStore = create<AuthState>()((set, get) => ({
  phase: "checking",
  user: null,
  error: null,
  loginErrorVisible: false,
  bootstrapped: false,
  selectedEnvKey: started.key,
  cloudWebUrl: normalizeCloudWebUrl(getEnvironment(started.key, started.list).cloudWebUrl),
  environments: started.list,
  environmentsError: null,
  keyringWaiting: false,

  async bootstrap(options = {}) {
    const list = get().environments.length ? get().environments : environmentsInUse();
    setEnvironmentsInUse(list);
    const envKey = lockedEnvKey(get().selectedEnvKey || currentEnvKey(list), list);
    persistEnvironmentUrls(envKey, list);
    persistSelectedEnv(envKey);
    if (get().selectedEnvKey !== envKey && !pendingRebootstrap) set({ selectedEnvKey: envKey });
    // A keyring read that does not come back soon is usually the desktop keyring asking the user
    // for a password (on first use, to create it): the gate says so instead of just waiting.
    const hint = setTimeout(() => set({ keyringWaiting: true }), KEYRING_HINT_DELAY_MS);
    let token: string;
    try {
      token = await readAuthToken(envKey, allowGlobalToken(envKey));
    } finally {
      clearTimeout(hint);
      if (get().keyringWaiting) set({ keyringWaiting: false });
    }
    if (!token) {
      await writeAuthToken("", envKey);
      await clearGoogleAccessToken(envKey);
      set({ phase: "unauthenticated", user: null, error: null, loginErrorVisible: false, bootstrapped: true });
    } else {
      const before = { phase: get().phase, user: get().user };
      set({ phase: "checking", error: null, loginErrorVisible: false });
      try {
        const user = await fetchCurrentUser(token);
        await writeAuthToken(token, envKey);
        auditLog("auth", "session.authenticated", "Authenticated stored token for desktop session", {
          outcome: "success",
          actor: "system",
          target: user.id,
          data: { envKey },
        });
        set({
          phase: resolveGatewynPostLoginPhase(user),
          user,
          error: null,
          loginErrorVisible: false,
          bootstrapped: true,
        });
      } catch (error) {
        const status = (error as AuthRequestError).status;
        const text = errorText(error);
        auditLog("auth", "session.authentication_failed", "Stored token validation failed", {
          outcome: "error",
          actor: "system",
          data: { envKey, status, error: text },
        });
        if (status === 401) {
          await writeAuthToken("", envKey);
          await clearGoogleAccessToken(envKey);
          set({
            phase: "unauthenticated",
            user: null,
            error: text,
            loginErrorVisible: !!options.exposeTokenValidationError,
            bootstrapped: true,
          });
        } else if (before.user && before.phase !== "checking" && before.phase !== "unauthenticated") {
          log.warn(
            "auth.session.recoverable_validation_failed",
            "Stored token validation failed without invalidating the desktop session",
            {
              data: { envKey, status, error: text },
            },
          );
          set({ phase: before.phase, user: before.user, error: text, loginErrorVisible: false, bootstrapped: true });
        } else {
          set({ phase: "session-unavailable", user: null, error: text, loginErrorVisible: false, bootstrapped: true });
        }
      }
    }
    if (pendingRebootstrap) {
      pendingRebootstrap = false;
      await get().bootstrap();
    }
  },

  async refreshEnvironments() {
    try {
      const { presets, defaultEnvKey: remoteDefault } = await fetchRemoteEnvironments();
      set({ environmentsError: null });
      if (!presets.length) {
        log.warn("auth.env.refresh.empty", "Remote environment list is empty; keeping local cache");
        return;
      }
      const merged = mergeWithBuiltIns(presets);
      setEnvironmentsInUse(merged);
      writeEnvironmentCache(merged);
      const same = sameEnvironments(get().environments, merged);
      const selected = lockedEnvKey(get().selectedEnvKey || currentEnvKey(merged), merged);
      const target = IS_PROD_BUILD
        ? "prod"
        : merged.some((e) => e.key === selected) && (readStorage(ENV_STORAGE.selected) ?? "").trim()
          ? selected
          : resolveEnvKey(remoteDefault ?? selected, merged);
      const data = { count: merged.length, selectedEnv: target, keys: merged.map((e) => e.key) };
      if (same && target === get().selectedEnvKey) {
        log.info("auth.env.refresh.unchanged", "Remote environments unchanged; skipping re-bootstrap", {
          data: { count: merged.length, selectedEnv: target },
        });
        return;
      }
      if (get().phase === "checking") {
        pendingRebootstrap = true;
        persistSelectedEnv(target);
        set({ environments: merged, selectedEnvKey: target });
        log.info("auth.env.refresh.queued", "Remote environments replaced local cache during checking", { data });
        return;
      }
      persistEnvironmentUrls(target, merged);
      persistSelectedEnv(target);
      set({ environments: merged, selectedEnvKey: target, cloudWebUrl: getEnvironment(target, merged).cloudWebUrl });
      log.info("auth.env.refresh.updated", "Remote environments updated", { data });
      await get().bootstrap();
    } catch (error) {
      log.warn("auth.env.refresh.failed", "Fetching remote environments failed; keeping local cache", {
        data: { error: errorText(error) },
      });
      set({ environmentsError: errorText(error) || "unknown error" });
    }
  },

  retry() {
    return get().bootstrap();
  },

  async handleLoginCallback(payload) {
    const envKey = lockedEnvKey(get().selectedEnvKey);
    persistEnvironmentUrls(envKey);
    persistSelectedEnv(envKey);
    clearStoredAuthTokenForEnv(envKey);
    pendingRebootstrap = false;
    set({
      selectedEnvKey: envKey,
      phase: "checking",
      user: null,
      error: null,
      loginErrorVisible: false,
      bootstrapped: false,
    });
    auditLog("auth", "login.callback.received", "Login callback received; refreshing stored desktop session", {
      outcome: "requested",
      actor: "system",
      traceId: payload?.traceId ?? undefined,
      data: { envKey, hasGoogleToken: !!payload?.hasGoogleToken, authFlavor: AUTH_FLAVOR },
    });
    const code = str(payload?.code).trim();
    const stored =
      !code ||
      (await storeObtainedToken(() => exchangeDesktopCode(code), envKey, {
        event: "login.callback.exchange_failed",
        message: "Gatewyn desktop code exchange failed",
      }));
    if (!stored) return;
    await get().bootstrap({ exposeTokenValidationError: true });
  },

  async openLogin() {
    set({ error: null, loginErrorVisible: false });
    useLoginWait.getState().begin();
    const envKey = lockedEnvKey(get().selectedEnvKey);
    const record = getEnvironment(envKey);
    persistEnvironmentUrls(envKey);
    const locale = resolveLoginLocale();
    const traceId = createTraceId();
    const webBase = resolveGatewynLoginWebBaseUrl(record.cloudWebUrl);
    const loginUrl = buildGatewynLoginUrl(webBase, traceId);
    auditLog("auth", "login.open", "User initiated login flow", {
      outcome: "requested",
      actor: "user",
      traceId,
      data: { envKey, locale, authBackend: "gatewyn", authFlavor: AUTH_FLAVOR, loginUrl },
    });
    try {
      await invokeCommand("start_login_flow", {
        cloudWebUrl: webBase,
        envKey,
        locale,
        authBackend: "gatewyn",
        loginPath: "/account/login",
        gatewynAuthBase: record.authApiBase,
        deviceId: getDeviceId(),
      });
    } catch (error) {
      auditLog(
        "auth",
        "login.open.fallback",
        "Native login flow failed; opening the login page in the browser instead",
        {
          outcome: "fallback",
          actor: "system",
          data: { envKey, locale, error: errorText(error) },
        },
      );
      log.warn("auth.login.open.fallback", "start_login_flow failed; falling back to web login", {
        data: { envKey, locale, authFlavor: AUTH_FLAVOR, loginUrl, error: errorText(error) },
      });
      // The native link (sent before its browser failed) still signs in here; else the web login.
      const wait = useLoginWait.getState();
      wait.linkKnown(wait.loginUrl ?? loginUrl);
      const failed = await openExternalUrlOrError(loginUrl);
      if (failed && !useLoginWait.getState().openError) useLoginWait.getState().openFailed(null, failed);
    }
  },

  async logout(options = {}) {
    const envKey = lockedEnvKey(get().selectedEnvKey);
    const record = getEnvironment(envKey);
    const token = await readAuthToken(envKey, allowGlobalToken(envKey));
    const google = await readGoogleAccessToken(envKey);
    const cleanup = !!token || !!get().user;
    persistEnvironmentUrls(envKey);
    pendingRebootstrap = false;
    set({ error: null, loginErrorVisible: false });
    auditLog("auth", "logout.request", "User requested logout", {
      outcome: "requested",
      actor: "user",
      data: { envKey },
    });
    if (token) {
      try {
        await requestServerLogout(token, google);
      } catch (error) {
        const text = errorText(error);
        auditLog("auth", "logout.server_failed", "Server logout request failed", {
          outcome: "error",
          actor: "system",
          data: { envKey, error: text },
        });
        log.error("auth.logout.failed", "Server logout request failed", { data: { envKey, error: text } });
        set({ error: text });
        if (!options.continueOnServerError) throw error;
      }
    }
    await writeAuthToken("", envKey);
    await clearGoogleAccessToken(envKey);
    set({ phase: "unauthenticated", user: null, error: null, loginErrorVisible: false, bootstrapped: true });
    auditLog("auth", "logout.completed", "Local auth state cleared", {
      outcome: "success",
      actor: "system",
      data: { envKey },
    });
    if (cleanup) {
      const url = buildGatewynWebSessionCleanupUrl(record.cloudWebUrl);
      if (url) {
        try {
          await invokeCommand("start_logout_flow", { logoutUrl: url });
        } catch {
          await openExternalUrl(url);
        }
      }
    }
  },

  async setSelectedEnv(key) {
    const envKey = lockedEnvKey(key);
    persistEnvironmentUrls(envKey);
    persistSelectedEnv(envKey);
    set({
      selectedEnvKey: envKey,
      cloudWebUrl: getEnvironment(envKey).cloudWebUrl,
      error: null,
      loginErrorVisible: false,
      phase: "checking",
    });
    await get().bootstrap();
  },

  async localLogin(username, password) {
    const name = (username ?? "").trim();
    if (!name || !password) {
      set({ error: "请输入用户名和密码。" });
      return;
    }
    const envKey = lockedEnvKey(get().selectedEnvKey);
    persistEnvironmentUrls(envKey);
    persistSelectedEnv(envKey);
    set({ selectedEnvKey: envKey, phase: "checking", error: null, loginErrorVisible: false, bootstrapped: false });
    const stored = await storeObtainedToken(() => requestLocalLogin(name, password), envKey, {
      event: "login.local.failed",
      message: "Gatewyn local login failed",
      actor: name,
    });
    if (stored) await get().bootstrap();
  },

  async acceptCompanyInvite(code) {
    const c = (code ?? "").trim();
    if (!c) {
      set({ error: "请输入公司邀请码。" });
      return;
    }
    const envKey = lockedEnvKey(get().selectedEnvKey);
    set({ phase: "checking", error: null, loginErrorVisible: false });
    try {
      const token = await readAuthToken(envKey, allowGlobalToken(envKey));
      const next = await mutateCompanySession(token, "/api/gatewyn/auth/company/invite/accept", { invite_code: c });
      await writeAuthToken(next, envKey);
      const user = await fetchCurrentUser(next);
      set({ phase: "authenticated", user, error: null, loginErrorVisible: false, bootstrapped: true });
    } catch (error) {
      set({ phase: "needs-company", error: errorText(error), loginErrorVisible: false, bootstrapped: true });
    }
  },

  async selectCompany(companyId) {
    const id = (companyId ?? "").trim();
    if (!id) return;
    const envKey = lockedEnvKey(get().selectedEnvKey);
    set({ phase: "checking", error: null, loginErrorVisible: false });
    try {
      const known = (get().user?.companies ?? []).filter(companyUsable).map((c) => parseCompany(c)?.id);
      if (!known.includes(id)) throw new Error("请选择一个有效的企业身份。");
      const token = await readAuthToken(envKey, allowGlobalToken(envKey));
      const next = await mutateCompanySession(token, "/api/gatewyn/auth/company/switch", { company_id: id });
      await writeAuthToken(next, envKey);
      const user = await fetchCurrentUser(next);
      set({ phase: "authenticated", user, error: null, bootstrapped: true });
    } catch (error) {
      set({ phase: "select-company", error: errorText(error), bootstrapped: true });
    }
  },

  setError(message) {
    set({ error: message, loginErrorVisible: !!message, phase: "unauthenticated" });
  },
  clearError() {
    set({ error: null, loginErrorVisible: false });
  },
}));

export interface AuthSidecarSnapshot {
  phase: AuthPhase;
  selectedEnvKey: string;
  envKey: string;
  authApiBase: string;
  cloudWebUrl: string;
  token: string;
  userId: string;
  username: string;
  companyId: string;
  companyName: string;
  companyDeploymentMode: string;
  deploymentMode: string;
}

export function getAuthSidecarSnapshot(): AuthSidecarSnapshot {
  const s = useAuthStore.getState();
  const envKey = lockedEnvKey(
    s.selectedEnvKey || currentEnvKey(s.environments.length ? s.environments : environmentsInUse()),
  );
  const env = getEnvironment(envKey, s.environments.length ? s.environments : environmentsInUse());
  return {
    phase: s.phase,
    selectedEnvKey: envKey,
    envKey,
    authApiBase: env.authApiBase || getGatewynAuthBase(),
    cloudWebUrl: normalizeCloudWebUrl(env.cloudWebUrl),
    token: heldAuthToken(envKey),
    userId: s.user?.id ?? "",
    username: s.user?.username ?? "",
    companyId: "",
    companyName: "",
    companyDeploymentMode: "",
    deploymentMode: "",
  };
}

/** A request to the identity service with the signed-in user's token. */
export async function authorizedCloudRequest(path: string, init: RequestInit = {}): Promise<unknown> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token) throw new Error("Not authenticated");
  const url = new URL(path, snap.authApiBase.replace(/\/*$/, "/")).href;
  const headers = {
    Accept: "application/json",
    "Content-Type": "application/json",
    Authorization: "Bearer " + snap.token,
    ...((init.headers as Record<string, string>) ?? {}),
  };
  const { status, ok, body } = await requestJson(url, { ...init, headers });
  if (!ok) throw new AuthRequestError(failureDetail(body, status), status);
  const b = objectOrNull(body);
  return b?.data ?? body ?? {};
}

export function sendPhoneBindingCode(phone: string, purpose = "bind_new"): Promise<unknown> {
  return authorizedCloudRequest("/api/v1/auth/phone_code", {
    method: "POST",
    body: JSON.stringify({ phone, purpose }),
  });
}

export function bindPhoneWithCode(args: {
  phone: string;
  code: string;
  oldPhone?: string;
  oldPhoneCode?: string;
  force?: boolean;
}): Promise<unknown> {
  return authorizedCloudRequest("/api/v1/auth/bind_phone", {
    method: "POST",
    body: JSON.stringify({
      phone: args.phone,
      code: args.code,
      old_phone: args.oldPhone ?? "",
      old_phone_code: args.oldPhoneCode ?? "",
      force: args.force ?? false,
    }),
  });
}

// A 401 answer to a request that carried the current sign-in token signs the page out once.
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

// The one place that wraps the browser's own fetch: a 401 from any page request signs out.
/* eslint-disable no-restricted-properties */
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
/* eslint-enable no-restricted-properties */
installUnauthorizedFetchHook();

export function resetAuthModuleForTests(): void {
  pendingRebootstrap = false;
  forcedLogoutRunning = false;
}
