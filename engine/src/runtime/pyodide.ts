import * as fs from "node:fs";
import * as path from "node:path";
import { dirSize } from "./lanes";

/** The Pyodide runtime folder the desktop program found, when it holds a loadable runtime. */
export function pyodideDir(): string | null {
  const dir = process.env.HALVON_PYODIDE_PATH?.trim();
  if (!dir) return null;
  return fs.existsSync(path.join(dir, "pyodide.mjs")) ? dir : null;
}

let sizeCache: { dir: string; size: number } | null = null;
export function pyodideSize(dir: string): number {
  if (sizeCache?.dir !== dir) sizeCache = { dir, size: dirSize(dir) };
  return sizeCache.size;
}

/**
 * A small Node program that runs one Python file in Pyodide: used when the machine has no
 * python3. It runs as its own process so the time-out can end it like any other script, and
 * the engine's event loop never waits on Python.
 * argv: pyodide folder, script file, script arguments...
 */
export const PYODIDE_RUNNER = String.raw`
const [dir, file, ...args] = process.argv.slice(1);
const { pathToFileURL } = require("node:url");
const fs = require("node:fs");
// SystemExit ends the run with its code, as python3 would; any other error is its traceback.
const fail = (err) => {
  const text = String((err && err.message) || err);
  if (err && err.type === "SystemExit") {
    const code = /SystemExit: (\d+)\s*$/.exec(text.trim());
    process.exit(code ? Number(code[1]) : /SystemExit:\s*\S/.test(text) ? 1 : 0);
  }
  process.stderr.write(text + "\n");
  process.exit(1);
};
process.on("uncaughtException", fail);
process.on("unhandledRejection", fail);
(async () => {
  const { loadPyodide } = await import(pathToFileURL(require("node:path").join(dir, "pyodide.mjs")).href);
  const py = await loadPyodide({
    indexURL: dir + "/",
    stdout: (s) => process.stdout.write(s + "\n"),
    stderr: (s) => process.stderr.write(s + "\n"),
  });
  py.globals.get("__import__")("sys").argv = py.toPy([file, ...args]);
  py.runPython(fs.readFileSync(file, "utf8"), { filename: file });
})().catch(fail);
`;
