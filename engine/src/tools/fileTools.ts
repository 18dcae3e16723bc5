import type { FileRole } from "../changes/changeLog";
import { readConfined, writeConfined } from "../util/confinedFs";
import { resolveInWorkDir, workRoot } from "../util/workPaths";
import { checkChangeable, checkReadable, filePathGuard, secretUnreadable } from "./appHomeGuard";
import { fail, ok, requireWorkDir, type ToolContext, type ToolDef } from "./types";

// Files larger than this are not read whole into a model request or a change record.
const MAX_FILE_BYTES = 5 * 1024 * 1024;
const DEFAULT_READ_LINES = 2000;
const MAX_LINE_CHARS = 2000;
// One read answer stays well inside a model request; longer files are read in parts.
const MAX_READ_CHARS = 200_000;

function argText(args: Record<string, unknown>, key: string): string | null {
  const v = args[key];
  return typeof v === "string" ? v : null;
}

/** A NUL byte near the start marks a file as binary, as most tools judge it. */
export function looksBinary(buf: Buffer): boolean {
  return buf.subarray(0, 8192).includes(0);
}

const isMissing = (err: unknown) => (err as NodeJS.ErrnoException)?.code === "ENOENT";

/**
 * The text of a regular file at a checked path, opened without following links; null when absent.
 * The installation's secret is refused by the identity of the file opened.
 */
function readTextFile(ctx: ToolContext, workDir: string, file: string): string | null {
  let buf: Buffer;
  try {
    buf = readConfined(workRoot(workDir), file, MAX_FILE_BYTES, file, secretUnreadable(ctx.appHome)).data;
  } catch (err) {
    if (isMissing(err)) return null;
    if ((err as NodeJS.ErrnoException)?.code === "EISDIR") throw new Error(`${file} is a directory`);
    throw err;
  }
  if (looksBinary(buf)) throw new Error(`${file} is a binary file`);
  return buf.toString("utf8");
}

/**
 * The checked path a call names, checked again as the call runs: a file no tool may touch is
 * refused, and so is, for a call that changes it, a file in the app home that was not asked about.
 */
function targetFile(
  ctx: ToolContext,
  args: Record<string, unknown>,
  changes: boolean,
): { workDir: string; file: string; requested: string } {
  const workDir = requireWorkDir(ctx);
  const requested = argText(args, "file_path") ?? "";
  const file = resolveInWorkDir(workDir, requested);
  if (changes) checkChangeable(ctx, workDir, file, requested);
  else checkReadable(ctx, workDir, file);
  return { workDir, file, requested };
}

/** Writes the file, checking once more, on the folder opened for the write, where it really is. */
function writeTextFile(
  ctx: ToolContext,
  target: { workDir: string; file: string; requested: string },
  content: string,
) {
  const { workDir, file, requested } = target;
  writeConfined(workRoot(workDir), file, Buffer.from(content, "utf8"), requested, (real) =>
    checkChangeable(ctx, workDir, real, requested),
  );
}

export const readTool: ToolDef = {
  name: "Read",
  description:
    "Read a text file from the work directory. Returns the lines with their numbers. Use offset (1-based line) and limit for long files.",
  parameters: {
    type: "object",
    properties: {
      file_path: {
        type: "string",
        description: "Path of the file, relative to the work directory or absolute inside it",
      },
      offset: { type: "integer", description: "First line to read (1-based)" },
      limit: { type: "integer", description: "Number of lines to read" },
    },
    required: ["file_path"],
  },
  needsPermission: false,
  describe: (args) => `Read ${String(args.file_path ?? "")}`,
  // Reading the program's own files needs no question; only its secret is kept from every tool.
  guard: (args, where) => {
    const g = filePathGuard(args, where);
    return g !== null && "ask" in g ? null : g;
  },
  async run(args, ctx) {
    const { workDir, file } = targetFile(ctx, args, false);
    const text = readTextFile(ctx, workDir, file);
    if (text === null) return fail(`File not found: ${file}`);
    const all = (text.endsWith("\n") ? text.slice(0, -1) : text).split("\n");
    const offset = Math.max(1, Math.floor(Number(args.offset) || 1));
    const limit = Math.max(1, Math.floor(Number(args.limit) || DEFAULT_READ_LINES));
    const slice = all.slice(offset - 1, offset - 1 + limit);
    const width = String(offset + slice.length).length;
    const lines: string[] = [];
    let size = 0;
    for (const [i, line] of slice.entries()) {
      const cut = line.length > MAX_LINE_CHARS ? `${line.slice(0, MAX_LINE_CHARS)}…` : line;
      const numbered = `${String(offset + i).padStart(width)}\t${cut}`;
      if (size + numbered.length > MAX_READ_CHARS && lines.length) break;
      lines.push(numbered);
      size += numbered.length + 1;
    }
    const body = lines.join("\n");
    const shownEnd = offset - 1 + lines.length;
    const more =
      shownEnd < all.length ? `\n… ${all.length - shownEnd} more lines (read on with offset ${shownEnd + 1})` : "";
    return ok(body + more || "(empty file)", { filePath: file, lines: all.length });
  },
};

