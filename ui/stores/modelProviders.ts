// The user's own OpenAI-compatible model providers: rows with a name, base address and model in
// browser storage, each row's key in the system keyring (never in browser storage), and the row
// the engine talks to. A row chosen here wins over the endpoint the cloud hands out.
import { create } from "zustand";
import { appLogger, createTraceId } from "../platform/logger";
import { readJson, readStorage, removeStorage, writeStorage } from "../platform/storage";
import { invokeCommand } from "../transport/invoke";
import { useEngineConfigStore } from "./engineConfig";
import { text as str } from "../platform/json";

const log = appLogger.child({ component: "settings" });

export const ROWS_KEY = "halvon_test_model_provider_rows";
export const ACTIVE_KEY = "halvon_test_model_provider_active";

export type TestStatus = "idle" | "testing" | "success" | "error";
export interface ProviderRow {
  id: string;
  name: string;
  baseUrl: string;
  model: string;
  testStatus: TestStatus;
  testMessage: string;
}

/** The keyring slot of a row's key: an account of its own beside the environments' keys. */
export const keyringSlot = (id: string) => "model-provider-" + id;

/** Trims, drops trailing slashes; answers "" for anything that is not an absolute http(s) address. */
export function normalizeBaseUrl(v: string): string {
  const t = (v ?? "").trim().replace(/\/+$/, "");
  if (!t) return "";
  try {
    const u = new URL(t);
    if (u.protocol !== "http:" && u.protocol !== "https:") return "";
    if (u.username || u.password) return "";
    return t;
  } catch {
    return "";
  }
}

/**
 * Reads stored rows with their defaults. Keys that an older version or a hand edit left inside a
 * row are handed back separately, so the caller moves them to the keyring and rewrites the rows.
 */
export function parseStoredRows(raw: unknown, now = Date.now()): { rows: ProviderRow[]; keys: Map<string, string> } {
  const keys = new Map<string, string>();
  const rows: ProviderRow[] = [];
  const seen = new Set<string>();
  if (!Array.isArray(raw)) return { rows, keys };
  raw.forEach((item, i) => {
    if (!item || typeof item !== "object" || Array.isArray(item)) return;
    const r = item as Record<string, unknown>;
    let id = str(r.id)
      .trim()
      .replace(/[^A-Za-z0-9_-]/g, "");
    if (!id || seen.has(id)) id = `custom-${now + i}`;
    seen.add(id);
    const status = r.testStatus === "success" || r.testStatus === "error" ? r.testStatus : "idle";
    rows.push({
      id,
      name: str(r.name),
      baseUrl: str(r.baseUrl),
      model: str(r.model),
      testStatus: status,
      testMessage: status === "idle" ? "" : str(r.testMessage),
    });
    const key = str(r.apiKey).trim();
    if (key) keys.set(id, key);
  });
  return { rows, keys };
}

/** What goes to browser storage: never a key. */
export function storableRows(rows: ProviderRow[]): string {
  return JSON.stringify(
    rows.map(({ id, name, baseUrl, model, testStatus, testMessage }) => ({
      id,
      name,
      baseUrl,
      model,
      testStatus: testStatus === "testing" ? "idle" : testStatus,
      testMessage: testStatus === "testing" ? "" : testMessage,
    })),
  );
}

export type KeyFormError = "empty" | "prefix" | "length" | "charset";
/** The form of a managed key: "sk-", then 20 to 128 letters, digits, "_" or "-". */
export function apiKeyFormError(key: string): KeyFormError | null {
  const k = (key ?? "").trim();
  if (!k) return "empty";
  if (!k.startsWith("sk-")) return "prefix";
  const body = k.slice(3);
  if (body.length < 20 || body.length > 128) return "length";
  if (!/^[A-Za-z0-9_-]+$/.test(body)) return "charset";
  return null;
}

export function maskKey(key: string): string {
  if (!key) return "";
  return key.length <= 10 ? "••••••••" : key.slice(0, 6) + "••••••••" + key.slice(-4);
}

const keys = new Map<string, string>();
let keysLoaded: Promise<void> | null = null;

async function keyringWrite(id: string, key: string): Promise<boolean> {
  try {
    await invokeCommand("save_api_key_for_env", { envKey: keyringSlot(id), key });
    return true;
  } catch (error) {
    log.warn("settings.provider_key.save_failed", "The keyring did not take the provider key", {
      data: { id, error: error instanceof Error ? error.message : String(error) },
    });
    return false;
  }
}

async function keyringRead(id: string): Promise<string> {
  try {
    const got = await invokeCommand("get_api_key_for_env", { envKey: keyringSlot(id) });
    return typeof got === "string" ? got.trim() : "";
  } catch {
    return "";
  }
}

export interface ModelProvidersState {
  rows: ProviderRow[];
  activeId: string | null;
  /** Rows whose key the keyring did not take: the key lives only in this page run. */
  unsavedKeys: Record<string, true>;
  hasKey: Record<string, boolean>;
  load(): void;
  addRow(): string;
  updateRow(id: string, patch: Partial<Omit<ProviderRow, "id">>): void;
  setKey(id: string, key: string): Promise<boolean>;
  removeRow(id: string): Promise<boolean>;
  choose(id: string | null): Promise<void>;
}

