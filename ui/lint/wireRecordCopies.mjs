// An ESLint rule that refuses a hand copy of a wire record, in the page and in the engine. The
// records the engine and the shell send are generated from schema/ into each side's generated
// folder; a hand copy drifts from them unseen (an optional field where the wire sends null, a
// field renamed on one side only). A free-standing declaration is a copy when it takes a generated
// record's name, or when it is close to one record: three or more of its fields are that record's
// with a type of the same kind (string, number, boolean, list, object; a named type matches any),
// those make up at least four fifths of its own fields, and they hold at least two thirds of the
// record's. Small shapes such as {name, path} that happen to match stay free, and so do shapes
// that borrow a few fields of a large record.
//
// The generated files are read with the parser ESLint lints with, so the rule needs no package of
// its own and serves the engine's configuration as well as the page's.
import fs from "node:fs";
import path from "node:path";

export const GENERATED_FILES = ["records.ts", "events.ts"];
const MIN_FIELDS = 3;
const MIN_OWN_SHARE = 0.8;
const MIN_RECORD_SHARE = 2 / 3;

/** The name of a property, or null for a computed or method member. */
function keyName(member) {
  if (member.type !== "TSPropertySignature" || member.computed) return null;
  const key = member.key;
  if (key.type === "Identifier") return key.name;
  if (key.type === "Literal" && typeof key.value === "string") return key.value;
  return null;
}

const ANY = "*";
const OBJECT_NAMES = new Set(["Record", "Partial", "Readonly", "Required"]);
const ARRAY_NAMES = new Set(["Array", "ReadonlyArray"]);

/** The kinds of value a type allows: null and undefined count as none, a named type as any. */
function kindsOf(type) {
  if (!type) return new Set([ANY]);
  switch (type.type) {
    case "TSStringKeyword":
    case "TSTemplateLiteralType":
      return new Set(["string"]);
    case "TSNumberKeyword":
      return new Set(["number"]);
    case "TSBooleanKeyword":
      return new Set(["boolean"]);
    case "TSNullKeyword":
    case "TSUndefinedKeyword":
      return new Set();
    case "TSLiteralType": {
      const v = type.literal.value;
      if (typeof v === "string" || type.literal.type === "TemplateLiteral") return new Set(["string"]);
      if (typeof v === "boolean") return new Set(["boolean"]);
      return new Set(["number"]);
    }
    case "TSArrayType":
    case "TSTupleType":
      return new Set(["array"]);
    case "TSTypeLiteral":
    case "TSMappedType":
      return new Set(["object"]);
    case "TSFunctionType":
      return new Set(["function"]);
    case "TSUnionType":
      return new Set(type.types.flatMap((t) => [...kindsOf(t)]));
    case "TSTypeReference": {
      const name = type.typeName.type === "Identifier" ? type.typeName.name : "";
      if (ARRAY_NAMES.has(name)) return new Set(["array"]);
      if (OBJECT_NAMES.has(name)) return new Set(["object"]);
      return new Set([ANY]);
    }
    default:
      return new Set([ANY]);
  }
}

/** Whether a field typed `a` could stand for one typed `b`: some kind in common, or a named type. */
function sameKind(a, b) {
  if (a.has(ANY) || b.has(ANY) || a.size === 0 || b.size === 0) return true;
  return [...a].some((k) => b.has(k));
}

/** A shape's own fields, each with the kinds of its type. */
function fieldsOf(members) {
  const fields = new Map();
  for (const m of members) {
    const name = keyName(m);
    if (name !== null) fields.set(name, kindsOf(m.typeAnnotation?.typeAnnotation));
  }
  return fields;
}

/**
 * The generated records by name, each with its fields (those of the records it builds on
 * included) and their kinds. `sources` are [file, text] pairs, read with `parser` (ESLint's).
 */
