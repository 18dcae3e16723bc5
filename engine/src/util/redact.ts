// Redaction of credentials from text the engine logs or emits. Two layers: the exact values of
// the keys the engine holds (a model API that echoes the key back in an error message must not
// put it into a log), and recognisable credential shapes in free text (name=value pairs,
// Authorization headers, bearer tokens, passwords in URLs).

import { boundLogText, redactCredentialShapes } from "./generated/credentialShapes";

export const REDACTED = "[REDACTED]";

// Held values shorter than this are not searched for: they would match ordinary words.
const MIN_SECRET_LENGTH = 6;

/** Text with credential shapes replaced; the names stay so the reader knows what was there. */
export function redactPatterns(text: string): string {
  return redactCredentialShapes(text, REDACTED);
}

/** Text with every occurrence of a held secret replaced. */
export function redactSecrets(text: string, secrets: readonly string[]): string {
  let out = text;
  for (const s of secrets) {
    if (s.length >= MIN_SECRET_LENGTH && out.includes(s)) out = out.split(s).join(REDACTED);
  }
  return out;
}

/** Both layers, for texts that go to a log. */
export function redactLogText(text: string, secrets: readonly string[]): string {
  return redactPatterns(redactSecrets(text, secrets));
}

/**
 * Both layers for a text of a log record, of which the log keeps 2000 characters: held secrets
 * go from all of it, the shapes are searched in the part the log can keep, and the rest is cut.
 */
export function redactLogRecordText(text: string, secrets: readonly string[]): string {
  return redactPatterns(boundLogText(redactSecrets(text, secrets)));
}
