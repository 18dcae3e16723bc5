import { readdirConfined } from "../util/confinedFs";
import { resolveInWorkDir, workRoot } from "../util/workPaths";
import { secretUnreadable } from "./appHomeGuard";
import { runSearchOffLoop } from "./offLoop";
import { globToRegExp, MAX_LIST } from "./searchJob";
import { fail, ok, requireWorkDir, type ToolContext, type ToolDef } from "./types";

export { globToRegExp };

// Glob and a file-tree Grep run in a worker thread with a time limit (offLoop.ts); LS reads one
// folder through a descriptor opened without following links.
const MAX_PATTERN_CHARS = 2000;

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
    const { workDir, root } = searchRoot(args, ctx);
    let entries;
    try {
      entries = readdirConfined(workRoot(workDir), root, String(args.path ?? ".")).sort((a, b) =>
        a.name.localeCompare(b.name),
      );
    } catch (err) {
      const code = (err as NodeJS.ErrnoException)?.code;
      if (code === "ENOENT" || code === "ENOTDIR") return fail(`Not a folder: ${root}`);
      throw err;
    }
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
    if (args.pattern.length > MAX_PATTERN_CHARS)
      return fail(`The pattern is too long (at most ${MAX_PATTERN_CHARS} characters)`);
    const { workDir, root } = searchRoot(args, ctx);
    const r = await runSearchOffLoop(
      { kind: "glob", workRoot: workRoot(workDir), workDir, root, pattern: args.pattern },
      ctx.signal,
      ctx.timeLimitMs,
    );
    return ok(r.lines.length ? r.lines.join("\n") : "No files matched", { count: r.count });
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
    if (args.pattern.length > MAX_PATTERN_CHARS)
      return fail(`The pattern is too long (at most ${MAX_PATTERN_CHARS} characters)`);
    try {
      new RegExp(args.pattern, args.case_insensitive === true ? "i" : "");
    } catch (err) {
      return fail(`Invalid regular expression: ${(err as Error).message}`);
    }
    const glob = typeof args.glob === "string" && args.glob ? args.glob : null;
    if (glob && glob.length > MAX_PATTERN_CHARS)
      return fail(`The glob is too long (at most ${MAX_PATTERN_CHARS} characters)`);
    const { workDir, root } = searchRoot(args, ctx);
    const r = await runSearchOffLoop(
      {
        kind: "grep",
        workRoot: workRoot(workDir),
        workDir,
        root,
        pattern: args.pattern,
        caseInsensitive: args.case_insensitive === true,
        glob,
        unreadable: secretUnreadable(ctx.appHome),
      },
      ctx.signal,
      ctx.timeLimitMs,
    );
    return ok(r.lines.length ? r.lines.join("\n") : "No matches", { count: r.count });
  },
};
