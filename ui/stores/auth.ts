// Sign-in state of the page: phases, the start-up validation of a stored token, the browser
// sign-in through the native loopback flow, the desktop-code exchange, sign-out, and the snapshot
// the engine sync reads. The identity service's calls are transport/identityClient.ts, the
// profile's reading transport/identityProfile.ts, and the sign-in addresses authUrls.ts.
import { create, type StoreApi } from "zustand";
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
import { openExternalUrl, openExternalUrlOrError } from "../transport/opener";
import {
  AuthRequestError,
  exchangeDesktopCode,
  fetchCurrentUser,
  mutateCompanySession,
  requestLocalLogin,
  requestServerLogout,
} from "../transport/identityClient";
import {
  companyUsable,
  parseCompany,
  resolveGatewynPostLoginPhase,
  type AuthPhase,
  type AuthUser,
} from "../transport/identityProfile";
import { buildGatewynLoginUrl, buildGatewynWebSessionCleanupUrl, resolveLoginLocale } from "./authUrls";
import { useLoginWait } from "./loginWait";
import {
  clearGoogleAccessToken,
  clearStoredAuthTokenForEnv,
  heldAuthToken,
  readAuthToken,
  readGoogleAccessToken,
  writeAuthToken,
} from "./credentials";
import { text as str } from "../platform/json";

export { AUTH_IS_ENTERPRISE, type AuthCompany, type AuthPhase, type AuthUser } from "../transport/identityProfile";

const log = appLogger.child({ component: "auth" });

export interface AuthLoginCallbackPayload {
  traceId: string | null;
  hasGoogleToken: boolean;
  code: string | null;
}

export const AUTH_LOGIN_CALLBACK_EVENT = "auth:login-callback";
export const AUTH_LOGIN_ERROR_EVENT = "auth:login-error";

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
let loginMethod = "";
export function setLoginMethod(method: string): void {
  loginMethod = method;
}
export function getLoginMethod(): string {
  return loginMethod;
}

const started = initEnvironments();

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

type SetAuth = StoreApi<AuthState>["setState"];
type GetAuth = StoreApi<AuthState>["getState"];
type BootstrapOptions = Parameters<AuthState["bootstrap"]>[0] & {};

async function bootstrapSession(set: SetAuth, get: GetAuth, options: BootstrapOptions = {}): Promise<void> {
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
}

async function refreshRemoteEnvironments(set: SetAuth, get: GetAuth): Promise<void> {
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
}

async function finishBrowserLogin(
  set: SetAuth,
  get: GetAuth,
  payload: Partial<AuthLoginCallbackPayload> | null | undefined,
): Promise<void> {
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
}

async function openBrowserLogin(set: SetAuth, get: GetAuth): Promise<void> {
  set({ error: null, loginErrorVisible: false });
  useLoginWait.getState().begin();
  const envKey = lockedEnvKey(get().selectedEnvKey);
  const record = getEnvironment(envKey);
  persistEnvironmentUrls(envKey);
  const locale = resolveLoginLocale();
  const traceId = createTraceId();
  const webBase = resolveGatewynLoginWebBaseUrl(record.cloudWebUrl);
  const loginUrl = buildGatewynLoginUrl(webBase, traceId, get().selectedEnvKey);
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
    auditLog("auth", "login.open.fallback", "Native login flow failed; opening the login page in the browser instead", {
      outcome: "fallback",
      actor: "system",
      data: { envKey, locale, error: errorText(error) },
    });
    log.warn("auth.login.open.fallback", "start_login_flow failed; falling back to web login", {
      data: { envKey, locale, authFlavor: AUTH_FLAVOR, loginUrl, error: errorText(error) },
    });
    // The native link (sent before its browser failed) still signs in here; else the web login.
    const wait = useLoginWait.getState();
    wait.linkKnown(wait.loginUrl ?? loginUrl);
    const failed = await openExternalUrlOrError(loginUrl);
    if (failed && !useLoginWait.getState().openError) useLoginWait.getState().openFailed(null, failed);
  }
}

async function signOut(set: SetAuth, get: GetAuth, options: { continueOnServerError?: boolean } = {}): Promise<void> {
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
}

async function signInLocally(set: SetAuth, get: GetAuth, username: string, password: string): Promise<void> {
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
}

async function joinCompany(set: SetAuth, get: GetAuth, code: string): Promise<void> {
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
}

async function switchCompany(set: SetAuth, get: GetAuth, companyId: string): Promise<void> {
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

  bootstrap: (options = {}) => bootstrapSession(set, get, options),

  refreshEnvironments: () => refreshRemoteEnvironments(set, get),

  retry() {
    return get().bootstrap();
  },

  handleLoginCallback: (payload) => finishBrowserLogin(set, get, payload),

  openLogin: () => openBrowserLogin(set, get),

  logout: (options = {}) => signOut(set, get, options),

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

  localLogin: (username, password) => signInLocally(set, get, username, password),

  acceptCompanyInvite: (code) => joinCompany(set, get, code),

  selectCompany: (companyId) => switchCompany(set, get, companyId),

  setError(message) {
    set({ error: message, loginErrorVisible: !!message, phase: "unauthenticated" });
  },
  clearError() {
    set({ error: null, loginErrorVisible: false });
  },
}));

export interface AuthEngineSnapshot {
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

export function getAuthSidecarSnapshot(): AuthEngineSnapshot {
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
