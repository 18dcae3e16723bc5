// Writing checked-in generated files, or, with --check, telling which ones are out of date.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";

/**
 * Writes each file of `files` (path -> text) whose content differs, logging it under `tool`; with
 * `check` writes nothing and answers the paths that differ.
 */
export function syncGeneratedFiles(files, { check, tool }) {
  const stale = [];
  for (const [path, text] of Object.entries(files)) {
    const current = existsSync(path) ? readFileSync(path, "utf8") : null;
    if (current === text) continue;
    if (check) stale.push(path);
    else {
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text);
      console.log(`${tool}: wrote ${path}`);
    }
  }
  return stale;
}
