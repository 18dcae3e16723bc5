// Build settings are fixed when the front end is built (vite `define`); the page reads them
// as constants. Hosts and keys have no built-in value.
import { isObject, trimmedText } from "./json";
import { readStorage } from "./storage";

declare const __HALVON_BUILD__: Record<string, string>;

const built: Record<string, string> = typeof __HALVON_BUILD__ === "object" && __HALVON_BUILD__ ? __HALVON_BUILD__ : {};

/**
 * A test build run beside the development cloud (`make run`) takes the cloud's addresses that the
 * shell hands over at start (`window.__halvonDevCloud`) instead of those it was built with, so
 * that other ports work without a rebuild. A production build ignores them.
 */
export function withDevCloud(settings: Record<string, string>, handed: unknown): Record<string, string> {
  if (normaliseEnv(settings.APP_ENV || "prod") === "prod" || !isObject(handed)) return settings;
  const out = { ...settings };
  const http = (v: unknown) => {
    const t = trimmedText(v).replace(/\/+$/, "");
    return /^https?:\/\/[^/]/i.test(t) ? t : "";
  };
  const accountCentre = http(handed.accountCentre);
  const identity = http(handed.identity);
  if (accountCentre) out.ACCOUNT_CENTER_URL = accountCentre;
  if (identity) out.AUTH_ENV_CONFIG_URL = identity + "/api/environments";
  return out;
}

const raw = withDevCloud(
  built,
  typeof window !== "undefined" ? (window as unknown as { __halvonDevCloud?: unknown }).__halvonDevCloud : undefined,
);

export function buildSetting(name: string): string {
  const v = raw[name];
  return typeof v === "string" ? v : "";
}

function normaliseEnv(value: string): string {
  const v = value.trim().toLowerCase();
  return v === "production" ? "prod" : v;
}

/** "prod" locks the cloud environment, turns developer paths off and keeps the sign-in gate on. */
export const APP_ENV = normaliseEnv(buildSetting("APP_ENV") || "prod");
export const IS_PROD_BUILD = APP_ENV === "prod";

/** Development builds only: "enterprise" or "personal" here overrides the built flavor. */
export const DEV_AUTH_FLAVOR_KEY = "halvon_dev_auth_flavor";

/**
 * The sign-in flavor: the built one, unless a development build names another in browser storage
 * (so the company features can be tried against the development cloud without a rebuild). A
 * production build ignores the override.
 */
export function resolveAuthFlavor(built: string, appEnv: string, override: string | null): string {
  const flavor = built.trim() || "personal";
  if (normaliseEnv(appEnv || "prod") === "prod") return flavor;
  const o = (override ?? "").trim().toLowerCase();
  return o === "enterprise" || o === "personal" ? o : flavor;
}

function readOverride(): string | null {
  return readStorage(DEV_AUTH_FLAVOR_KEY);
}

export const AUTH_FLAVOR = resolveAuthFlavor(buildSetting("AUTH_FLAVOR"), APP_ENV, readOverride());
export const MODEL_API_BASE_URL = buildSetting("MODEL_API_BASE_URL");
export const ACCOUNT_CENTER_URL = buildSetting("ACCOUNT_CENTER_URL");
export const APP_VERSION = buildSetting("APP_VERSION") || "unknown";

/**
 * The sign-in gate may only be switched off in a test build; a production build always has it,
 * whatever the setting says.
 */
export function signInGateEnabled(appEnv: string, gateSetting: string): boolean {
  return normaliseEnv(appEnv || "prod") === "prod" || gateSetting.trim().toLowerCase() !== "off";
}
export const SIGNIN_GATE_ENABLED = signInGateEnabled(APP_ENV, buildSetting("SIGNIN_GATE"));

/**
 * Whether the gate covers the window in this run. Tests that drive the real window may start it
 * with the gate off: the shell defines the flag only when automation is allowed for the run.
 */
export function signInGateActive(): boolean {
  const off =
    typeof window !== "undefined" &&
    (window as unknown as { __halvonTestSignInGateOff?: boolean }).__halvonTestSignInGateOff === true;
  return SIGNIN_GATE_ENABLED && !off;
}

export function featureOverride(key: string): string {
  return buildSetting("HALVON_FEATURE_" + key.replace(/[^A-Za-z0-9]/g, "_").toUpperCase());
}
