#!/usr/bin/env node
// Copies the engine's event declarations, the records they carry and the scratch-file rule into
// the engine and the front end (see scripts/wire/events.mjs).
//
//   node scripts/gen-events.mjs           writes engine/src/protocol/generated/ and ui/transport/generated/
//   node scripts/gen-events.mjs --check   fails when a checked-in copy differs from its source
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { syncEventFiles } from "./wire/events.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const check = process.argv.includes("--check");
const stale = await syncEventFiles(root, { check });
if (stale.length) {
  console.error(`gen-events: out of date with schema/ and scripts/shared/scratchPaths.ts: ${stale.join(", ")}`);
  console.error("gen-events: run `node scripts/gen-events.mjs` and commit the result");
  process.exit(1);
}
if (check) console.log("gen-events: the engine's and the front end's event declarations match their source");
