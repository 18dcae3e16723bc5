// The page's secrets: sign-in tokens per environment, the Google access token and the managed
// model key. They live in the system keyring (through the native commands) and in memory, never
// in browser storage; entries that older versions left there are moved once and deleted.
import { AUTH_FLAVOR } from "../app/buildSettings";
import { normalizeEnvKey, resolveEnvKey } from "../app/environments";
import { readStorage, removeStorage } from "../app/storage";
import { invokeCommand } from "../bridge/invoke";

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

// The model endpoint the cloud hands a signed-in user, held per owner ("env:userId") so that a
// key fetched for one account is never used for another, and only in memory.
export interface ManagedModel {
  baseUrl: string;
  apiKey: string;
  model: string;
}
let managed: { owner: string; value: ManagedModel } | null = null;

export function apiKeyOwnerId(envKey: string, userId: string): string {
  const e = (envKey ?? "").trim();
  const u = (userId ?? "").trim();
  return e && u ? `${e}:${u}` : "";
}
export function setManagedModel(value: ManagedModel | null, owner: string): void {
  managed = value && owner ? { owner, value } : null;
}
export function getManagedModel(owner: string): ManagedModel | null {
  return managed && owner && managed.owner === owner ? managed.value : null;
}
export function clearManagedModel(): void {
  managed = null;
}

export function resetCredentialsForTests(): void {
  tokens.clear();
  managed = null;
}
