// An ESLint rule that refuses a page file declaring its own copy of a wire record. The records the
// engine and the shell send are generated from schema/ into transport/generated/; a hand copy
// drifts from them unseen (an optional field where the wire sends null, a field renamed on one
// side only). A declaration is a copy when it takes a generated record's name, or when its own
// fields are exactly a generated record's fields (three or more, so that small shapes such as
// {name, path} that happen to match stay free).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const UI_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const GENERATED_FILES = ["transport/generated/records.ts", "transport/generated/events.ts"];
const MIN_FIELDS = 3;

function memberNames(members) {
  const names = [];
  for (const m of members) {
    if (!m.name) continue;
    if (ts.isIdentifier(m.name) || ts.isStringLiteral(m.name)) names.push(m.name.text);
  }
  return names;
}

/** The generated records by name, each with the names of its fields (those of the records it extends included). */
export function readGeneratedRecords(sources) {
  const own = new Map();
  for (const [file, text] of sources) {
    const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
    for (const node of sf.statements) {
      if (ts.isTypeAliasDeclaration(node)) {
        const parts = ts.isIntersectionTypeNode(node.type) ? node.type.types : [node.type];
        const fields = [];
        const bases = [];
        for (const p of parts) {
          if (ts.isTypeLiteralNode(p)) fields.push(...memberNames(p.members));
          else if (ts.isTypeReferenceNode(p) && ts.isIdentifier(p.typeName)) bases.push(p.typeName.text);
        }
        own.set(node.name.text, { fields, bases });
      } else if (ts.isInterfaceDeclaration(node)) {
        const bases = (node.heritageClauses ?? []).flatMap((h) =>
          h.types
            .map((t) => t.expression)
            .filter(ts.isIdentifier)
            .map((e) => e.text),
        );
        own.set(node.name.text, { fields: memberNames(node.members), bases });
      }
    }
  }
  const resolved = new Map();
  const fieldsOf = (name, seen = new Set()) => {
    const rec = own.get(name);
    if (!rec || seen.has(name)) return [];
    seen.add(name);
    return [...rec.fields, ...rec.bases.flatMap((b) => fieldsOf(b, seen))];
  };
  for (const name of own.keys()) resolved.set(name, new Set(fieldsOf(name)));
  return resolved;
}

let cached = null;
function generatedRecords() {
  cached ??= readGeneratedRecords(GENERATED_FILES.map((f) => [f, fs.readFileSync(path.join(UI_ROOT, f), "utf8")]));
  return cached;
}

const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));

function keyName(member) {
  const key = member.key;
  if (!key || member.computed) return null;
  if (key.type === "Identifier") return key.name;
  if (key.type === "Literal" && typeof key.value === "string") return key.value;
  return null;
}

/** A type written out from literals alone, such as a union of strings: a copy when a record has its name. */
function isLiteralShape(type) {
  if (type.type === "TSLiteralType") return true;
  if (type.type === "TSUnionType") return type.types.every(isLiteralShape);
  return false;
}

/** Builds the rule; `records` stands in for the generated files in the rule's own test. */
export function makeRule(records = null) {
  return {
    meta: {
      type: "problem",
      docs: { description: "Wire records come from transport/generated, never a hand copy." },
      schema: [],
      messages: {
        sameName: "'{{name}}' is a wire record: import it from transport/generated instead of declaring a copy.",
        sameFields:
          "'{{name}}' has exactly the fields of the wire record '{{record}}': import that record (or derive from it).",
      },
    },
    create(context) {
      const known = records ?? generatedRecords();
      const check = (node, members, standalone) => {
        const name = node.id.name;
        if (standalone && known.has(name)) {
          context.report({ node: node.id, messageId: "sameName", data: { name } });
          return;
        }
        if (!members) return;
        const fields = new Set(members.map(keyName).filter((n) => n !== null));
        if (fields.size < MIN_FIELDS) return;
        for (const [record, recordFields] of known)
          if (sameSet(fields, recordFields)) {
            context.report({ node: node.id, messageId: "sameFields", data: { name, record } });
            return;
          }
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

export default { rules: { "no-wire-record-copies": makeRule() } };
