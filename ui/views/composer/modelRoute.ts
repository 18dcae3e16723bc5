import { switchModel } from "../../bridge/commands";
import { setEngineConfig } from "../../bridge/engineSync";
import { modelRowBaseUrl, type ModelRow } from "../../stores/models";

/**
 * Makes the engine use a model row: its base address (managed), the model switch, the model key.
 * The route has no base address until sign-in fills it; the engine then keeps its own endpoint
 * and model (from HALVON_BASE_URL and HALVON_MODEL), which a built-in model name must not replace.
 */
export async function applyModelRow(row: ModelRow): Promise<void> {
  let base: string | null = null;
  try {
    base = modelRowBaseUrl(row);
  } catch {
    base = null;
  }
  // Without a base address the route is not usable yet: the engine keeps its own endpoint and model.
  if (!base) return;
  await setEngineConfig("baseUrl", base, undefined, true);
  await switchModel(row.modelId, true);
  await setEngineConfig("model", row.modelId, undefined, true);
}
