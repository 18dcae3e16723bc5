// The model endpoint the cloud hands the signed-in user (base URL, key, model name), fetched once
// per account and pushed to the engine. Signed out, the engine gets no key at all.
import { appLogger } from "../app/logger";
import { authorizedCloudRequest, getAuthSidecarSnapshot } from "./auth";
import { apiKeyOwnerId, getManagedModel, setManagedModel, type ManagedModel } from "./credentials";
import { trimmedText as str } from "../app/json";

const log = appLogger.child({ component: "auth" });

export async function ensureManagedModel(): Promise<ManagedModel | null> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token || !snap.userId) return null;
  const owner = apiKeyOwnerId(snap.envKey, snap.userId);
  const held = getManagedModel(owner);
  if (held) return held;
  try {
    const data = (await authorizedCloudRequest("/api/meterly/model/endpoint")) as Record<string, unknown>;
    const value = { baseUrl: str(data.base_url), apiKey: str(data.api_key), model: str(data.model) };
    if (!value.baseUrl || !/^https?:\/\//i.test(value.baseUrl)) return null;
    setManagedModel(value, owner);
    return value;
  } catch (error) {
    log.warn("auth.managed_model.failed", "The cloud did not hand out a model endpoint", {
      data: { error: error instanceof Error ? error.message : String(error) },
    });
    return null;
  }
}
