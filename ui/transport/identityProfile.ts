// The signed-in account as the identity service describes it: the profile, its companies, and the
// phase a fresh sign-in leads to.
import { AUTH_FLAVOR } from "../platform/buildSettings";
import { text as str } from "../platform/json";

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

export const AUTH_IS_ENTERPRISE = AUTH_FLAVOR === "enterprise";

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

/** A company the account may work in: not marked unavailable. */
export const companyUsable = (c: unknown): boolean => {
  const parsed = parseCompany(c);
  return !!parsed && !parsed.unavailableReason && (!parsed.status || parsed.status === "active");
};
