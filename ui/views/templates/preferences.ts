// What the user keeps about the template space in browser storage: extra template folders they
// listed (kept and shown, never scanned), the plan tier they picked, and which templates have a
// version newer than the one they last used.
import { readJson, readStorage, removeStorage, writeStorage } from "../../platform/storage";
import type { SeenEntry } from "./library";

export const ADDITIONAL_ROOTS_KEY = "halvon_template_additional_roots_v1";
const LEGACY_ADDITIONAL_ROOTS_KEY = "halvon_workflow_additional_roots_v1";
export const TIER_KEY = "halvon_user_tier_v1";

export type Tier = "free" | "team" | "enterprise";
export const TIERS: Tier[] = ["free", "team", "enterprise"];

/** Anything but a known tier reads as "free". */
export function parseTier(value: unknown): Tier {
  return value === "team" || value === "enterprise" ? value : "free";
}

export function readTier(): Tier {
  return parseTier(readStorage(TIER_KEY));
}

export function writeTier(tier: Tier): void {
  writeStorage(TIER_KEY, parseTier(tier));
}

/**
 * The roots of a stored value: trimmed, non-empty texts, trailing separators dropped (a bare "/"
 * stays), duplicates removed in order. Anything that is not {roots: [...]} holds none.
 */
export function cleanRoots(value: unknown): string[] | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const roots = (value as { roots?: unknown }).roots;
  if (!Array.isArray(roots)) return null;
  return normaliseRoots(roots);
}

export function normaliseRoots(list: unknown[]): string[] {
  const out: string[] = [];
  for (const r of list) {
    if (typeof r !== "string") continue;
    let t = r.trim();
    while (t.length > 1 && /[\\/]$/.test(t) && !/^[A-Za-z]:[\\/]$/.test(t)) t = t.slice(0, -1);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

/** The stored extra roots; the older key answers while the current one is absent or unreadable. */
export function readAdditionalRoots(): string[] {
  return cleanRoots(readJson(ADDITIONAL_ROOTS_KEY)) ?? cleanRoots(readJson(LEGACY_ADDITIONAL_ROOTS_KEY)) ?? [];
}

/** Writes the roots under the current key and drops the older one; answers what was stored. */
export function writeAdditionalRoots(roots: unknown[]): string[] {
  const clean = normaliseRoots(roots);
  writeStorage(ADDITIONAL_ROOTS_KEY, JSON.stringify({ roots: clean }));
  removeStorage(LEGACY_ADDITIONAL_ROOTS_KEY);
  return clean;
}

/**
 * The version a template has beyond what the user last used, or null. A template never used has
 * nothing to compare with, so it shows no badge until its first use.
 */
export function newerVersion(t: { id: string; version?: number }, seen: SeenEntry[]): number | null {
  if (typeof t.version !== "number" || !Number.isFinite(t.version)) return null;
  const entry = seen.find((e) => e.id === t.id);
  if (!entry) return null;
  return t.version > entry.seenVersion ? t.version : null;
}
