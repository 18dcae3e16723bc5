// Guards for data that comes from outside (the model, the page, files on disk) before it is
// serialised: text must be well-formed UTF-16 so every line we write is JSON that a strict
// reader accepts, and nesting is bounded so that no recursive serialiser or reader on either
// side of the pipe runs out of stack. Every check here is iterative.

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** The text with every unpaired UTF-16 surrogate replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\ufffd");
}

// JSON.stringify writes a lone surrogate as a "\udXXX" escape (a paired one stays raw), which
// strict readers reject. An escape counts only when preceded by an even number of backslashes.
const ESCAPED_SURROGATE = /(?<!\\)((?:\\\\)*)\\u[dD][89a-fA-F][0-9a-fA-F]{2}/g;

/** A serialised JSON text with escaped lone surrogates replaced by an escaped U+FFFD. */
export function wellFormedJson(json: string): string {
  if (!/\\u[dD][89a-fA-F]/.test(json)) return json;
  return json.replace(ESCAPED_SURROGATE, "$1\\ufffd");
}

/**
 * The deepest nesting of objects and arrays in a JSON text, counted without parsing it (so a
 * text nested 100,000 levels costs one linear scan). Brackets inside strings do not count.
 */
export function jsonTextDepth(text: string): number {
  let depth = 0;
  let max = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      depth++;
      if (depth > max) max = depth;
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return max;
}

/** Whether a value nests objects and arrays deeper than `limit` levels. */
export function nestedDeeperThan(value: unknown, limit: number): boolean {
  const stack: { v: unknown; d: number }[] = [{ v: value, d: 0 }];
  let seen = 0;
  while (stack.length) {
    const { v, d } = stack.pop()!;
    if (v === null || typeof v !== "object") continue;
    if (d + 1 > limit) return true;
    // A value read from JSON cannot have cycles; one built in memory might, so stop somewhere.
    if (++seen > 1_000_000) return true;
    for (const child of Array.isArray(v) ? v : Object.values(v as Record<string, unknown>)) {
      if (child !== null && typeof child === "object") stack.push({ v: child, d: d + 1 });
    }
  }
  return false;
}

/** Deepest nesting the engine accepts in tool arguments and in stored or restored records. */
export const MAX_JSON_DEPTH = 64;
