// Cloud environments: which identity service, account-centre web site and model API the page
// talks to. A prod build is locked to "prod" with the build's own addresses; test builds offer
// the remote list (cached in browser storage) on the sign-in screen.
import { buildSetting, ACCOUNT_CENTER_URL, AUTH_FLAVOR, IS_PROD_BUILD, MODEL_API_BASE_URL } from "./buildSettings";
import { normalizeAccountCenterBase, resolveEnterpriseAuthBase } from "./cloudUrls";
import { readStorage, removeStorage, writeStorage } from "./storage";
import { httpRequest } from "./fetch";
import { isObject, trimmedText as text } from "./json";

export interface CloudEnvironment {
  key: string;
  labelKey: string;
  label?: string;
  baseUrl: string;
  cloudWebUrl: string;
  authApiBase: string;
}
export type EnvironmentInput = Partial<CloudEnvironment> & { key?: string };

export const AUTH_ENV_KEY = buildSetting("AUTH_ENV_KEY");
export const AUTH_ENV_CONFIG_URL = buildSetting("AUTH_ENV_CONFIG_URL");
export const LOCAL_NGINX_ACCOUNT_CENTER_URL = buildSetting("LOCAL_NGINX_ACCOUNT_CENTER_URL");
export const AUTH_ENV_SELECTION_LOCKED = IS_PROD_BUILD;

export const ENV_STORAGE = {
  selected: "halvon_auth_env",
  cloudWebUrl: "halvon_cloud_web_url",
  authApiBase: "halvon_auth_api_base",
  cache: "halvon_auth_env_cache_v3",
  configUrl: "halvon_auth_env_config_url",
} as const;
const OLD_CACHES = ["halvon_auth_env_cache_v1", "halvon_auth_env_cache_v2"];

const BUILT_IN_LABEL_KEYS: Record<string, string> = {
  prod: "auth.env.prod",
  "local-nginx-personal": "auth.env.local-nginx-personal",
};

const trimSlashes = (s: string) => s.replace(/\/+$/, "");

export function normalizeEnvKey(value: unknown): string {
  const k = text(value).toLowerCase();
  if (k === "production") return "prod";
  return k || "prod";
}

function parsedHref(value: string): string | null {
  try {
    return trimSlashes(new URL(value).href);
  } catch {
    return null;
  }
}

export function normalizeModelApiBase(value: unknown): string {
  const t = text(value) || MODEL_API_BASE_URL;
  return parsedHref(t) ?? MODEL_API_BASE_URL;
}

