// Redaction of credentials from text the engine logs or emits. Two layers: the exact values of
// the keys the engine holds (a model API that echoes the key back in an error message must not
// put it into a log), and recognisable credential shapes in free text (name=value pairs,
// Authorization headers, bearer tokens, passwords in URLs).

export const REDACTED = "[REDACTED]";

// Held values shorter than this are not searched for: they would match ordinary words.
const MIN_SECRET_LENGTH = 6;

const CREDENTIAL_NAMES =
  "api[_-]?key|apikey|x-api-key|access[_-]?token|refresh[_-]?token|auth[_-]?token|id[_-]?token|session[_-]?token|" +
  "token|secret|client[_-]?secret|password|passwd|pwd|passphrase|private[_-]?key|privatekey|credentials?|auth|bearer";

const AUTHORIZATION = /\b(proxy-)?(authorization)(["']?\s*[:=]\s*["']?)(?:(bearer|basic|token|digest)\s+)?[^\s"',;]+/gi;
const BEARER = /\b(bearer)\s+[A-Za-z0-9._~+/=-]{6,}/gi;
const NAMED_VALUE = new RegExp(
  `(["']?)\\b(${CREDENTIAL_NAMES})\\1(\\s*[:=]\\s*)(["']?)(?!\\[REDACTED\\])[^\\s"',;&}]+`,
  "gi",
);
const URL_CREDENTIALS = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/@:]+:[^\s/@]+@/gi;

/** Text with credential shapes replaced; the names stay so the reader knows what was there. */
export function redactPatterns(text: string): string {
  return text
    .replace(URL_CREDENTIALS, `$1${REDACTED}@`)
    .replace(
      AUTHORIZATION,
      (_m, proxy = "", name, sep, scheme) => `${proxy}${name}${sep}${scheme ? `${scheme} ` : ""}${REDACTED}`,
    )
    .replace(BEARER, `$1 ${REDACTED}`)
    .replace(NAMED_VALUE, `$1$2$1$3$4${REDACTED}`);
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
