// Feature flags: build setting first, then (test builds only) stored overrides, then the default.
import { useEffect, useState } from "react";
import { APP_ENV, featureOverride } from "../platform/buildSettings";
import { readJson } from "../platform/storage";

export const FEATURE_FLAGS: Record<string, { default: boolean }> = {
  "composer.toolDisplayV2": { default: true },
  "composer.contextMeter": { default: true },
  "template.space": { default: true },
  "template.composerEntry": { default: true },
  "template.creationBar": { default: true },
  "template.extractFromConversation": { default: true },
  "template.marketplace": { default: true },
  "template.publish": { default: true },
  "cua.saas": { default: false },
  "attachment.parseOnSend": { default: true },
};

export function parseFlagValue(v: unknown): boolean | undefined {
  if (typeof v === "boolean") return v;
  if (v === 1) return true;
  if (v === 0) return false;
  if (typeof v !== "string") return undefined;
  const s = v.trim().toLowerCase();
  if (["1", "true", "yes", "on", "enabled"].includes(s)) return true;
  if (["0", "false", "no", "off", "disabled"].includes(s)) return false;
  return undefined;
}

export function isFeatureEnabled(key: string, context: { buildMode?: string } = {}): boolean {
  const fromBuild = parseFlagValue(featureOverride(key));
  if (fromBuild !== undefined) return fromBuild;
  if ((context.buildMode ?? APP_ENV) !== "prod") {
    const stored = readJson<Record<string, unknown>>("halvon-feature-flags");
    if (stored && typeof stored === "object" && key in FEATURE_FLAGS) {
      const v = parseFlagValue(stored[key]);
      if (v !== undefined) return v;
    }
  }
  return FEATURE_FLAGS[key]?.default ?? false;
}

export function useFeatureFlag(key: string): boolean {
  const [on, setOn] = useState(() => isFeatureEnabled(key));
  useEffect(() => {
    const reread = () => setOn(isFeatureEnabled(key));
    const onStorage = (e: StorageEvent) => {
      if (e.key === "halvon-feature-flags") reread();
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener("halvon-feature-flags-changed", reread);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("halvon-feature-flags-changed", reread);
    };
  }, [key]);
  return on;
}

export const BUILD_CUA_PROFILE: "dual" | "local" = isFeatureEnabled("cua.saas") ? "dual" : "local";
export function normalizeCuaProvider(profile: string, value: unknown): "saas" | "local" {
  return profile === "dual" && typeof value === "string" && value.trim().toLowerCase() === "saas" ? "saas" : "local";
}
