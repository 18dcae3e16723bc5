// Credential shapes in free text: name=value pairs (quoted values and chosen passwords with blanks
// in them too), Authorization and Cookie headers, cookie lists, bearer tokens, passwords in URLs,
// signed-URL signatures, command-line passwords, .netrc lines, XML elements and YAML block
// scalars, private keys (PEM, PGP, PuTTY), JSON web tokens and provider tokens standing alone.
// The page's logger, the engine's redaction and the native log hide the same shapes, each with
// its own marker; this one table is copied into all three so that they never drift apart.
//
// Provider token prefixes and private-key block labels are not kept by hand: they are the facts
// of a maintained secret-scanning rule set (@secretlint/secretlint-rule-preset-recommend), which
// scripts/gen-credential-shapes.mjs reads out of the package and writes into SCANNER_FACTS below;
// TOKEN_PREFIXES adds the few the rule set lacks.
//
// The patterns are RE2 syntax (no back-references, no look-around) and every writer runs them
// with an RE2 engine: the native log with RE2 itself, the page and the engine with re2js, its
// JavaScript port. Time is linear in the text whatever it holds. Every pattern is matched without
// regard to case, except where `(?-i:` says otherwise. tests/fixtures/credential-shapes.json holds
// the spellings each writer must hide and the near-spellings it must keep.

import { RE2JS } from "re2js";

export interface CredentialShape {
  /** What the shape is, for readers of the generated copies. */
  readonly name: string;
  readonly pattern: string;
  /** What a match becomes: `$1`..`$9` are its groups (empty when unmatched), `$M` the marker. */
  readonly replacement: string;
  /** A match whose group of this number already starts with the marker stays, so redacting twice changes nothing; 0 for none. */
  readonly valueGroup: number;
  /**
   * Lower-case texts one of which every match holds (compared with the text lower-cased): a text
   * holding none of them is not searched for this shape.
   */
  readonly triggers: readonly string[];
}

/** A provider's token: a fixed prefix, then a run of the body's characters. */
export interface TokenPrefix {
  readonly prefix: string;
  /** The body's characters, as an RE2 character class. */
  readonly body: string;
  /** The fewest body characters a token of this prefix has. */
  readonly min: number;
}

