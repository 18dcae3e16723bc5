// Small readers for request params: the host forwards what the page sent with only its
// JSON types checked, so every value is checked again here before use.

export type Params = Record<string, unknown>;

declare const DECLARED: unique symbol;

/**
 * A request's params as they arrive: the keys its method declares (`P`, generated from the
 * schema), each value unknown until a reader below has looked at it, because another process sent
 * it. `P` itself rides along as a property that is never set, so that readers see the declared
 * type of each key and the params of one method do not pass for another's. A reader takes only a
 * key whose declared type fits what it returns, so a key renamed or retyped in the schema fails to
 * compile where a handler reads it.
 */
export type Unchecked<P> = {
  readonly [K in keyof NoInfer<P> as string extends K ? never : K]?: unknown;
} & { readonly [DECLARED]?: P };

/**
 * The declared keys of `P` whose type and `V` fit one another: either may be the narrower one
 * ("code" | "cowork" read as text, string[] read as a list), but they may not be apart. A plain
 * record declares no key.
 */
export type KeyFor<P, V> = string extends keyof P
  ? never
  : { [K in keyof P]-?: [V] extends [P[K]] ? K : [NonNullable<P[K]>] extends [V] ? K : never }[keyof P] & string;

export function str<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, string>>): string | null {
  const v = (params as Params)[key];
  return typeof v === "string" ? v : null;
}

export function nonEmptyStr<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, string>>): string | null {
  const v = str(params, key);
  return v !== null && v.trim() !== "" ? v : null;
}

export function bool<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, boolean>>): boolean | null {
  const v = (params as Params)[key];
  return typeof v === "boolean" ? v : null;
}

export function num<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, number>>): number | null {
  const v = (params as Params)[key];
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

export function list<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, unknown[]>>): unknown[] | null {
  const v = (params as Params)[key];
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
