// Credential shapes in free text: name=value pairs (quoted values and chosen passwords with blanks
// in them too), Authorization and Cookie headers, cookie lists, bearer tokens, passwords in URLs,
// PEM private keys, JSON web tokens and bare API keys. The page's logger, the engine's
// redaction and the native log hide the same shapes, each with its own marker; this one table is
// copied into all three so that they never drift apart.
//
// The patterns are written in the syntax JavaScript and RE2 share (no back-references, no
// look-around), so the native side runs them in linear time on any text. JavaScript backtracks, so
// each pattern is also written so that no text makes it rescan a long stretch from many places
// (repeated parts that cannot overlap, runs that stop where the next match could start, bounded
// prefixes). Every pattern is matched without regard to case. tests/fixtures/credential-shapes.json
// holds the spellings each writer must hide and the near-spellings it must keep.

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

// Names that are a credential wherever they end a name, so they are found inside longer ones too:
// after "_" ("GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY") and in camel case ("githubToken",
// "userPassword"). A name must still be followed by its separator, so words that merely hold one
// ("tokenizer", "max_tokens", "passwordless", "secretary") are no names; "key" alone ("monkey",
// "sortKey") is none either, only the kinds of key below.
const NAMES_ANYWHERE = [
  `(?:api|access|secret|private)${SEP}key`,
  "token",
  "secret",
  "password",
  "passwd",
  "passphrase",
  "credentials?",
].join("|");
// Short names that are parts of ordinary words ("author", "OLDPWD"): whole words, or after "_"
// ("DB_PWD").
const WORD_NAMES = ["pwd", "auth", "bearer"].join("|");
const NAME = String.raw`((?:${NAMES_ANYWHERE})|(?:\b|_)(?:${WORD_NAMES}))`;

// Names whose values people choose and may write with blanks, ";" or "&" in them.
const CHOSEN_NAME = String.raw`(password|passwd|passphrase|secret|(?:\b|_)pwd)`;

// A name's separator: quotes (also escaped ones, as in JSON inside a JSON string), blanks, ":" or "=".
const ASSIGN = String.raw`\\?["']?[${BLANK}]*[:=][${BLANK}]*\\?["']?`;
// The same up to the value's opening quote.
const ASSIGN_BEFORE_QUOTE = String.raw`(\\?["']?[${BLANK}]*[:=][${BLANK}]*)`;

// Where a value ends:
// - a quoted value ("password": "correct horse", password='a b', \"token\":\"x\") runs to its
//   closing quote, escaped characters included;
// - an unquoted value of a chosen secret (password, passwd, passphrase, pwd, secret) is its first
//   word, with any ";", "&", "," or quote after its first character, and also the rest of the line
//   (or of the quoted text it stands in) when no later word there holds "=" or ":"
//   ("DB_PASSWORD=correct horse battery staple" hides all four words; in "password=a b host=db"
//   only "a" goes);
// - any other unquoted value ends at a blank, a quote, ",", ";", "&" or "}" (tokens and keys hold
//   none of these; in a URL's query "&" starts the next pair).
const CHOSEN_FIRST_WORD = String.raw`[^${BLANK}"'\\][^${BLANK}"\\]*`;
const LATER_WORD = String.raw`[\t ]+[^${BLANK}"\\=:]+`;
const LINE_END = String.raw`([\t ]*(?:\r\n|\r|\n|\\?"|$))`;

export const CREDENTIAL_SHAPES: readonly CredentialShape[] = [
  {
    // The scheme's length is bounded, so a backtracking matcher does not rescan long runs of
    // letters and "-" from every letter.
    name: "password in a URL",
    pattern: String.raw`\b([a-z][a-z0-9+.-]{0,31}://)[^${BLANK}/@:]+:[^${BLANK}/@]+@`,
    replacement: "$1$M@",
    valueGroup: 0,
  },
  {
    // The body between the two lines, also with its line breaks escaped; without an end line, up to
    // the next "--" or the end of the text.
    name: "PEM private key",
    pattern: String.raw`(-----BEGIN[ A-Z0-9]*PRIVATE KEY-----)((?:[^-]|-[^-])*)(-----END[ A-Z0-9]*PRIVATE KEY-----)?`,
    replacement: "$1$M$3",
    valueGroup: 2,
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
    // Only a list of name=value pairs: "cookies: 3 stored" says nothing secret.
    name: "cookie list",
    pattern: String.raw`\b(cookies)(${ASSIGN})([^${BLANK}=;,"'\\]+=[^\r\n"'\\]*)`,
    replacement: "$1$2$M",
    valueGroup: 3,
  },
  {
    name: "bearer token",
    pattern: String.raw`\b(bearer[${BLANK}]+)[A-Za-z0-9._~+/=-]{6,}`,
    replacement: "$1$M",
    valueGroup: 0,
  },
  {
    name: "credential in double quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}"((?:[^"\\\r\n]|\\[^\r\n])+)"`,
    replacement: `$1$2"$M"`,
    valueGroup: 3,
  },
  {
    name: "credential in single quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}'((?:[^'\\\r\n]|\\[^\r\n])+)'`,
    replacement: `$1$2'$M'`,
    valueGroup: 3,
  },
  {
    name: "credential in escaped double quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}\\"([^"\\\r\n]+)\\"`,
    replacement: String.raw`$1$2\"$M\"`,
    valueGroup: 3,
  },
  {
    name: "chosen secret with blanks",
    pattern: String.raw`${CHOSEN_NAME}${ASSIGN_BEFORE_QUOTE}(${CHOSEN_FIRST_WORD})(?:(?:${LATER_WORD})+${LINE_END})?`,
    replacement: "$1$2$M$4",
    valueGroup: 3,
  },
  {
    // An empty value ("apiKey=" followed by a quote, a separator or blanks) hides the next field instead.
    name: "name=value pair with a credential name",
    pattern: String.raw`${NAME}(\\?["'])?([${BLANK}]*[:=](?:[${BLANK}]|\\?["',;|])*)([^${BLANK}"',;&}\\]+)`,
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
    // Shorter words starting with "sk-" ("sk-learn") are no keys; "sk_live_" and "rk_test_" start
    // payment service keys.
    name: "API key",
    pattern: String.raw`\b(?:sk-[A-Za-z0-9][A-Za-z0-9_-]{15,}|[rs]k_(?:live|test)_[A-Za-z0-9]{10,})`,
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
