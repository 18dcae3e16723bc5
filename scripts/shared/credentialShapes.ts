// Credential shapes in free text: name=value pairs, Authorization headers, bearer tokens and
// passwords in URLs. The page's logger and the engine's redaction hide the same shapes, each with
// its own marker; this one module is copied into both so that the two never drift apart.

const CREDENTIAL_NAMES =
  "api[_-]?key|apikey|x-api-key|access[_-]?token|refresh[_-]?token|auth[_-]?token|id[_-]?token|session[_-]?token|" +
  "token|secret|client[_-]?secret|password|passwd|pwd|passphrase|private[_-]?key|privatekey|credentials?|auth|bearer";

const AUTHORIZATION = /\b(proxy-)?(authorization)(["']?\s*[:=]\s*["']?)(?:(bearer|basic|token|digest)\s+)?[^\s"',;]+/gi;
const BEARER = /\b(bearer)\s+[A-Za-z0-9._~+/=-]{6,}/gi;
const URL_CREDENTIALS = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/@:]+:[^\s/@]+@/gi;

// A name=value pair whose value is already the marker is left alone, so redacting twice changes nothing.
const namedValueByMarker = new Map<string, RegExp>();
function namedValue(marker: string): RegExp {
  let pattern = namedValueByMarker.get(marker);
  if (!pattern) {
    const escaped = marker.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    pattern = new RegExp(`(["']?)\\b(${CREDENTIAL_NAMES})\\1(\\s*[:=]\\s*)(["']?)(?!${escaped})[^\\s"',;&}]+`, "gi");
    namedValueByMarker.set(marker, pattern);
  }
  return pattern;
}

/** Text with credential shapes replaced by the marker; the names stay so the reader knows what was there. */
export function redactCredentialShapes(text: string, marker: string): string {
  return text
    .replace(URL_CREDENTIALS, `$1${marker}@`)
    .replace(
      AUTHORIZATION,
      (_m, proxy = "", name, sep, scheme) => `${proxy}${name}${sep}${scheme ? `${scheme} ` : ""}${marker}`,
    )
    .replace(BEARER, `$1 ${marker}`)
    .replace(namedValue(marker), `$1$2$1$3$4${marker}`);
}
