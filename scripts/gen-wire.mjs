#!/usr/bin/env node
// Writes the wire's declarations from the one schema (schema/*.mjs) into the three programs: the
// native command table rows, engine forwarding rows, host method names and error codes (C++,
// checked in so that the native build needs no node); the page's typed command list and error
// codes; the engine's method list with each method's params and its method error codes; and the
// error code table of docs/shell-bridge.md.
//
//   node scripts/gen-wire.mjs [build-dir]          writes the files
//   node scripts/gen-wire.mjs --check [build-dir]  fails when a checked-in file differs, or when a
//                                                  native build in build-dir disagrees with the
//                                                  schema (a command without a body, a cost bound
//                                                  differently)
//   --schema <dir>                                 reads another copy of the schema (tests)
//
// The shell's built-in commands come from the native build (halvon-command-table) when there is
// one, else from the checked-in page list.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { syncGeneratedFiles } from "./lib/generated-files.mjs";
import { OUT, buildFaults, loadSchema, renderAll } from "./lib/wire.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const argv = process.argv.slice(2);
const check = argv.includes("--check");
const schemaAt = argv.indexOf("--schema");
const schemaDir = schemaAt >= 0 ? resolve(argv[schemaAt + 1]) : join(root, "schema");
const positional = argv.filter((a, i) => !a.startsWith("--") && (schemaAt < 0 || i !== schemaAt + 1));
const buildDir = resolve(root, positional[0] ?? "build");
const tool = join(buildDir, "halvon-command-table");

function fail(lines) {
  for (const line of lines) console.error(`gen-wire: ${line}`);
  process.exit(1);
}

let schema;
try {
  schema = await loadSchema(schemaDir);
} catch (error) {
  fail([`cannot read the schema: ${error.message}`]);
}
const built = existsSync(tool) ? JSON.parse(execFileSync(tool, { encoding: "utf8" })) : null;
const builtins = built
  ? built.shellBuiltins
  : JSON.parse(readFileSync(join(root, OUT.pageTable), "utf8")).shellBuiltins;

let files;
try {
  files = await renderAll(schema, { root, builtins });
} catch (error) {
  fail(["the schema is not well formed:", ...error.message.split("\n")]);
}
const absolute = Object.fromEntries(Object.entries(files).map(([path, text]) => [join(root, path), text]));
const stale = syncGeneratedFiles(absolute, { check, tool: "gen-wire" });
if (stale.length) fail([`out of date with schema/: ${stale.join(", ")}`, "run `make commands` and commit the result"]);
if (check && built) {
  const faults = buildFaults(schema, built, builtins);
  if (faults.length) fail([`the native build in ${buildDir} does not match schema/:`, ...faults]);
}
if (check)
  console.log(
    `gen-wire: the generated files match schema/${built ? ", and so does the native build" : " (no native build to compare)"}`,
  );
