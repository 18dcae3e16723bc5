// The page's secrets: sign-in tokens per environment, the Google access token and the managed
// model key. They live in the system keyring (through the native commands) and in memory, never
// in browser storage; entries that older versions left there are moved once and deleted.
import { AUTH_FLAVOR } from "../platform/buildSettings";
import { currentEnvKey, normalizeEnvKey, resolveEnvKey } from "../platform/environments";
import { readStorage, removeStorage, writeStorage } from "../platform/storage";
import { invokeCommand } from "../transport/invoke";

const tokens = new Map<string, string>();

const oldTokenKeys = (env: string) => [`halvon_auth_token:${AUTH_FLAVOR}:${env}`, `halvon_auth_token:${env}`];
const OLD_GLOBAL = "halvon_auth_token";

function dropOldEntries(env: string): void {
  for (const k of oldTokenKeys(env)) removeStorage(k);
  removeStorage(OLD_GLOBAL);
}

export async function readAuthToken(envKey: string, allowGlobal = false): Promise<string> {
  const env = normalizeEnvKey(envKey);
  const held = tokens.get(env);
  if (held) return held;
  let value = "";
  try {
    const got = await invokeCommand("get_auth_token_for_env", { envKey: env });
    value = typeof got === "string" ? got.trim() : "";
  } catch {
    value = "";
  }
  if (!value) {
    // Move a token an older version kept in browser storage, then forget it there.
    const keys = allowGlobal ? [...oldTokenKeys(env), OLD_GLOBAL] : oldTokenKeys(env);
    for (const k of keys) {
      const old = readStorage(k)?.trim();
      if (old) {
        value = old;
        await writeAuthToken(old, env);
        break;
      }
    }
  }
  if (value) tokens.set(env, value);
  return value;
}

export async function writeAuthToken(token: string, envKey: string): Promise<void> {
  const env = normalizeEnvKey(envKey);
  const t = (token ?? "").trim();
  if (t) tokens.set(env, t);
  else tokens.delete(env);
  try {
    await invokeCommand("save_auth_token_for_env", { envKey: env, token: t });
  } catch {
    /* the keyring may be unavailable; the page keeps its copy for this run */
  }
  dropOldEntries(env);
}

export function clearStoredAuthTokenForEnv(envKey: string): void {
  const env = normalizeEnvKey(envKey);
  const resolved = resolveEnvKey(env);
  tokens.delete(env);
  dropOldEntries(env);
  if (resolved !== env) {
    tokens.delete(resolved);
    dropOldEntries(resolved);
  }
}

/** The token the page holds for an environment, without asking the keyring. */
export function heldAuthToken(envKey: string): string {
  return tokens.get(normalizeEnvKey(envKey)) ?? "";
}

export async function readGoogleAccessToken(envKey: string): Promise<string> {
  try {
    const got = await invokeCommand("get_google_access_token_for_env", { envKey: normalizeEnvKey(envKey) });
    return typeof got === "string" ? got.trim() : "";
  } catch {
    return "";
  }
}

export async function clearGoogleAccessToken(envKey: string): Promise<void> {
  try {
    await invokeCommand("save_google_access_token_for_env", { envKey: normalizeEnvKey(envKey), key: "" });
  } catch {
    /* ignored */
  }
}

// Model API keys. The managed key is the one the membership service issues to the signed-in user;
// the key in force is the one the engine is given (normally a copy of the managed key; in test
// builds possibly one entered by hand). Both are held per owner ("env:userId") so that a key
// fetched for one account is never used for another. Secrets live in memory and the keyring only;
// the owners and base addresses that go with them are no secrets and stay in browser storage.
const MANUAL_OVERRIDE = "halvon_test_api_manual_override";
const KEY_OWNER = "halvon_test_api_key_owner";
const MANAGED_BASE = "halvon_test_managed_api_platform_base_url";
const BASE_IN_USE = "halvon_test_api_platform_base_url";
const SECRET_KEY_PREFIX = "sk-";

interface OwnedValue {
  value: string;
  owner: string;
}
let managedKey: OwnedValue | null = null;
let keyInForce: OwnedValue | null = null;

export function apiKeyOwnerId(envKey: string, userId: string, companyId = ""): string {
  const e = (envKey ?? "").trim();
  const u = (userId ?? "").trim();
  const c = (companyId ?? "").trim();
  if (!e || !u) return "";
  return c ? `${e}:${c}:${u}` : `${e}:${u}`;
}

export function normalizeApiKey(key: unknown): string {
  const k = typeof key === "string" ? key.trim() : "";
  return !k || k.startsWith(SECRET_KEY_PREFIX) ? k : SECRET_KEY_PREFIX + k;
}

export const isManualApiOverride = (): boolean => readStorage(MANUAL_OVERRIDE) === "true";

function saveKeyInForce(key: string): void {
  invokeCommand("save_api_key_for_env", { envKey: currentEnvKey(), key }).catch(() => undefined);
}

export function getManagedApiKey(owner = ""): string {
  return managedKey && managedKey.owner === owner ? managedKey.value : "";
}

export function getApiKeyInForce(): string {
  return keyInForce?.value ?? "";
}

