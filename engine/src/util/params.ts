// Small readers for request params: the host forwards what the page sent with only its
// JSON types checked, so every value is checked again here before use.

export type Params = Record<string, unknown>;

export function str(params: Params, key: string): string | null {
  const v = params[key];
  return typeof v === "string" ? v : null;
}

export function nonEmptyStr(params: Params, key: string): string | null {
  const v = str(params, key);
  return v !== null && v.trim() !== "" ? v : null;
}

export function bool(params: Params, key: string): boolean | null {
  const v = params[key];
  return typeof v === "boolean" ? v : null;
}

export function num(params: Params, key: string): number | null {
  const v = params[key];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function list(params: Params, key: string): unknown[] | null {
  const v = params[key];
  return Array.isArray(v) ? v : null;
}

export function obj(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}
