// The facts of a maintained secret-scanning rule set (@secretlint/secretlint-rule-preset-recommend)
// that the log's credential shapes use: the prefixes of providers' tokens, with the characters and
// the fewest characters of the body after each, and the labels that may follow "PRIVATE KEY" in a
// key block. They are read out of the regular-expression literals of the package's code, which is
// where the rule set keeps them. scripts/gen-credential-shapes.mjs writes them into the table.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const rulesPackage = "@secretlint/secretlint-rule-preset-recommend";

/** The regular-expression literals of a JavaScript module, in the order they appear. */
function regexLiterals(code, require) {
  const acorn = require("acorn");
  const found = [];
  for (const token of acorn.tokenizer(code, { ecmaVersion: "latest", sourceType: "module" }))
    if (token.type === acorn.tokTypes.regexp) found.push(token.value);
  return found;
}

/** The texts a node of a pattern matches when it is plain text (a character, or a group of plain alternatives); null otherwise. */
function plainTexts(node) {
  if (node.type === "Character") return [String.fromCodePoint(node.value)];
  if (node.type !== "Group" && node.type !== "CapturingGroup") return null;
  const out = [];
  for (const alternative of node.alternatives) {
    const texts = sequenceTexts(alternative.elements);
    if (texts === null) return null;
    out.push(...texts);
  }
  return out;
}
function sequenceTexts(elements) {
  let texts = [""];
  for (const element of elements) {
    const part = plainTexts(element);
    if (part === null) return null;
    texts = texts.flatMap((t) => part.map((p) => t + p));
  }
  return texts;
}

// A token pattern starts at a word's start ("\b" or "(?<!\p{L})"), then plain text (a group's
// alternatives that are not plain are left out: "A3T[A-Z0-9]" beside "AKIA"), then its body. The
// prefix is a fact when it ends in "_", "-" or "." or the body is a run of 16 characters or more;
// other patterns (URLs, "_authToken=") are no token prefixes.
function tokenPrefixes(patterns) {
  const out = [];
  for (const ast of patterns) {
    for (const alternative of ast.alternatives) {
      const [first, ...rest] = alternative.elements;
      const atWordStart =
        first?.type === "Assertion" && (first.kind === "word" || (first.kind === "lookbehind" && first.negate));
      if (!atWordStart) continue;
      let prefixes = [""];
      let at = 0;
      for (; at < rest.length; at++) {
        const element = rest[at];
        let part = plainTexts(element);
        if (part === null && (element.type === "Group" || element.type === "CapturingGroup")) {
          part = element.alternatives.map((a) => sequenceTexts(a.elements)).filter((t) => t !== null).flat();
          if (part.length === 0) part = null;
        }
        if (part === null) break;
        prefixes = prefixes.flatMap((p) => part.map((x) => p + x));
      }
      const next = rest[at];
      const body =
        next?.type === "Quantifier" && next.element.type === "CharacterClass" && !next.element.negate
          ? { body: next.element.raw, min: next.min }
          : { body: "", min: 0 };
      for (const prefix of prefixes) {
        if (prefix.length < 3 || !/^[\x21-\x7e]+$/.test(prefix)) continue;
        if (!/[_.-]$/.test(prefix) && body.min < 16) continue;
        if (out.some((p) => p.prefix === prefix)) continue;
        out.push({ prefix, ...body });
      }
    }
  }
  return out;
}

// The labels after "PRIVATE KEY" in the private-key patterns: "" and " BLOCK" (PGP).
function privateKeyLabelEndings(patterns) {
  const endings = new Set();
  for (const ast of patterns) {
    for (const alternative of ast.alternatives) {
      const elements = alternative.elements;
      let text = "";
      for (let at = 0; at < elements.length; at++) {
        const part = plainTexts(elements[at]);
        text = part?.length === 1 ? text + part[0] : "";
        if (!text.endsWith("PRIVATE KEY")) continue;
        endings.add("");
        const next = elements[at + 1];
        if (next?.type === "Quantifier" && next.min === 0) for (const t of plainTexts(next.element) ?? []) endings.add(t);
      }
    }
  }
  return [...endings].sort();
}

export function factsOfCode(code, require) {
  const { RegExpParser } = require("@eslint-community/regexpp");
  const parser = new RegExpParser({ ecmaVersion: 2025 });
  const patterns = [];
  for (const literal of regexLiterals(code, require)) {
    const { pattern, flags } = literal;
    try {
      patterns.push(parser.parsePattern(pattern, 0, pattern.length, { unicode: flags.includes("u") }));
    } catch {
      // A literal this parser does not take is none of the rules' patterns.
    }
  }
  return { tokenPrefixes: tokenPrefixes(patterns), privateKeyLabelEndings: privateKeyLabelEndings(patterns) };
}

/**
 * The facts of the rule set as installed for the module `require` (made for ui/package.json):
 * its package name, version and facts.
 */
export function scannerFacts(require) {
  const entry = require.resolve(rulesPackage);
  const packageDir = join(entry.slice(0, entry.lastIndexOf(rulesPackage)), rulesPackage);
  const { version } = JSON.parse(readFileSync(join(packageDir, "package.json"), "utf8"));
  const facts = factsOfCode(readFileSync(entry, "utf8"), require);
  if (facts.tokenPrefixes.length < 10 || !facts.privateKeyLabelEndings.includes(""))
    throw new Error(`gen-credential-shapes: ${rulesPackage} ${version} no longer holds the patterns this reads`);
  return { rulesPackage, version, facts };
}

