import * as fs from "node:fs";
import * as path from "node:path";
import { displayPath, resolveInWorkDir } from "../util/workPaths";
import { looksBinary } from "./fileTools";
import { fail, ok, requireWorkDir, type ToolContext, type ToolDef } from "./types";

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
const MAX_LIST = 500;
const MAX_MATCHES = 200;
const MAX_GREP_FILE_BYTES = 2 * 1024 * 1024;
// Bounds a search over a huge tree so a tool call cannot run for minutes.
const MAX_VISITED = 50_000;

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

// Searches give the event loop a turn now and then, so that a stop request or another
// session's stream is not held up by a big tree.
const YIELD_EVERY = 200;
const yieldToLoop = () => new Promise<void>((resolve) => setImmediate(resolve));

function* walk(root: string, signal: AbortSignal): Generator<{ abs: string; rel: string; isDir: boolean }> {
  const queue: string[] = [root];
  let visited = 0;
  while (queue.length) {
    if (signal.aborted) return;
    const dir = queue.shift()!;
    let entries: fs.Dirent[];
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    entries.sort((a, b) => a.name.localeCompare(b.name));
    for (const e of entries) {
      if (++visited > MAX_VISITED) return;
      const abs = path.join(dir, e.name);
      const rel = path.relative(root, abs).split(path.sep).join("/");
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

function searchRoot(args: Record<string, unknown>, ctx: ToolContext): { workDir: string; root: string } {
  const workDir = requireWorkDir(ctx);
  const root = resolveInWorkDir(workDir, typeof args.path === "string" && args.path ? args.path : ".");
  return { workDir, root };
}

export const listTool: ToolDef = {
  name: "LS",
  description: 'List the entries of a folder in the work directory (folders end with "/").',
  parameters: {
    type: "object",
    properties: { path: { type: "string", description: "Folder; default the work directory" } },
  },
  needsPermission: false,
  describe: (args) => `List ${String(args.path ?? ".")}`,
  async run(args, ctx) {
    const { root } = searchRoot(args, ctx);
    if (!fs.existsSync(root) || !fs.statSync(root).isDirectory()) return fail(`Not a folder: ${root}`);
    const entries = fs.readdirSync(root, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name));
    const lines = entries.slice(0, MAX_LIST).map((e) => (e.isDirectory() ? `${e.name}/` : e.name));
    if (entries.length > MAX_LIST) lines.push(`… ${entries.length - MAX_LIST} more`);
    return ok(lines.length ? lines.join("\n") : "(empty folder)", { path: root, count: entries.length });
  },
};

export const globTool: ToolDef = {
  name: "Glob",
  description:
    'Find files by name pattern, e.g. "**/*.ts" or "src/*.{js,json}". Paths are relative to the searched folder.',
  parameters: {
    type: "object",
    properties: {
      pattern: { type: "string" },
      path: { type: "string", description: "Folder to search; default the work directory" },
    },
    required: ["pattern"],
  },
  needsPermission: false,
  describe: (args) => `Find ${String(args.pattern ?? "")}`,
  async run(args, ctx) {
    if (typeof args.pattern !== "string" || !args.pattern) return fail('"pattern" is required');
    const { root } = searchRoot(args, ctx);
    const re = globToRegExp(args.pattern.replace(/^\.\//, ""));
    const found: string[] = [];
    let seen = 0;
    for (const e of walk(root, ctx.signal)) {
      if (++seen % YIELD_EVERY === 0) await yieldToLoop();
      if (!e.isDir && re.test(e.rel)) {
        found.push(e.rel);
        if (found.length >= MAX_LIST) break;
      }
    }
    return ok(found.length ? found.join("\n") : "No files matched", { count: found.length });
  },
};

export const grepTool: ToolDef = {
  name: "Grep",
  description: 'Search file contents with a regular expression. Returns "path:line: text" for each match.',
  parameters: {
    type: "object",
    properties: {
      pattern: { type: "string", description: "JavaScript regular expression" },
      path: { type: "string", description: "Folder or file to search; default the work directory" },
      glob: { type: "string", description: "Only files whose relative path matches this glob" },
      case_insensitive: { type: "boolean" },
    },
    required: ["pattern"],
  },
  needsPermission: false,
  describe: (args) => `Search for ${String(args.pattern ?? "")}`,
  async run(args, ctx) {
    if (typeof args.pattern !== "string" || !args.pattern) return fail('"pattern" is required');
    let re: RegExp;
    try {
      re = new RegExp(args.pattern, args.case_insensitive === true ? "i" : "");
    } catch (err) {
      return fail(`Invalid regular expression: ${(err as Error).message}`);
    }
    const { workDir, root } = searchRoot(args, ctx);
    const filter = typeof args.glob === "string" && args.glob ? globToRegExp(args.glob) : null;
    const files =
      fs.existsSync(root) && fs.statSync(root).isFile()
        ? [{ abs: root, rel: path.basename(root), isDir: false }]
        : walk(root, ctx.signal);
    const matches: string[] = [];
    let seen = 0;
    for (const f of files) {
      if (++seen % YIELD_EVERY === 0) await yieldToLoop();
      if (ctx.signal.aborted) break;
      if (f.isDir || (filter && !filter.test(f.rel))) continue;
      let text: string;
      try {
        if (fs.statSync(f.abs).size > MAX_GREP_FILE_BYTES) continue;
        const buf = fs.readFileSync(f.abs);
        if (looksBinary(buf)) continue;
        text = buf.toString("utf8");
      } catch {
        continue;
      }
      const lines = text.split("\n");
      for (let i = 0; i < lines.length && matches.length < MAX_MATCHES; i++) {
        if (re.test(lines[i])) matches.push(`${displayPath(workDir, f.abs)}:${i + 1}: ${lines[i].slice(0, 300)}`);
      }
      if (matches.length >= MAX_MATCHES) break;
    }
    return ok(matches.length ? matches.join("\n") : "No matches", { count: matches.length });
  },
};
