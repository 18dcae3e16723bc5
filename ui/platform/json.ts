// The one reader for values of unknown shape: engine events, shell answers, cloud responses and
// stored JSON. Each reader answers a value of its type and never throws.

export type JsonObject = Record<string, unknown>;

/** A plain object (not null, not an array). */
export function isObject(v: unknown): v is JsonObject {
  return !!v && typeof v === "object" && !Array.isArray(v);
}

/** The value as a plain object, else an empty one. */
export function asObject(v: unknown): JsonObject {
  return isObject(v) ? v : {};
}

/** The value as a plain object, else null. */
export function objectOrNull(v: unknown): JsonObject | null {
  return isObject(v) ? v : null;
}

/** Text as it is, else "". */
export function text(v: unknown): string {
  return typeof v === "string" ? v : "";
}

/** Text trimmed, else "". */
export function trimmedText(v: unknown): string {
  return typeof v === "string" ? v.trim() : "";
}

/** Text trimmed or a number written out, else "" (services send ids and amounts either way). */
export function textOrNumber(v: unknown): string {
  return typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "";
}

/** A finite number, else the fallback. */
export function finiteNumber<F extends number | null | undefined>(v: unknown, fallback: F): number | F {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

/** A finite number or numeric text, else the fallback. */
export function numberLike<F extends number | null>(v: unknown, fallback: F): number | F {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}