export const writeTool: ToolDef = {
  name: "Write",
  description: "Create a text file or replace its whole content. Parent folders are created as needed.",
  parameters: {
    type: "object",
    properties: {
      file_path: { type: "string", description: "Path of the file inside the work directory" },
      content: { type: "string", description: "The complete new content" },
      file_role: {
        type: "string",
        enum: ["final_output", "intermediate", "input_copy"],
        description:
          "What the file is to the user: the result they asked for, a scratch file of your own, or a working copy of one of their input files. Leave out when unsure.",
      },
    },
    required: ["file_path", "content"],
  },
  needsPermission: true,
  describe: (args) => `Write ${String(args.file_path ?? "")}`,
  guard: filePathGuard,
  async run(args, ctx) {
    const content = argText(args, "content");
    if (content === null) return fail('"content" must be text');
    if (Buffer.byteLength(content) > MAX_FILE_BYTES) return fail("The content is too large to write");
    const target = targetFile(ctx, args, true);
    const { workDir, file } = target;
    const before = readTextFile(ctx, workDir, file);
    if (before === content) return ok(`${file} already has this content`);
    writeTextFile(ctx, target, content);
    ctx.recordChange({
      filePath: file,
      type: before === null ? "create" : "edit",
      before,
      after: content,
      ...(typeof args.file_role === "string" ? { fileRole: args.file_role as FileRole } : {}),
    });
    return ok(`${before === null ? "Created" : "Wrote"} ${file}`, { filePath: file });
  },
};

export const editTool: ToolDef = {
  name: "Edit",
  description:
    "Replace an exact piece of text in a file. old_string must occur exactly once unless replace_all is true. Read the file first.",
  parameters: {
    type: "object",
    properties: {
      file_path: { type: "string" },
      old_string: { type: "string", description: "The exact text to replace" },
      new_string: { type: "string", description: "The replacement text" },
      replace_all: { type: "boolean", description: "Replace every occurrence" },
    },
    required: ["file_path", "old_string", "new_string"],
  },
  needsPermission: true,
  describe: (args) => `Edit ${String(args.file_path ?? "")}`,
  guard: filePathGuard,
  async run(args, ctx) {
    const oldText = argText(args, "old_string");
    const newText = argText(args, "new_string");
    if (oldText === null || newText === null) return fail('"old_string" and "new_string" must be text');
    if (oldText === "") return fail('"old_string" must not be empty; use Write to create a file');
    if (oldText === newText) return fail('"old_string" and "new_string" are the same');
    const target = targetFile(ctx, args, true);
    const { workDir, file } = target;
    const before = readTextFile(ctx, workDir, file);
    if (before === null) return fail(`File not found: ${file}`);
    const count = before.split(oldText).length - 1;
    if (count === 0) return fail(`The text to replace was not found in ${file}`);
    if (count > 1 && args.replace_all !== true) {
      return fail(`The text to replace occurs ${count} times in ${file}; give more context or set replace_all`);
    }
    const after =
      args.replace_all === true ? before.split(oldText).join(newText) : before.replace(oldText, () => newText);
    writeTextFile(ctx, target, after);
    ctx.recordChange({ filePath: file, type: "edit", before, after });
    return ok(
      `Edited ${file} (${args.replace_all === true ? count : 1} replacement${count > 1 && args.replace_all === true ? "s" : ""})`,
      {
        filePath: file,
      },
    );
  },
};
