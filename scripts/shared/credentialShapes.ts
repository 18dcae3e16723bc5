// Credential shapes in free text: name=value pairs, Authorization and Cookie headers, bearer tokens,
// passwords in URLs, JSON web tokens and bare model API keys. The page's logger, the engine's
// redaction and the native log hide the same shapes, each with its own marker; this one table is
// copied into all three so that they never drift apart.
//
// The patterns are written in the syntax JavaScript and RE2 share (no back-references, no
// look-around), so the native side runs them in linear time on any text. Every pattern is matched
// without regard to case.

export interface CredentialShape {
  /** What the shape is, for readers of the generated copies. */
  readonly name: string;
  readonly pattern: string;
  /** What a match becomes: `$1`..`$9` are its groups (empty when unmatched), `$M` the marker. */
  readonly replacement: string;
  /** A match whose group of this number already starts with the marker stays, so redacting twice changes nothing; 0 for none. */
  readonly valueGroup: number;
}

// White space spelt out rather than `\s`, which means more in JavaScript than in RE2.
const BLANK = String.raw`\t\n\v\f\r `;
// A separator inside a name, also percent-encoded ("api%5Fkey").
const SEP = String.raw`(?:[_-]|%5f|%2d)?`;

const CREDENTIAL_NAMES = [
  `api${SEP}key`,
  "apikey",
  "x-api-key",
  `access${SEP}token`,
  `refresh${SEP}token`,
  `auth${SEP}token`,
  `id${SEP}token`,
  `session${SEP}token`,
  "token",
  "secret",
  `client${SEP}secret`,
  "password",
  "passwd",
  "pwd",
  "passphrase",
  `private${SEP}key`,
  "privatekey",
  "credentials?",
  "auth",
  "bearer",
].join("|");

// A name's separator: quotes (also escaped ones, as in JSON inside a JSON string), blanks, ":" or "=".
const ASSIGN = String.raw`\\?["']?[${BLANK}]*[:=][${BLANK}]*\\?["']?`;

export const CREDENTIAL_SHAPES: readonly CredentialShape[] = [
  {
    name: "password in a URL",
    pattern: String.raw`\b([a-z][a-z0-9+.-]*://)[^${BLANK}/@:]+:[^${BLANK}/@]+@`,
    replacement: "$1$M@",
    valueGroup: 0,
  },
  {
    name: "Authorization header",
    pattern: String.raw`\b((?:proxy-)?authorization)(${ASSIGN})((?:bearer|basic|token|digest)[${BLANK}]+)?[^${BLANK}"',;\\]+`,
    replacement: "$1$2$3$M",
    valueGroup: 0,
  },
  {
    // A cookie header's value holds blanks and ";" between its pairs: it is hidden to the end of the line.
    name: "Cookie header",
    pattern: String.raw`\b((?:set-)?cookie)(${ASSIGN})[^\r\n"'\\]+`,
    replacement: "$1$2$M",
    valueGroup: 0,
  },
  {
    name: "bearer token",
    pattern: String.raw`\b(bearer[${BLANK}]+)[A-Za-z0-9._~+/=-]{6,}`,
    replacement: "$1$M",
    valueGroup: 0,
  },
  {
    // An empty value ("apiKey=" followed by a quote, a separator or blanks) hides the next field instead.
    name: "name=value pair with a credential name",
    pattern: String.raw`\b(${CREDENTIAL_NAMES})(\\?["'])?([${BLANK}]*[:=](?:[${BLANK}]|\\?["',;|])*)([^${BLANK}"',;&}\\]+)`,
    replacement: "$1$2$3$M",
    valueGroup: 4,
  },
  {
    name: "JSON web token",
    pattern: String.raw`\beyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*`,
    replacement: "$M",
    valueGroup: 0,
  },
  {
    // Shorter words starting with "sk-" ("sk-learn") are no keys.
    name: "model API key",
    pattern: String.raw`\bsk-[A-Za-z0-9][A-Za-z0-9_-]{15,}`,
    replacement: "$M",
    valueGroup: 0,
  },
];

const compiled = CREDENTIAL_SHAPES.map((shape) => ({ shape, re: new RegExp(shape.pattern, "gi") }));

function startsWithMarker(value: string | undefined, marker: string): boolean {
  return value !== undefined && value.slice(0, marker.length).toLowerCase() === marker.toLowerCase();
}

/** Text with credential shapes replaced by the marker; the names stay so the reader knows what was there. */
export function redactCredentialShapes(text: string, marker: string): string {
  let out = text;
  for (const { shape, re } of compiled) {
    out = out.replace(re, (match: string, ...rest: unknown[]) => {
      const groups = rest as (string | undefined)[];
      if (shape.valueGroup > 0 && startsWithMarker(groups[shape.valueGroup - 1], marker)) return match;
      return shape.replacement.replace(/\$(\d|M)/g, (_t, which: string) =>
        which === "M" ? marker : (groups[Number(which) - 1] ?? ""),
      );
    });
  }
  return out;
}