// <scanner-facts> Written by scripts/gen-credential-shapes.mjs from @secretlint/secretlint-rule-preset-recommend 13.0.7; do not edit by hand.
const SCANNER_FACTS: {
  readonly tokenPrefixes: readonly TokenPrefix[];
  readonly privateKeyLabelEndings: readonly string[];
} = {
  tokenPrefixes: [
    { prefix: "AKIA", body: "[A-Z0-9]", min: 16 },
    { prefix: "AGPA", body: "[A-Z0-9]", min: 16 },
    { prefix: "AIDA", body: "[A-Z0-9]", min: 16 },
    { prefix: "AROA", body: "[A-Z0-9]", min: 16 },
    { prefix: "AIPA", body: "[A-Z0-9]", min: 16 },
    { prefix: "ANPA", body: "[A-Z0-9]", min: 16 },
    { prefix: "ANVA", body: "[A-Z0-9]", min: 16 },
    { prefix: "ASIA", body: "[A-Z0-9]", min: 16 },
    { prefix: "npm_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "xoxb-", body: "", min: 0 },
    { prefix: "xoxp-", body: "", min: 0 },
    { prefix: "xapp-", body: "", min: 0 },
    { prefix: "xoxa-", body: "", min: 0 },
    { prefix: "xoxo-", body: "", min: 0 },
    { prefix: "xoxr-", body: "", min: 0 },
    { prefix: "gsk_", body: "[a-zA-Z0-9]", min: 52 },
    { prefix: "hf_", body: "[a-zA-Z]", min: 34 },
    { prefix: "lin_api_", body: "[a-zA-Z0-9_]", min: 32 },
    { prefix: "ntn_", body: "[0-9]", min: 11 },
    { prefix: "SG.", body: "", min: 0 },
    { prefix: "shppa_", body: "[a-zA-Z0-9]", min: 32 },
    { prefix: "shpca_", body: "[a-zA-Z0-9]", min: 32 },
    { prefix: "shpat_", body: "[a-zA-Z0-9]", min: 32 },
    { prefix: "shpss_", body: "[a-zA-Z0-9]", min: 32 },
    { prefix: "sk_live_", body: "[a-zA-Z0-9]", min: 24 },
    { prefix: "sk_test_", body: "[a-zA-Z0-9]", min: 24 },
    { prefix: "rk_live_", body: "[a-zA-Z0-9]", min: 24 },
    { prefix: "rk_test_", body: "[a-zA-Z0-9]", min: 24 },
    { prefix: "ghp_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "gho_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "ghu_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "ghs_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "ghr_", body: "[A-Za-z0-9_]", min: 36 },
    { prefix: "github_pat_", body: "[A-Za-z0-9_]", min: 82 },
    { prefix: "glpat-", body: "[A-Za-z0-9_-]", min: 20 },
    { prefix: "glc_", body: "[A-Za-z0-9+/]", min: 32 },
    { prefix: "glsa_", body: "[A-Za-z0-9]", min: 32 },
    { prefix: "ops_", body: "", min: 0 },
    { prefix: "hvs.", body: "[A-Za-z0-9_-]", min: 90 },
    { prefix: "hvb.", body: "[A-Za-z0-9_-]", min: 138 },
    { prefix: "hvr.", body: "[A-Za-z0-9_-]", min: 90 },
    { prefix: "vcp_", body: "[A-Za-z0-9]", min: 20 },
    { prefix: "vci_", body: "[A-Za-z0-9]", min: 20 },
    { prefix: "vca_", body: "[A-Za-z0-9]", min: 20 },
    { prefix: "vcr_", body: "[A-Za-z0-9]", min: 20 },
    { prefix: "vck_", body: "[A-Za-z0-9]", min: 20 },
    { prefix: "dapi", body: "[A-Fa-f0-9]", min: 32 },
    { prefix: "dckr_pat_", body: "[a-zA-Z0-9_-]", min: 27 },
    { prefix: "figd_", body: "[A-Za-z0-9_-]", min: 40 },
    { prefix: "cfk_", body: "[A-Za-z0-9]", min: 40 },
    { prefix: "cfut_", body: "[A-Za-z0-9]", min: 40 },
    { prefix: "cfat_", body: "[A-Za-z0-9]", min: 40 },
    { prefix: "tskey-", body: "", min: 0 },
  ],
  privateKeyLabelEndings: ["", " BLOCK"],
};
// </scanner-facts>

// Prefixes of tokens the rule set above does not know, written the same way.
const TOKEN_PREFIXES: readonly TokenPrefix[] = [
  // Google API keys.
  { prefix: "AIza", body: "[A-Za-z0-9_-]", min: 30 },
  // Webhook signing secrets of payment and messaging services.
  { prefix: "whsec_", body: "[A-Za-z0-9+/=]", min: 16 },
];

// A token is found from its provider's length of body on, kept between TOKEN_MIN_BODY and
// TOKEN_MAX_MIN_BODY characters (a token cut short in a log is still found): a shorter run after
// a prefix ("hf_hub_cache", "SG.foo") is a word, a longer one is hidden whole. A prefix whose body
// is not one run of characters (Slack's "xoxb-" tokens hold "-" between their parts) takes
// GENERIC_TOKEN_BODY.
const TOKEN_MIN_BODY = 16;
const TOKEN_MAX_MIN_BODY = 20;
const GENERIC_TOKEN_BODY = "[A-Za-z0-9_.+/=-]";

function escapeLiteral(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&");
}

// Every known prefix once (the first spelling of a prefix wins), longer prefixes first so that
// "sk-ant-api0" is tried before any shorter one it starts with.
const ALL_PREFIXES = [...SCANNER_FACTS.tokenPrefixes, ...TOKEN_PREFIXES]
  .filter((p, at, all) => all.findIndex((q) => q.prefix === p.prefix) === at)
  .sort((a, b) => b.prefix.length - a.prefix.length);
const PROVIDER_TOKEN = ALL_PREFIXES.map((p) => {
  const body = p.min >= TOKEN_MIN_BODY ? p.body : GENERIC_TOKEN_BODY;
  const min = Math.min(Math.max(p.min, TOKEN_MIN_BODY), TOKEN_MAX_MIN_BODY);
  return `${escapeLiteral(p.prefix)}${body}{${min},}`;
}).join("|");

// "PRIVATE KEY" and the labels that may follow it ("PRIVATE KEY BLOCK" of PGP).
const KEY_LABEL = `PRIVATE KEY(?:${SCANNER_FACTS.privateKeyLabelEndings.map(escapeLiteral).join("|")})`;

// White space spelt out rather than `\s`, whose meaning differs between engines.
const BLANK = String.raw`\t\n\v\f\r `;
// A separator inside a name, also percent-encoded ("api%5Fkey").
const SEP = String.raw`(?:[_-]|%5f|%2d)?`;

// Names that are a credential wherever they end a name, so they are found inside longer ones too:
// after "_" ("GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY") and in camel case ("githubToken",
// "userPassword"). A name must still be followed by its separator, so words that merely hold one
// ("tokenizer", "max_tokens", "passwordless", "secretary") are no names; "key" alone ("monkey",
// "sortKey") is none either, only the kinds of key below.
const KEY_KINDS = [
  "api",
  "access",
  "secret",
  "private",
  "account",
  "app",
  "encryption",
  "subscription",
  `shared${SEP}access`,
  "master",
  "signing",
];
const NAMES_ANYWHERE = [
  `(?:${KEY_KINDS.join("|")})${SEP}key`,
  // A kubeconfig's "client-key-data".
  `client${SEP}key${SEP}data`,
  `secret${SEP}key${SEP}base`,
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

// A name's separator: quotes (also escaped ones, as in JSON inside a JSON string), blanks, ":" or
// "=" ("%3D" and "%3A" too, in a percent-encoded query inside a URL).
const ASSIGN_MARK = String.raw`(?:[:=]|%3d|%3a)`;
const ASSIGN = String.raw`\\?["']?[${BLANK}]*${ASSIGN_MARK}[${BLANK}]*\\?["']?`;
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
const CHOSEN_FIRST_WORD = String.raw`[^${BLANK}"'\\|>][^${BLANK}"\\]*`;
const LATER_WORD = String.raw`[\t ]+[^${BLANK}"\\=:]+`;
const LINE_END = String.raw`([\t ]*(?:\r\n|\r|\n|\\?"|$))`;
// A line break, also escaped (JSON text inside a log text).
const BREAK = String.raw`(?:\r?\n|\\r\\n|\\n)`;
// A command-line value: the next word, unless it is the next option.
const ARGUMENT = String.raw`[^${BLANK}"'\\-][^${BLANK}"'\\]*`;

// A name that is a kind of key holds "key" right after its kind's last letter or a separator
// ("_", "-", or the last character of "%5f" and "%2d"): "apikey", "client-key-data". Plain "key" would
// send every text about keys ("API key from the environment") through the name shapes, whose
// patterns take tens of milliseconds to compile the first time.
const KEY_TRIGGERS = [
  ...new Set([...KEY_KINDS, "client"].map((kind) => kind.slice(-1)).concat(["_", "-", "f", "d"])),
].map((before) => `${before}key`);

// The texts every match of a name shape holds.
const NAME_TRIGGERS = ["token", "secret", "pass", "pwd", "credential", "auth", "bearer", ...KEY_TRIGGERS];

export const CREDENTIAL_SHAPES: readonly CredentialShape[] = [
  {
    // The scheme's length is bounded so that a long run of letters is never a scheme. The user may
    // be empty ("https://:pw@host"); the password may hold "/", but a port ("host:8080/@scope") is
    // no password.
    name: "password in a URL",
    pattern: String.raw`\b([a-z][a-z0-9+.-]{0,31}://)[^${BLANK}/@:]*:(?:[^${BLANK}/@]*[^${BLANK}/@0-9][^${BLANK}/@]*(?:/[^${BLANK}@]*)?|[0-9]+)@`,
    replacement: "$1$M@",
    valueGroup: 0,
    triggers: ["://"],
  },
  {
    // A token standing as the whole user part ("https://ghp_…@github.com").
    name: "token as a URL's user",
    pattern: String.raw`\b([a-z][a-z0-9+.-]{0,31}://)[A-Za-z0-9_-]{20,}@`,
    replacement: "$1$M@",
    valueGroup: 0,
    triggers: ["://"],
  },
  {
    // The body between the two lines, also with its line breaks escaped; without an end line, up to
    // the next "--" or the end of the text.
    name: "private key block",
    pattern: String.raw`(-----BEGIN[ A-Z0-9]*${KEY_LABEL}-----)((?:[^-]|-[^-])*)(-----END[ A-Z0-9]*${KEY_LABEL}-----)?`,
    replacement: "$1$M$3",
    valueGroup: 2,
    triggers: ["private key"],
  },
  {
    // The lines of a PuTTY key file's private part, up to its "Private-MAC:" line when there is one.
    name: "PuTTY private key",
    pattern: String.raw`(private-lines:[\t ]*[0-9]+)(?:(?:${BREAK}[A-Za-z0-9+/=]+)+?(${BREAK}private-(?:mac|hash):)|(?:${BREAK}[A-Za-z0-9+/=]+)+)`,
    replacement: "$1 $M$2",
    valueGroup: 0,
    triggers: ["private-lines"],
  },
  {
    name: "Authorization header",
    pattern: String.raw`\b((?:proxy-)?authorization)(${ASSIGN})((?:bearer|basic|token|digest)[${BLANK}]+)?[^${BLANK}"',;\\]+`,
    replacement: "$1$2$3$M",
    valueGroup: 0,
    triggers: ["authorization"],
  },
  {
    // A cookie header's value holds blanks and ";" between its pairs: it is hidden to the end of the line.
    name: "Cookie header",
    pattern: String.raw`\b((?:set-)?cookie)(${ASSIGN})[^\r\n"'\\]+`,
    replacement: "$1$2$M",
    valueGroup: 0,
    triggers: ["cookie"],
  },
  {
    // Only a list of name=value pairs: "cookies: 3 stored" says nothing secret.
    name: "cookie list",
    pattern: String.raw`\b(cookies)(${ASSIGN})([^${BLANK}=;,"'\\]+=[^\r\n"'\\]*)`,
    replacement: "$1$2$M",
    valueGroup: 3,
    triggers: ["cookies"],
  },
  {
    // "token_type: bearer" names the kind of token and is no credential: a bearer token has six
    // characters or more after the word and its blanks on the same line, and is no name (it is
    // not followed by ":", as "expires_in" is in "token_type: bearer expires_in: 3600").
    name: "bearer token",
    pattern: String.raw`\b(bearer[\t ]+)[A-Za-z0-9._~+/=-]{6,}([^A-Za-z0-9._~+/=:-]|$)`,
    replacement: "$1$M$2",
    valueGroup: 0,
    triggers: ["bearer"],
  },
  {
    // A signed URL's signature ("sig=", "X-Amz-Signature=", "Signature=" of a signed request).
    name: "signature",
    pattern: String.raw`\b((?:x-amz-|x-goog-)?signature|sig)(=)([A-Za-z0-9%+/_.=-]{16,})`,
    replacement: "$1$2$M",
    valueGroup: 3,
    triggers: ["sig"],
  },
  {
    // `<password>…</password>` and the like in XML (build tool settings, service descriptions).
    name: "credential in an XML element",
    pattern: String.raw`(<[a-z0-9_.:-]*(?:password|passwd|passphrase|secret|token|(?:api|access|private|secret)${SEP}key)(?:[${BLANK}][^<>]*)?>)([^<]+)`,
    replacement: "$1$M",
    valueGroup: 2,
    triggers: ["pass", "secret", "token", ...KEY_TRIGGERS],
  },
  {
    // A YAML block scalar ("password: |" and the indented lines below it): all of it goes.
    name: "credential in a YAML block",
    pattern: String.raw`${NAME}([\t ]*:[\t ]*)[|>][+-]?[0-9]?[+-]?[\t ]*(?:${BREAK}[\t ]+[^\r\n\\]*)+`,
    replacement: "$1$2$M",
    valueGroup: 0,
    triggers: NAME_TRIGGERS,
  },
  {
    name: "credential in double quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}"((?:[^"\\\r\n]|\\[^\r\n])+)"`,
    replacement: `$1$2"$M"`,
    valueGroup: 3,
    triggers: NAME_TRIGGERS,
  },
  {
    name: "credential in single quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}'((?:[^'\\\r\n]|\\[^\r\n])+)'`,
    replacement: `$1$2'$M'`,
    valueGroup: 3,
    triggers: NAME_TRIGGERS,
  },
  {
    name: "credential in escaped double quotes",
    pattern: String.raw`${NAME}${ASSIGN_BEFORE_QUOTE}\\"([^"\\\r\n]+)\\"`,
    replacement: String.raw`$1$2\"$M\"`,
    valueGroup: 3,
    triggers: NAME_TRIGGERS,
  },
  {
    name: "chosen secret with blanks",
    pattern: String.raw`${CHOSEN_NAME}${ASSIGN_BEFORE_QUOTE}(${CHOSEN_FIRST_WORD})(?:(?:${LATER_WORD})+${LINE_END})?`,
    replacement: "$1$2$M$4",
    valueGroup: 3,
    triggers: ["pass", "secret", "pwd"],
  },
  {
    // An empty value ("apiKey=" followed by a quote, a separator or blanks) hides the next field instead.
    name: "name=value pair with a credential name",
    pattern: String.raw`${NAME}(\\?["'])?([${BLANK}]*${ASSIGN_MARK}(?:[${BLANK}]|\\?["',;|])*)([^${BLANK}"',;&}\\]+)`,
    replacement: "$1$2$3$M",
    valueGroup: 4,
    triggers: NAME_TRIGGERS,
  },
  {
    // "--password VALUE", "--api-key VALUE", "--token VALUE": an option whose value is the next word.
    name: "credential option and its value",
    pattern: String.raw`(--[a-z0-9-]*(?:password|passwd|passphrase|api-?key|token|secret)[\t ]+)(${ARGUMENT})`,
    replacement: "$1$M",
    valueGroup: 2,
    triggers: ["--"],
  },
  {
    // "sshpass -p VALUE" and the MySQL tools' "-pVALUE".
    name: "password option of sshpass and mysql",
    pattern: String.raw`(\bsshpass[\t ]+-p[\t ]*|\bmysql(?:dump|admin|import|show|check)?[\t ](?:[^\r\n\t ]*[\t ]+)*?(?-i:-p))([^${BLANK}"'\\]+)`,
    replacement: "$1$M",
    valueGroup: 2,
    triggers: ["sshpass", "mysql"],
  },
  {
    // curl's "-u user:pass" and "--user user:pass": the part after the colon.
    name: "curl user and password",
    pattern: String.raw`(\bcurl[\t ](?:[^\r\n\t ]*[\t ]+)*?(?:-u|--user|--proxy-user)[\t =]*[^${BLANK}:"'\\]*:)([^${BLANK}"'\\]+)`,
    replacement: "$1$M",
    valueGroup: 2,
    triggers: ["curl"],
  },
  {
    // A .netrc entry: "machine host login bob password VALUE", also across lines.
    name: ".netrc password",
    pattern: String.raw`\b(login[${BLANK}]+[^${BLANK}]+[${BLANK}]+password[\t ]+)([^${BLANK}"'\\]+)`,
    replacement: "$1$M",
    valueGroup: 2,
    triggers: ["login"],
  },
  {
    name: "JSON web token",
    pattern: String.raw`\beyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*`,
    replacement: "$M",
    valueGroup: 0,
    triggers: ["eyj"],
  },
  {
    // Shorter words starting with "sk-" ("sk-learn") are no keys; "sk_live_" and "rk_test_" start
    // payment service keys.
    name: "API key",
    pattern: String.raw`\b(?:sk-[A-Za-z0-9][A-Za-z0-9_-]{15,}|[rs]k_(?:live|test)_[A-Za-z0-9]{10,})`,
    replacement: "$M",
    valueGroup: 0,
    triggers: ["sk-", "sk_", "rk_"],
  },
  {
    // A provider's token standing alone, whatever name it goes by; the prefixes are case-sensitive.
    name: "provider token",
    pattern: String.raw`\b(?-i:${PROVIDER_TOKEN})`,
    replacement: "$M",
    valueGroup: 0,
    triggers: ALL_PREFIXES.map((p) => p.prefix.toLowerCase()),
  },
];

// Unicode case folding takes the Kelvin sign for "k" and the long s for "s": a text holding either
// is searched for every shape.
const FOLDED_LETTERS = ["\u212a", "\u017f"];

// How much of a log text boundLogText keeps: the log's 2000 characters (4000 UTF-16 units at
// most) with room for any shape that starts among them.
export const LOG_TEXT_SEARCHED = 8192;

// Each shape's pattern is compiled the first time a text may hold it: most never meet one in a
// run, and a compiled pattern is kept (tens of KiB each, over a megabyte for them all) for as long
// as the page or the engine runs.
const compiled: (RE2JS | undefined)[] = [];

function patternOf(index: number): RE2JS {
  return (compiled[index] ??= RE2JS.compile(CREDENTIAL_SHAPES[index].pattern, RE2JS.CASE_INSENSITIVE));
}

function startsWithMarker(value: string | null | undefined, marker: string): boolean {
  return value != null && value.slice(0, marker.length).toLowerCase() === marker.toLowerCase();
}

function mayHold(lower: string, triggers: readonly string[]): boolean {
  return triggers.some((t) => lower.includes(t));
}

/** Text with credential shapes replaced by the marker; the names stay so the reader knows what was there. */
export function redactCredentialShapes(text: string, marker: string): string {
  let out = text;
  let lower = out.toLowerCase();
  const folded = FOLDED_LETTERS.some((letter) => out.includes(letter));
  for (const [index, shape] of CREDENTIAL_SHAPES.entries()) {
    if (!folded && !mayHold(lower, shape.triggers)) continue;
    const re = patternOf(index);
    // Whether the shape is there at all is told many times faster than where it is and what its
    // groups hold; most texts that hold a trigger hold no credential.
    if (!re.test(out)) continue;
    const matcher = re.matcher(out);
    let result = "";
    let copied = 0;
    let replaced = false;
    while (matcher.find()) {
      const groups: (string | null)[] = [];
      for (let g = 1; g <= matcher.groupCount(); g++) groups.push(matcher.group(g));
      if (shape.valueGroup > 0 && startsWithMarker(groups[shape.valueGroup - 1], marker)) continue;
      result += out.slice(copied, matcher.start());
      result += shape.replacement.replace(/\$(\d|M)/g, (_t, which: string) =>
        which === "M" ? marker : (groups[Number(which) - 1] ?? ""),
      );
      copied = matcher.end();
      replaced = true;
    }
    if (!replaced) continue;
    out = result + out.slice(copied);
    lower = out.toLowerCase();
  }
  return out;
}

/**
 * The part of a log text worth searching for credentials: a log keeps at most 2000 characters of
 * a text after its leading blanks, so a longer text is cut LOG_TEXT_SEARCHED characters after
 * them. A shape that begins in the part the log keeps is still found whole.
 */
export function boundLogText(text: string): string {
  if (text.length <= LOG_TEXT_SEARCHED) return text;
  const lead = text.length - text.trimStart().length;
  return text.slice(0, lead + LOG_TEXT_SEARCHED);
}
