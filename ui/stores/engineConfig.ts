// What the page knows of the engine's model set-up, from the engine's "config" answer.
import { create } from "zustand";
import { invokeCommand } from "../transport/invoke";

/**
 * The endpoint the engine answers with, and where its address and model came from
 * ("environment" for HALVON_BASE_URL and HALVON_MODEL, "settings", "selection" or "none").
 */
export interface EngineEndpoint {
  baseUrl: string;
  model: string;
  baseUrlSource: string;
  modelSource: string;
}

/** null until the engine has answered; the first screen says nothing before that. */
export interface EngineConfigState {
  modelConfigured: boolean | null;
  endpoint: EngineEndpoint | null;
  setFromConfig(answer: unknown): void;
  /**
   * Asks the engine again. Called after the page hands it an endpoint (the user's own provider,
   * the cloud's model), so the set-up notice follows the model actually in force.
   */
  refresh(): Promise<void>;
}

/**
 * A model is configured when the engine says so, or (engines that do not say) when it reports
 * both a model and a base address.
 */
export function modelConfiguredFrom(answer: unknown): boolean | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.modelConfigured === "boolean") return a.modelConfigured;
  const filled = (v: unknown) => typeof v === "string" && v.trim() !== "";
  return filled(a.model) && filled(a.baseUrl);
}

/** The endpoint a "config" answer reports, or null when it names none. */
export function endpointFrom(answer: unknown): EngineEndpoint | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  if (typeof a.baseUrl !== "string" && typeof a.model !== "string") return null;
  return {
    baseUrl: text(a.baseUrl),
    model: text(a.model),
    baseUrlSource: text(a.baseUrlSource) || "none",
    modelSource: text(a.modelSource) || "none",
  };
}

export const useEngineConfigStore = create<EngineConfigState>((set, get) => ({
  modelConfigured: null,
  endpoint: null,
  setFromConfig: (answer) => {
    const v = modelConfiguredFrom(answer);
    if (v !== null) set({ modelConfigured: v });
    const endpoint = endpointFrom(answer);
    if (endpoint) set({ endpoint });
  },
  refresh: async () => {
    const answer = await invokeCommand("get_config", {}).catch(() => undefined);
    get().setFromConfig(answer);
  },
}));
