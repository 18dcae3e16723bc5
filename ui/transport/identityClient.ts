// The identity service's calls: the current user, the desktop-code exchange, the company
// member's sign-in, company switches and sign-out. Each goes through its native account command;
// a shell without that command makes the same request over platform/fetch.ts.
import { getGatewynAuthBase } from "../platform/environments";
import { requestJson } from "../platform/fetch";
import { asObject, isObject, text as str } from "../platform/json";
import { appLogger } from "../platform/logger";
import { errorText, invokeCommand } from "./invoke";
import { openExternalUrl } from "./opener";
import { shellErrorCode } from "./shellError";
import { parseUserProfile, type AuthUser } from "./identityProfile";

const log = appLogger.child({ component: "auth" });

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

export function failureDetail(body: unknown, status: number): string {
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