/** The key the engine is to use for an owner. */
export function getApiKeyForOwner(owner = ""): string {
  if (isManualApiOverride()) return getApiKeyInForce();
  const managed = getManagedApiKey(owner);
  if (managed) return managed;
  return keyInForce && keyInForce.owner === owner ? keyInForce.value : "";
}

export function rememberApiKey(key: string, owner = ""): void {
  const k = normalizeApiKey(key);
  if (!k) return;
  if (owner) managedKey = { value: k, owner };
  if (owner && isManualApiOverride()) return;
  keyInForce = { value: k, owner: owner || (keyInForce?.owner ?? "") };
  if (owner) writeStorage(KEY_OWNER, owner);
  saveKeyInForce(k);
}

export function setManagedApiKey(key: string, owner: string): void {
  const k = normalizeApiKey(key);
  if (!k || !owner) {
    clearManagedApiKey(owner);
    return;
  }
  managedKey = { value: k, owner };
  if (!isManualApiOverride()) rememberApiKey(k, owner);
}

export function clearManagedApiKey(owner = ""): void {
  if (owner && managedKey && managedKey.owner !== owner) return;
  managedKey = null;
  if (isManualApiOverride()) return;
  if (!keyInForce || (owner && keyInForce.owner !== owner)) return;
  keyInForce = null;
  removeStorage(KEY_OWNER);
  saveKeyInForce("");
}

export function getManagedPlatformBaseUrl(owner = ""): string {
  return readStorage(MANAGED_BASE + "_owner") === owner ? (readStorage(MANAGED_BASE) ?? "") : "";
}

export function setManagedPlatformBaseUrl(url: string, owner: string): void {
  const u = (url ?? "").trim().replace(/\/+$/, "");
  if (!u || !owner) {
    clearManagedPlatformBaseUrl(owner);
    return;
  }
  writeStorage(MANAGED_BASE, u);
  writeStorage(MANAGED_BASE + "_owner", owner);
  if (!isManualApiOverride()) {
    writeStorage(BASE_IN_USE, u);
    writeStorage(BASE_IN_USE + "_owner", owner);
  }
}

export function clearManagedPlatformBaseUrl(owner = ""): void {
  const held = readStorage(MANAGED_BASE + "_owner") ?? "";
  if (owner && readStorage(MANAGED_BASE) && held !== owner) return;
  removeStorage(MANAGED_BASE);
  removeStorage(MANAGED_BASE + "_owner");
  if (isManualApiOverride()) return;
  if (owner && (readStorage(BASE_IN_USE + "_owner") ?? "") !== owner) return;
  removeStorage(BASE_IN_USE);
  removeStorage(BASE_IN_USE + "_owner");
}

/** Every membership API-key answer: its key and base address become the owner's managed ones. */
export function applyMembershipApiKey(
  summary: { apiKey: string; apiPlatformBaseUrl: string },
  snap: { envKey: string; userId: string },
): void {
  if (!(snap.userId ?? "").trim()) return;
  const owner = apiKeyOwnerId(snap.envKey, snap.userId);
  if (summary.apiKey) setManagedApiKey(summary.apiKey, owner);
  else clearManagedApiKey(owner);
  if (summary.apiPlatformBaseUrl) setManagedPlatformBaseUrl(summary.apiPlatformBaseUrl, owner);
  else clearManagedPlatformBaseUrl(owner);
}

// Entries older versions kept in browser storage: read once to be moved, then deleted.
const OLD_KEY_IN_FORCE = ["halvon_test_api_key", "halvon_api_key"];
const OLD_MANAGED = "halvon_test_managed_api_key";
let legacyApiKeyFound = false;
let keysLoaded: Promise<void> | null = null;

/** Whether the oldest key entry ("halvon_api_key") held a key at start. */
export const hadLegacyApiKey = (): boolean => legacyApiKeyFound;

async function readKeysAtStart(): Promise<void> {
  legacyApiKeyFound = !!readStorage("halvon_api_key")?.trim();
  let key = "";
  try {
    const got = await invokeCommand("get_api_key_for_env", { envKey: currentEnvKey() });
    key = typeof got === "string" ? got.trim() : "";
  } catch {
    key = "";
  }
  const owner = readStorage(KEY_OWNER) ?? "";
  if (key) keyInForce = { value: key, owner };
  else {
    const old = OLD_KEY_IN_FORCE.map((k) => readStorage(k)?.trim() ?? "").find(Boolean);
    if (old) {
      keyInForce = { value: normalizeApiKey(old), owner };
      saveKeyInForce(keyInForce.value);
    }
  }
  const oldManaged = normalizeApiKey(readStorage(OLD_MANAGED));
  const oldManagedOwner = readStorage(OLD_MANAGED + "_owner") ?? "";
  if (oldManaged && !managedKey) managedKey = { value: oldManaged, owner: oldManagedOwner };
  for (const k of [...OLD_KEY_IN_FORCE, OLD_MANAGED, OLD_MANAGED + "_owner"]) removeStorage(k);
}

/** The model keys of an earlier run (keyring first, then old browser entries), read once per page. */
export function loadApiKeys(): Promise<void> {
  keysLoaded ??= readKeysAtStart();
  return keysLoaded;
}

export function resetCredentialsForTests(): void {
  tokens.clear();
  managedKey = null;
  keyInForce = null;
  keysLoaded = null;
  legacyApiKeyFound = false;
}