export function normalizeCloudWebUrl(value: unknown): string {
  let t = text(value) || ACCOUNT_CENTER_URL;
  if (t && !/^https?:\/\//i.test(t)) t = "https://" + t;
  return parsedHref(t) ?? ACCOUNT_CENTER_URL;
}

export function deriveAuthApiBase(cloudWebUrl: string): string {
  try {
    const u = new URL(normalizeCloudWebUrl(cloudWebUrl));
    const host = u.hostname.startsWith("api.") ? u.hostname : "api." + u.hostname;
    return `${u.protocol}//${host}`;
  } catch {
    return ACCOUNT_CENTER_URL;
  }
}

export function normalizeAuthApiBase(value: unknown, cloudWebUrl = ""): string {
  let t = text(value) || deriveAuthApiBase(cloudWebUrl) || ACCOUNT_CENTER_URL;
  if (!t) t = ACCOUNT_CENTER_URL;
  if (t && !/^https?:\/\//i.test(t)) t = "https://" + t;
  const href = parsedHref(t);
  if (!href) return ACCOUNT_CENTER_URL;
  return AUTH_FLAVOR === "enterprise" ? resolveEnterpriseAuthBase(href, ACCOUNT_CENTER_URL) : href;
}

export function normalizeEnvironment(input: EnvironmentInput): CloudEnvironment {
  const key = normalizeEnvKey(input.key);
  const builtIn = BUILT_IN_LABEL_KEYS[key];
  const cloudWebUrl = normalizeCloudWebUrl(input.cloudWebUrl);
  const out: CloudEnvironment = {
    key,
    labelKey: text(input.labelKey) || builtIn || "auth.env." + key,
    baseUrl: normalizeModelApiBase(input.baseUrl),
    cloudWebUrl,
    authApiBase: normalizeAuthApiBase(input.authApiBase, cloudWebUrl),
  };
  const label = text(input.label) || (builtIn ? "" : key);
  if (label) out.label = label;
  return out;
}

export function dedupeEnvironments(list: CloudEnvironment[]): CloudEnvironment[] {
  const out: CloudEnvironment[] = [];
  for (const env of list) {
    const i = out.findIndex((e) => e.key === env.key);
    if (i >= 0) out[i] = env;
    else out.push(env);
  }
  return out;
}

export function builtInEnvironments(): CloudEnvironment[] {
  const nginx = LOCAL_NGINX_ACCOUNT_CENTER_URL.trim();
  if (!nginx) return [];
  return [
    normalizeEnvironment({
      key: "local-nginx-personal",
      labelKey: "auth.env.local-nginx-personal",
      baseUrl: nginx,
      cloudWebUrl: nginx,
      authApiBase: nginx,
    }),
  ];
}

const firstOf = (o: Record<string, unknown>, keys: string[]) => {
  for (const k of keys) {
    const v = text(o[k]);
    if (v) return v;
  }
  return "";
};
const BASE_KEYS = ["base_api_bridge_url", "baseApiBridgeURL"];
const CLOUD_KEYS = ["cloud_web_ui_url", "cloudWebUIURL"];
const AUTH_KEYS = ["auth_api_base", "authApiBase"];

function expand(template: string, vars: Record<string, string>): string {
  return template.replace(/\{\{\s*\.([A-Za-z0-9_]+)\s*\}\}/g, (_m, name: string) => vars[name] ?? "");
}

export function parseEnvironmentList(body: unknown): { presets: CloudEnvironment[]; defaultEnvKey: string | null } {
  let root: unknown = body;
  if (isObject(body) && isObject(body.data) && ("environments" in body.data || "config" in body.data)) root = body.data;
  const out: CloudEnvironment[] = [];
  let defaultEnvKey: string | null = null;
  if (isObject(root) && isObject(root.config)) {
    for (const [key, value] of Object.entries(root.config)) {
      if (!isObject(value)) continue;
      const base = firstOf(value, [...BASE_KEYS, "server_proxy_target", "ServerProxyTarget"]);
      const cloud = firstOf(value, [...CLOUD_KEYS, "web_home_page", "WebHomePage"]);
      if (!base && !cloud) continue;
      const auth = firstOf(value, AUTH_KEYS) || base;
      out.push(
        normalizeEnvironment({
          key,
          baseUrl: base || MODEL_API_BASE_URL,
          cloudWebUrl: cloud || ACCOUNT_CENTER_URL,
          authApiBase: auth,
        }),
      );
    }
  } else if (isObject(root) && isObject(root.environments)) {
    const template =
      isObject(root.servicesTemplate) && isObject(root.servicesTemplate.backend) ? root.servicesTemplate.backend : {};
    for (const [key, value] of Object.entries(root.environments)) {
      if (!isObject(value)) continue;
      const vars: Record<string, string> = {};
      if (isObject(value.env)) for (const [k, v] of Object.entries(value.env)) if (text(v)) vars[k] = text(v);
      if (!vars.protocol) vars.protocol = "https";
      const protocol = vars.protocol;
      const apiHost = vars.api_host || vars.apiHost || "";
      const webHost = vars.web_host || vars.webHost || "";
      const overrides = isObject(value.overrides) && isObject(value.overrides.backend) ? value.overrides.backend : {};
      const pick = (keys: string[]) => firstOf(overrides, keys) || expand(firstOf(template, keys), vars).trim();
      const base = pick(BASE_KEYS) || (apiHost ? `${protocol}://${apiHost}` : "");
      const cloud = pick(CLOUD_KEYS) || (webHost ? `${protocol}://${webHost}` : "");
      const auth = pick(AUTH_KEYS) || base;
      if (!base && !cloud) continue;
      out.push(
        normalizeEnvironment({
          key,
          baseUrl: base || MODEL_API_BASE_URL,
          cloudWebUrl: cloud || ACCOUNT_CENTER_URL,
          authApiBase: auth,
        }),
      );
      if (value.default) defaultEnvKey = normalizeEnvKey(key);
    }
  }
  return { presets: dedupeEnvironments(out), defaultEnvKey };
}

export function readEnvironmentCache(): CloudEnvironment[] | null {
  try {
    const raw = readStorage(ENV_STORAGE.cache);
    if (!raw) return null;
    const parsed = JSON.parse(raw);
    if (!isObject(parsed) || parsed.version !== 1 || !Array.isArray(parsed.environments)) return null;
    const list = dedupeEnvironments(
      parsed.environments.filter(isObject).map((e) => normalizeEnvironment(e as EnvironmentInput)),
    );
    return list.length ? list : null;
  } catch {
    return null;
  }
}

export function writeEnvironmentCache(list: CloudEnvironment[]): void {
  for (const k of OLD_CACHES) removeStorage(k);
  writeStorage(ENV_STORAGE.cache, JSON.stringify({ version: 1, updatedAt: Date.now(), environments: list }));
}

export function sameEnvironments(a: CloudEnvironment[], b: CloudEnvironment[]): boolean {
  if (a.length !== b.length) return false;
  const sort = (l: CloudEnvironment[]) => l.map(normalizeEnvironment).sort((x, y) => x.key.localeCompare(y.key));
  const [x, y] = [sort(a), sort(b)];
  return x.every(
    (e, i) =>
      e.key === y[i].key &&
      e.baseUrl === y[i].baseUrl &&
      e.cloudWebUrl === y[i].cloudWebUrl &&
      e.authApiBase === y[i].authApiBase &&
      e.labelKey === y[i].labelKey &&
      (e.label ?? "") === (y[i].label ?? ""),
  );
}

// The list in use: module state, set at start-up, by refreshes and by bootstrap.
let listInUse: CloudEnvironment[] = [];
export function environmentsInUse(): CloudEnvironment[] {
  return listInUse;
}
export function setEnvironmentsInUse(list: CloudEnvironment[]): void {
  listInUse = list;
}
export function mergeWithBuiltIns(list: CloudEnvironment[]): CloudEnvironment[] {
  return dedupeEnvironments([...list, ...builtInEnvironments()]);
}

export function defaultEnvKey(list: CloudEnvironment[] = listInUse, remoteDefault: string | null = null): string {
  if (IS_PROD_BUILD) return "prod";
  const has = (k: string) => list.some((e) => e.key === k);
  if (remoteDefault && has(remoteDefault)) return remoteDefault;
  const configured = AUTH_ENV_KEY.trim() ? normalizeEnvKey(AUTH_ENV_KEY) : "";
  if (configured && has(configured)) return configured;
  if (has("prod")) return "prod";
  if (list.length) return list[0].key;
  return normalizeEnvKey(readStorage(ENV_STORAGE.selected));
}

export function resolveEnvKey(key: unknown, list: CloudEnvironment[] = listInUse): string {
  const k = normalizeEnvKey(key);
  return list.some((e) => e.key === k) ? k : defaultEnvKey(list);
}

export function lockedEnvKey(key: unknown, list: CloudEnvironment[] = listInUse): string {
  return IS_PROD_BUILD ? "prod" : resolveEnvKey(key, list);
}

export function currentEnvKey(list: CloudEnvironment[] = listInUse): string {
  if (IS_PROD_BUILD) return "prod";
  if (AUTH_ENV_KEY.trim()) return resolveEnvKey(AUTH_ENV_KEY, list);
  const stored = readStorage(ENV_STORAGE.selected);
  if (stored && stored.trim()) return resolveEnvKey(stored, list);
  return defaultEnvKey(list);
}

export function getEnvironment(key: unknown, list: CloudEnvironment[] = listInUse): CloudEnvironment {
  const k = resolveEnvKey(key, list);
  if (IS_PROD_BUILD && k === "prod") {
    const found = list.find((e) => e.key === "prod");
    return {
      ...(found ?? normalizeEnvironment({ key: "prod" })),
      baseUrl: MODEL_API_BASE_URL,
      cloudWebUrl: ACCOUNT_CENTER_URL,
      authApiBase: ACCOUNT_CENTER_URL,
    };
  }
  const found = list.find((e) => e.key === k);
  if (found) return found;
  if (!IS_PROD_BUILD && list.length) return list[0];
  if (IS_PROD_BUILD)
    return {
      key: k,
      labelKey: "auth.env." + k,
      label: k,
      baseUrl: MODEL_API_BASE_URL,
      cloudWebUrl: ACCOUNT_CENTER_URL,
      authApiBase: ACCOUNT_CENTER_URL,
    };
  const cloud = normalizeCloudWebUrl(readStorage(ENV_STORAGE.cloudWebUrl));
  const auth = text(readStorage(ENV_STORAGE.authApiBase)) || deriveAuthApiBase(cloud);
  return {
    key: k,
    labelKey: "auth.env." + k,
    label: k,
    baseUrl: MODEL_API_BASE_URL,
    cloudWebUrl: cloud,
    authApiBase: auth,
  };
}

export function persistSelectedEnv(key: unknown): void {
  writeStorage(ENV_STORAGE.selected, resolveEnvKey(key));
}

export function persistEnvironmentUrls(key: unknown, list: CloudEnvironment[] = listInUse): void {
  const env = getEnvironment(key, list);
  writeStorage(ENV_STORAGE.cloudWebUrl, normalizeCloudWebUrl(env.cloudWebUrl));
  writeStorage(ENV_STORAGE.authApiBase, normalizeAuthApiBase(env.authApiBase, env.cloudWebUrl));
}

export function getGatewynAuthBase(): string {
  const stored = text(readStorage(ENV_STORAGE.authApiBase));
  if (stored) return normalizeAuthApiBase(stored);
  return normalizeAuthApiBase(deriveAuthApiBase(normalizeCloudWebUrl(readStorage(ENV_STORAGE.cloudWebUrl))));
}

export function resolveGatewynLoginWebBaseUrl(cloudWebUrl: string): string {
  return normalizeAccountCenterBase(normalizeCloudWebUrl(cloudWebUrl || ACCOUNT_CENTER_URL));
}

export async function fetchRemoteEnvironments(): Promise<{
  presets: CloudEnvironment[];
  defaultEnvKey: string | null;
}> {
  const url = text(readStorage(ENV_STORAGE.configUrl)) || AUTH_ENV_CONFIG_URL;
  if (!url) throw new Error("no remote environment list is configured");
  return httpRequest(
    url,
    { headers: { Accept: "application/json" }, cache: "no-store" },
    async (res) => {
      if (!res.ok) throw new Error("HTTP " + res.status);
      return parseEnvironmentList(await res.json());
    },
    { timeoutMs: 10_000 },
  );
}

/** Start-up: drops old caches and fixes the list in use and the initial environment. */
export function initEnvironments(): { key: string; list: CloudEnvironment[] } {
  for (const k of OLD_CACHES) removeStorage(k);
  const list = mergeWithBuiltIns(readEnvironmentCache() ?? []);
  setEnvironmentsInUse(list);
  const key = resolveEnvKey(currentEnvKey(list), list);
  persistEnvironmentUrls(key, list);
  return { key, list };
}