export function readGeneratedRecords(sources, parser) {
  const own = new Map();
  for (const [file, text] of sources) {
    const program = parser.parseForESLint(text, { filePath: file }).ast;
    for (const statement of program.body) {
      const node = statement.type === "ExportNamedDeclaration" ? statement.declaration : statement;
      if (!node) continue;
      if (node.type === "TSTypeAliasDeclaration") {
        const type = node.typeAnnotation;
        const parts = type.type === "TSIntersectionType" ? type.types : [type];
        const fields = new Map();
        const bases = [];
        for (const p of parts) {
          if (p.type === "TSTypeLiteral") for (const [k, v] of fieldsOf(p.members)) fields.set(k, v);
          else if (p.type === "TSTypeReference" && p.typeName.type === "Identifier") bases.push(p.typeName.name);
        }
        own.set(node.id.name, { fields, bases });
      } else if (node.type === "TSInterfaceDeclaration") {
        const bases = (node.extends ?? []).flatMap((h) =>
          h.expression.type === "Identifier" ? [h.expression.name] : [],
        );
        own.set(node.id.name, { fields: fieldsOf(node.body.body), bases });
      }
    }
  }
  const resolve = (name, seen = new Set()) => {
    const rec = own.get(name);
    if (!rec || seen.has(name)) return new Map();
    seen.add(name);
    const fields = new Map();
    for (const b of rec.bases) for (const [k, v] of resolve(b, seen)) fields.set(k, v);
    for (const [k, v] of rec.fields) fields.set(k, v);
    return fields;
  };
  const records = new Map();
  for (const name of own.keys()) records.set(name, resolve(name));
  return records;
}

/** A type written out from literals alone, such as a union of strings: a copy when a record has its name. */
function isLiteralShape(type) {
  if (type.type === "TSLiteralType") return true;
  if (type.type === "TSUnionType") return type.types.every(isLiteralShape);
  return false;
}

/** The record a shape copies, if any: the one it shares the most fields with, as the header says. */
function closestRecord(fields, records) {
  let best = null;
  for (const [record, recordFields] of records) {
    let shared = 0;
    for (const [name, kinds] of fields) {
      const theirs = recordFields.get(name);
      if (theirs && sameKind(kinds, theirs)) shared++;
    }
    if (shared < MIN_FIELDS) continue;
    if (shared < fields.size * MIN_OWN_SHARE || shared < recordFields.size * MIN_RECORD_SHARE) continue;
    const exact = shared === fields.size && shared === recordFields.size;
    if (!best || exact > best.exact || (exact === best.exact && shared > best.shared))
      best = { record, shared, total: recordFields.size, exact };
  }
  return best;
}

/** Builds the rule over the generated records in `generatedDir`, read when it first lints a file. */
export function makeRule(generatedDir) {
  let cached = null;
  const known = (context) => {
    if (cached) return cached;
    const sources = GENERATED_FILES.map((f) => [f, fs.readFileSync(path.join(generatedDir, f), "utf8")]);
    cached = readGeneratedRecords(sources, context.languageOptions.parser);
    return cached;
  };
  return {
    meta: {
      type: "problem",
      docs: { description: "Wire records come from the generated records, never a hand copy." },
      schema: [],
      messages: {
        sameName: "'{{name}}' is a wire record: import it from the generated records instead of declaring a copy.",
        sameFields:
          "'{{name}}' has exactly the fields of the wire record '{{record}}': import that record (or derive from it).",
        nearCopy:
          "'{{name}}' copies {{shared}} of the {{total}} fields of the wire record '{{record}}': derive it from that record (Pick, Omit, &).",
      },
    },
    create(context) {
      const check = (node, members, standalone) => {
        const records = known(context);
        const name = node.id.name;
        if (standalone && records.has(name)) {
          context.report({ node: node.id, messageId: "sameName", data: { name } });
          return;
        }
        if (!members) return;
        const match = closestRecord(fieldsOf(members), records);
        if (match)
          context.report({
            node: node.id,
            messageId: match.exact ? "sameFields" : "nearCopy",
            data: { name, record: match.record, shared: match.shared, total: match.total },
          });
      };
      return {
        // A declaration that builds on other types (an interface that extends one, an alias of an
        // intersection or a reference) is derived, not copied, so only free-standing shapes count.
        TSInterfaceDeclaration: (node) => (node.extends?.length ? undefined : check(node, node.body.body, true)),
        TSTypeAliasDeclaration: (node) => {
          const type = node.typeAnnotation;
          if (type.type === "TSTypeLiteral") check(node, type.members, true);
          else check(node, null, isLiteralShape(type));
        },
      };
    },
  };
}

/** The rule as a plugin, over the generated records in `generatedDir`. */
export function wireRecordsPlugin(generatedDir) {
  return { rules: { "no-wire-record-copies": makeRule(generatedDir) } };
}
