// Finds tests that would quietly narrow a run: focused ones (`test.only`, `{ only: true }`) and
// ones skipped without a stated reason (`test.skip`, `{ skip: true }`, `t.skip()`). A skip whose
// value or argument is the reason ("no python3 here") may stay. Run as a script, it checks the
// files under the folders it is given and fails when it finds any.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { parse } from "acorn";
import { simple } from "acorn-walk";

const TEST_FUNCTIONS = new Set(["test", "it", "describe", "suite"]);

/** @param {any} node */
function propertyName(node) {
  if (node.type === "Identifier") return node.name;
  if (node.type === "Literal" && typeof node.value === "string") return node.value;
  return null;
}

/** True when `node` is a test function: `test`, `describe`, ..., or a context's `t.test`. */
function isTestFunction(/** @type {any} */ node) {
  if (node.type === "Identifier") return TEST_FUNCTIONS.has(node.name);
  return node.type === "MemberExpression" && !node.computed && TEST_FUNCTIONS.has(node.property.name);
}

/** True when a skip's value says why, or skips nothing: a text, or a condition that gives one. */
function statesReason(/** @type {any} */ node) {
  switch (node.type) {
    case "Literal":
      return node.value === false || (typeof node.value === "string" && node.value.trim() !== "");
    case "TemplateLiteral":
      return true;
    case "Identifier":
      return node.name === "undefined";
    case "ConditionalExpression":
      return statesReason(node.consequent) && statesReason(node.alternate);
    case "LogicalExpression":
      return node.operator === "&&" && statesReason(node.right);
    default:
      return false;
  }
}

/**
 * The focused and reasonless skipped tests in one file's text.
 * @param {string} text
 * @returns {{ line: number; column: number; problem: string }[]}
 */
export function testHabitProblems(text) {
  /** @type {{ line: number; column: number; problem: string }[]} */
  const found = [];
  const ast = parse(text, { ecmaVersion: "latest", sourceType: "module", locations: true });
  /** @param {any} node @param {string} problem */
  const report = (node, problem) =>
    found.push({ line: node.loc.start.line, column: node.loc.start.column + 1, problem });
  simple(ast, {
    CallExpression(/** @type {any} */ call) {
      const callee = call.callee;
      if (callee.type === "MemberExpression" && !callee.computed) {
        const name = callee.property.name;
        if (isTestFunction(callee.object) && name === "only") report(call, "a focused test (.only)");
        else if (isTestFunction(callee.object) && name === "skip")
          report(call, "a skipped test (.skip) states no reason");
        else if (name === "skip" && !(call.arguments[0] && statesReason(call.arguments[0])))
          report(call, "a skip without a reason");
      }
      if (!isTestFunction(callee)) return;
      for (const arg of call.arguments) {
        if (arg.type !== "ObjectExpression") continue;
        for (const prop of arg.properties) {
          if (prop.type !== "Property") continue;
          const key = propertyName(prop.key);
          const off = prop.value.type === "Literal" && prop.value.value === false;
          if (key === "only" && !off) report(prop, "a focused test ({ only })");
          if (key === "skip" && !statesReason(prop.value)) report(prop, "a skip without a reason");
        }
      }
    },
  });
  return found;
}

/** @param {string} dir @returns {string[]} */
function scriptFiles(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile() && /\.(mjs|js)$/.test(e.name))
    .map((e) => join(e.parentPath, e.name))
    .sort();
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const dirs = process.argv.slice(2);
  let count = 0;
  for (const file of dirs.flatMap(scriptFiles)) {
    for (const p of testHabitProblems(readFileSync(file, "utf8"))) {
      console.error(`${file}:${p.line}:${p.column}: ${p.problem}`);
      count++;
    }
  }
  if (count) {
    console.error(`${count} focused or unexplained skipped test(s); a skip may stay when it says why`);
    process.exit(1);
  }
}