export const useModelProviders = create<ModelProvidersState>()((set, get) => {
  const persist = (rows: ProviderRow[]) => {
    writeStorage(ROWS_KEY, storableRows(rows));
  };
  return {
    rows: [],
    activeId: null,
    unsavedKeys: {},
    hasKey: {},
    load: () => {
      const { rows, keys: found } = parseStoredRows(readJson(ROWS_KEY));
      const active = readStorage(ACTIVE_KEY);
      set({ rows, activeId: active && rows.some((r) => r.id === active) ? active : null });
      // A key found in a stored row leaves browser storage now, before anything else reads it.
      if (found.size) {
        persist(rows);
        for (const [id, key] of found) {
          keys.set(id, key);
          set({ hasKey: { ...get().hasKey, [id]: true } });
          void keyringWrite(id, key).then((ok) => {
            if (!ok) set({ unsavedKeys: { ...get().unsavedKeys, [id]: true } });
          });
        }
        log.info("settings.provider_key.moved", "Provider keys moved from browser storage to the keyring", {
          data: { count: found.size },
        });
      }
      keysLoaded = Promise.all(
        rows
          .filter((r) => !keys.has(r.id))
          .map(async (r) => {
            const k = await keyringRead(r.id);
            if (k) keys.set(r.id, k);
            set({ hasKey: { ...get().hasKey, [r.id]: !!(k || keys.get(r.id)) } });
          }),
      ).then(() => undefined);
    },
    addRow: () => {
      const id = `custom-${Date.now()}`;
      const rows = [
        ...get().rows,
        { id, name: "", baseUrl: "", model: "", testStatus: "idle" as const, testMessage: "" },
      ];
      set({ rows });
      persist(rows);
      return id;
    },
    updateRow: (id, patch) => {
      const rows = get().rows.map((r) => (r.id === id ? { ...r, ...patch } : r));
      set({ rows });
      persist(rows);
    },
    setKey: async (id, key) => {
      const k = key.trim();
      if (k) keys.set(id, k);
      else keys.delete(id);
      set({ hasKey: { ...get().hasKey, [id]: !!k } });
      const ok = await keyringWrite(id, k);
      const unsaved = { ...get().unsavedKeys };
      if (ok) delete unsaved[id];
      else unsaved[id] = true;
      set({ unsavedKeys: unsaved });
      return ok;
    },
    removeRow: async (id) => {
      if (get().activeId === id) return false;
      const rows = get().rows.filter((r) => r.id !== id);
      set({ rows });
      persist(rows);
      keys.delete(id);
      await keyringWrite(id, "");
      return true;
    },
    choose: async (id) => {
      if (id) writeStorage(ACTIVE_KEY, id);
      else removeStorage(ACTIVE_KEY);
      set({ activeId: id });
      if (id && (await applyActiveProvider())) await useEngineConfigStore.getState().refresh();
    },
  };
});

/** The key of a row: memory first, then the keyring. */
export async function providerKey(id: string): Promise<string> {
  if (keysLoaded) await keysLoaded;
  const held = keys.get(id);
  if (held) return held;
  const k = await keyringRead(id);
  if (k) keys.set(id, k);
  return k;
}

/** The chosen row when it can be used: an http(s) address and a model. */
export function activeProvider(): ProviderRow | null {
  const s = useModelProviders.getState();
  const row = s.rows.find((r) => r.id === s.activeId);
  return row && normalizeBaseUrl(row.baseUrl) && row.model.trim() ? row : null;
}

const setConfig = (key: string, value: unknown, managed = false) =>
  invokeCommand("set_config", { key, value, traceId: createTraceId(), ...(managed ? { managed: true } : {}) });

/**
 * Points the engine at the chosen row: address, key, then the model as the user's own choice (so
 * neither a stored model nor the cloud's wins over it). Answers false when no row is chosen.
 */
export async function applyActiveProvider(): Promise<boolean> {
  const row = activeProvider();
  if (!row) return false;
  const key = await providerKey(row.id);
  await setConfig("baseUrl", normalizeBaseUrl(row.baseUrl), true);
  await setConfig("apiKey", key);
  await invokeCommand("switch_model", { model: row.model.trim(), managed: true });
  await setConfig("model", row.model.trim(), true);
  log.info("settings.provider.applied", "The chosen model provider was handed to the engine", {
    data: { id: row.id, baseUrl: normalizeBaseUrl(row.baseUrl), model: row.model.trim(), hasKey: !!key },
  });
  return true;
}

export function resetModelProvidersForTests(): void {
  keys.clear();
  keysLoaded = null;
  useModelProviders.setState({ rows: [], activeId: null, unsavedKeys: {}, hasKey: {} });
}

/** Whether the user's own provider is in use (the page then works without a cloud sign-in). */
export function useLocalProviderActive(): boolean {
  return useModelProviders((s) => {
    const row = s.rows.find((r) => r.id === s.activeId);
    return !!row && !!normalizeBaseUrl(row.baseUrl) && !!row.model.trim();
  });
}

/** Stops using the chosen row; the caller pushes the account state again afterwards. */
export async function releaseActiveProvider(): Promise<void> {
  await useModelProviders.getState().choose(null);
  await setConfig("model", "", true).catch(() => undefined);
  await setConfig("apiKey", "").catch(() => undefined);
}
