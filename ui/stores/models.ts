// Model routing: which model a mode's "fast" or "expert" choice means.
import { readStorage, writeStorage } from "../platform/storage";
import type { Mode } from "./types";
import { lookupText } from "../platform/i18n";

export interface ModelRow {
  id: string;
  label: string;
  providerId: string;
  modelId: string;
}
export interface ModelProvider {
  id: string;
  type: string;
  name: string;
  baseUrl: string;
  authType: string;
  readonly: boolean;
  enabled: boolean;
}
export interface ModelModeConfig {
  version: number;
  revision: number;
  scope: string;
  companyId: string;
  providers: ModelProvider[];
  modules: { id: string; name: string; description: string; rows: ModelRow[] }[];
}

export const DEFAULT_MODEL_ID = "halvon-fleetwing";

function rows(module: string): ModelRow[] {
  return [
    { id: module + "-fast", label: "快速", providerId: "halvon-default", modelId: "halvon-fleetwing" },
    { id: module + "-expert", label: "专家", providerId: "halvon-default", modelId: "halvon-brain" },
  ];
}

export function defaultModelModeConfig(): ModelModeConfig {
  return {
    version: 2,
    revision: 0,
    scope: "personal",
    companyId: "",
    providers: [
      {
        id: "halvon-default",
        type: "openai_compatible",
        name: "Halvon API",
        baseUrl: "",
        authType: "meterly_managed",
        readonly: true,
        enabled: true,
      },
    ],
    modules: [
      { id: "chat", name: "Chat", description: "对话", rows: rows("chat") },
      { id: "work", name: "Work", description: "办公", rows: rows("work") },
      { id: "code", name: "Code", description: "编程", rows: rows("code") },
    ],
  };
}

let config = defaultModelModeConfig();
export function getModelModeConfig(): ModelModeConfig {
  return config;
}
export function setModelModeConfig(next: ModelModeConfig): void {
  config = next;
  try {
    window.dispatchEvent(new Event("halvon-model-mode-config-changed"));
  } catch {
    /* ignored */
  }
}

export function validateModelConfig(c: ModelModeConfig): void {
  if (!c.providers.length) throw new Error("Model config must include at least one provider");
  for (const id of ["chat", "work", "code"]) {
    const module = c.modules.find((m) => m.id === id);
    if (!module) throw new Error("Model config missing module: " + id);
    if (!module.rows.length) throw new Error("Model config module " + id + " must include at least one row");
    for (const row of module.rows) {
      const name = row.id || row.label;
      const provider = c.providers.find((p) => p.id === row.providerId);
      if (!provider) throw new Error("Model config row " + name + " references missing provider: " + row.providerId);
      if (!row.modelId.trim()) throw new Error("Model config row " + name + " is missing modelId");
      if (!provider.baseUrl.trim()) throw new Error("Model config provider " + provider.id + " is missing baseUrl");
    }
  }
}

/**
 * Gives the model routes the base address of the membership's API-key answer. A missing address
 * throws and leaves the routes as they were.
 */
export function applyModelPlatformBase(apiPlatformBaseUrl: string): void {
  const base = (apiPlatformBaseUrl ?? "").trim();
  if (!base) throw new Error("Meterly api-key ensure missing api_platform_base_url");
  const next = defaultModelModeConfig();
  next.providers = next.providers.map((p) => ({ ...p, baseUrl: base }));
  validateModelConfig(next);
  setModelModeConfig(next);
}

/** The route of a model: the mode's row holding it, else any row holding it. */
export function modelRowFor(mode: Mode, modelId: string): ModelRow | null {
  return (
    modelRowsForMode(mode).find((r) => r.modelId === modelId) ??
    config.modules.flatMap((m) => m.rows).find((r) => r.modelId === modelId) ??
    null
  );
}

const MODULE_OF: Record<Mode, string | null> = { chat: "chat", cowork: "work", code: "code", cua: null };
export function modelRowsForMode(mode: Mode): ModelRow[] {
  const id = MODULE_OF[mode];
  return id ? (config.modules.find((m) => m.id === id)?.rows ?? []) : [];
}

export function normalizeModelId(text: unknown): string {
  const s = typeof text === "string" ? text.trim() : "";
  return s || DEFAULT_MODEL_ID;
}

export function getSelectedModel(): string {
  return normalizeModelId(readStorage("halvon_test_selected_model") ?? readStorage("halvon_selected_model"));
}
export function setSelectedModel(id: string): void {
  writeStorage("halvon_test_selected_model", id);
  writeStorage("halvon_selected_model", id);
  try {
    window.dispatchEvent(new Event("halvon-model-changed"));
  } catch {
    /* ignored */
  }
}

export function displayModelLabel(row: ModelRow, language: string): string {
  const l = row.label.trim();
  if (row.modelId === "halvon-brain" && (l === "" || l === "专家" || l === "Expert"))
    return lookupText(language, "model.expert");
  if (row.modelId === "halvon-fleetwing" && (l === "" || l === "快速" || l === "Fast"))
    return lookupText(language, "model.fast");
  return row.label;
}

/**
 * True when some route of the model has a base address. The built-in routes get theirs with a
 * cloud sign-in; until then their model names mean nothing to the endpoint the engine was started
 * with (HALVON_BASE_URL and HALVON_MODEL), and pushing one would replace the model the user chose.
 */
export function modelHasRoute(modelId: string): boolean {
  return config.modules.some((m) =>
    m.rows.some((r) => r.modelId === modelId && !!config.providers.find((p) => p.id === r.providerId)?.baseUrl.trim()),
  );
}

export function modelRowBaseUrl(row: ModelRow): string {
  const p = config.providers.find((x) => x.id === row.providerId);
  if (!p) throw new Error("Model config provider not found: " + row.providerId);
  let base = p.baseUrl.trim();
  if (!base) throw new Error("Model config provider " + p.id + " is missing baseUrl");
  base = base.replace(/\/+$/, "");
  return /\/v1$/i.test(base) ? base : base + "/v1";
}
