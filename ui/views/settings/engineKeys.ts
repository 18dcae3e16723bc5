// What the settings screen sends to the engine: each setting's engine key(s) and value, the
// snapshot the auto-save compares, and the log-level sets.
import type { LogLevel } from "../../transport/generated/events";

export type PermissionLevel = "ask" | "auto-safe" | "bypass";
export type { LogLevel };

export const LOG_LEVELS: LogLevel[] = ["audit", "error", "warn", "info", "debug"];
export const PERMISSION_KEY = "halvon_test_permission_level";

export function normalizePermissionLevel(v: unknown): PermissionLevel {
  return v === "auto-safe" || v === "bypass" ? v : "ask";
}

/** The engine keys of a permission level: auto-safe asks, but runs the safe tools unasked. */
export function permissionKeys(level: PermissionLevel): { permissionMode: string; autoSafeTools: string } {
  if (level === "bypass") return { permissionMode: "bypass", autoSafeTools: "false" };
  return { permissionMode: "ask", autoSafeTools: level === "auto-safe" ? "true" : "false" };
}

/** The levels a chosen level records: itself and every more important one. */
export function levelsFor(level: LogLevel): LogLevel[] {
  const i = LOG_LEVELS.indexOf(level);
  return LOG_LEVELS.slice(0, i < 0 ? 4 : i + 1);
}

/** A stored list read back as the highest level it holds; an empty list is the default set. */
export function levelFromList(list: unknown): LogLevel {
  const items = (Array.isArray(list) ? list : typeof list === "string" ? list.split(",") : [])
    .map((x) => (typeof x === "string" ? x.trim().toLowerCase() : ""))
    .filter(Boolean);
  if (!items.length) return "info";
  for (const l of ["debug", "info", "warn", "error"] as LogLevel[]) if (items.includes(l)) return l;
  return "audit";
}

export interface SettingsForm {
  theme: string;
  language: string;
  showThinking: boolean;
  permissionLevel: PermissionLevel;
  developerMode: boolean;
  logLevel: LogLevel;
  soul: string;
  cuaProvider: string;
  cuaMode: string;
  cuaAutoMinimize: boolean;
  saasCUADisplayId: string | null;
}

export const SOUL_KEY = "__soul";
export const SOUL_MAX = 500;
export const DEFAULT_SOUL = "严谨的办公/代码助手";

export const clipSoul = (text: string) => text.trim().slice(0, SOUL_MAX);

/**
 * The values the engine should hold, in the order they are sent. The personality travels under
 * an internal key and goes to the engine with its own command, never as a setting.
 */
export function buildSnapshot(form: SettingsForm, cuaProfile: string): [string, string][] {
  const perm = permissionKeys(form.permissionLevel);
  return [
    ["logToFile", "true"],
    ["logLevels", levelsFor(form.logLevel).join(",")],
    ["theme", form.theme],
    ["showThinking", form.showThinking ? "true" : "false"],
    ["language", form.language],
    ["cuaMode", form.cuaMode],
    ["cuaProfile", cuaProfile],
    ["cuaProvider", form.cuaProvider],
    ["saasCUADisplayId", form.saasCUADisplayId ?? ""],
    [SOUL_KEY, clipSoul(form.soul)],
    ["permissionMode", perm.permissionMode],
    ["autoSafeTools", perm.autoSafeTools],
  ];
}

/** The keys whose values differ from the last snapshot sent, in snapshot order. */
export function changedKeys(last: [string, string][] | null, next: [string, string][]): [string, string][] {
  const before = new Map(last ?? []);
  return next.filter(([k, v]) => before.get(k) !== v);
}

/** Setting names that look secret: developer seeding never writes them to browser storage. */
export function isSecretLikeKey(key: string): boolean {
  return /token|api[-_]?key|apikey|secret|passw(or)?d|credential/i.test(key);
}
