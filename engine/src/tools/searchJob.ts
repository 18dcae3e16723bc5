import * as fs from "node:fs";
import * as path from "node:path";
import { readConfined, readdirConfined, type Unreadable } from "../util/confinedFs";
import { displayPath } from "../util/workPaths";
import { looksBinary } from "./fileTools";

// The file-tree searches behind Glob and Grep. They run in a worker thread (offLoop.ts): a
// pattern from the model can backtrack for minutes on one line, and nothing may hold the
// engine's event loop that long. Everything here is synchronous and self-contained, since the
// worker only has its job to go on.

const SKIPPED_DIRS = new Set([
  ".git",
  "node_modules",
  ".venv",
  "venv",
  "__pycache__",
  "dist",
  "build",
  "target",
  ".next",
]);
export const MAX_LIST = 500;
const MAX_MATCHES = 200;
const MAX_GREP_FILE_BYTES = 2 * 1024 * 1024;
// Bounds a search over a huge tree so a tool call cannot run for minutes.
const MAX_VISITED = 50_000;

export interface SearchJob {
  kind: "glob" | "grep";
  /** Real path of the work directory: nothing outside it is listed or read. */
  workRoot: string;
  /** The work directory as the session names it, for the paths shown. */
  workDir: string;
  /** Checked real path of the folder (or, for grep, the file) to search. */
  root: string;
  pattern: string;
  caseInsensitive?: boolean;
  glob?: string | null;
  /** Files never read, by identity (the program's secret). */
  unreadable?: Unreadable;
}

export interface SearchResult {
  lines: string[];
  count: number;
}

/** Converts a glob ("src/**\/*.ts", "*.{js,ts}") to a regular expression over relative paths. */
export function globToRegExp(glob: string): RegExp {
  let re = "";
  let i = 0;
  let inGroup = false;
  while (i < glob.length) {
    const c = glob[i];
    if (c === "*") {
      if (glob[i + 1] === "*") {
        const slash = glob[i + 2] === "/";
        re += slash ? "(?:.*/)?" : ".*";
        i += slash ? 3 : 2;
        continue;
      }
      re += "[^/]*";
    } else if (c === "?") re += "[^/]";
    else if (c === "{") {
      inGroup = true;
      re += "(?:";
    } else if (c === "}" && inGroup) {
      inGroup = false;
      re += ")";
    } else if (c === "," && inGroup) re += "|";
    else re += c.replace(/[.+^$()|[\]\\]/g, "\\$&");
    i++;
  }
  return new RegExp(`^${re}$`);
}

function* walk(workRoot: string, root: string): Generator<{ abs: string; rel: string; isDir: boolean }> {
  const queue: string[] = [root];
  let visited = 0;
  while (queue.length) {
    const dir = queue.shift()!;
    let entries: fs.Dirent[];
    try {
      entries = readdirConfined(workRoot, dir);
    } catch {
      continue;
    }
    entries.sort((a, b) => a.name.localeCompare(b.name));
    for (const e of entries) {
      if (++visited > MAX_VISITED) return;
      const abs = path.join(dir, e.name);
      const rel = path.relative(root, abs).split(path.sep).join("/");
      // Links are neither followed nor listed: a link can lead out of the work directory.
      if (e.isDirectory()) {
        if (SKIPPED_DIRS.has(e.name)) continue;
        queue.push(abs);
        yield { abs, rel, isDir: true };
      } else if (e.isFile()) {
        yield { abs, rel, isDir: false };
      }
    }
  }
}

export function runSearch(job: SearchJob): SearchResult {
  if (job.kind === "glob") {
    const re = globToRegExp(job.pattern.replace(/^\.\//, ""));
    const found: string[] = [];
    for (const e of walk(job.workRoot, job.root)) {
      if (!e.isDir && re.test(e.rel)) {
        found.push(e.rel);
        if (found.length >= MAX_LIST) break;
      }
    }
    return { lines: found, count: found.length };
  }
  const re = new RegExp(job.pattern, job.caseInsensitive ? "i" : "");
  const filter = job.glob ? globToRegExp(job.glob) : null;
  let single = false;
  try {
    single = fs.lstatSync(job.root).isFile();
  } catch {
    single = false;
  }
  const files = single ? [{ abs: job.root, rel: path.basename(job.root), isDir: false }] : walk(job.workRoot, job.root);
  const matches: string[] = [];
  for (const f of files) {
    if (f.isDir || (filter && !filter.test(f.rel))) continue;
    let text: string;
    try {
      const buf = readConfined(job.workRoot, f.abs, MAX_GREP_FILE_BYTES, f.abs, job.unreadable).data;
      if (looksBinary(buf)) continue;
      text = buf.toString("utf8");
    } catch {
      continue;
    }
    const lines = text.split("\n");
    for (let i = 0; i < lines.length && matches.length < MAX_MATCHES; i++) {
      if (re.test(lines[i])) matches.push(`${displayPath(job.workDir, f.abs)}:${i + 1}: ${lines[i].slice(0, 300)}`);
    }
    if (matches.length >= MAX_MATCHES) break;
  }
  return { lines: matches, count: matches.length };
}
