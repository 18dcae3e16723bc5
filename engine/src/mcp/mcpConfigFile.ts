import * as fs from "node:fs";
import * as path from "node:path";
// The module build: the UMD one loads its parts at run time, which a bundle cannot follow.
import {
  applyEdits,
  modify,
  parse as parseTolerant,
  printParseErrorCode,
  type ParseError,
} from "jsonc-parser/lib/esm/main.js";
import { writeFileAtomic } from "../util/atomicFile";
import { wellFormedJson } from "../util/jsonSafety";
import { NotAStoreFile, readTextBounded } from "../util/jsonStore";
import { obj } from "../util/params";
import { checkServerName, parseServerConfig, type McpServerConfig } from "./mcpConfig";

// The user's servers live in mcp.json under the app home, a file people also edit by hand
// (the Connectors screen shows where it is). The engine therefore never writes its own copy
// over it: each change reads the file again, applies that one change to what is there now and
// writes the result atomically, so keys it does not know, servers added by hand and any other
// edit made since it was read are kept. The change is made to the file's text, so every other
// value stays exactly as written (a big integer, 1e400, an escaped lone surrogate), and the
// file is replaced only while it still holds the text the change was made to: a hand save in
// between is read again and the change made anew on it. A file that no longer parses is left as
// it is and the change fails, naming the file and the place. An mcp.json that is a link (to a
// file the user keeps elsewhere) is updated where it points; anything else there (a FIFO, a
// device, a folder, a larger file) is never read and is refused the same way.

export const MCP_CONFIG_FILE = "mcp.json";
// Approvals were once kept in the file itself; they no longer count (mcpApprovals.ts).
const OLD_APPROVALS_KEY = "approvedConfigs";
const MAX_FILE_BYTES = 4 * 1024 * 1024;

export interface ConfigFileError {
  path: string;
  error: string;
  line: number | null;
  col: number | null;
}

/** A change to the configuration file that was not made; nothing on disk was touched. */
export class McpConfigFileError extends Error {
  constructor(readonly detail: ConfigFileError) {
    const where = detail.line !== null ? ` at line ${detail.line}, column ${detail.col}` : "";
    super(
      `${detail.path} cannot be changed: ${detail.error}${where}. Nothing was changed; correct the file and try again.`,
    );
  }
}

/** Line and column (from 1) of an offset into a text. */
function lineCol(text: string, offset: number): { line: number; col: number } {
  const lines = text.slice(0, offset).split("\n");
  return { line: lines.length, col: lines[lines.length - 1].length + 1 };
}

/**
 * Why a text is not JSON and where, in words of our own: the runtime's message may quote
 * the file around the fault, and the file may hold tokens.
 */
function syntaxError(file: string, text: string): ConfigFileError {
  const errors: ParseError[] = [];
  parseTolerant(text, errors, { disallowComments: true, allowTrailingComma: false, allowEmptyContent: false });
  const first = errors[0];
  if (!first) return { path: file, error: "The file is not valid JSON", line: null, col: null };
  const words = printParseErrorCode(first.error)
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .toLowerCase();
  return {
    path: file,
    error: `The file is not valid JSON (${words})`,
    ...lineCol(text, first.offset),
  };
}

/** The file as read: where it is written (a link's target), its text and its content. */
interface Read {
  target: string;
  /** The exact text read, to compare with before replacing it; null when there was no file. */
  raw: string | null;
  mode: number;
  root: Record<string, unknown>;
}

type ReadResult = Read | { fault: ConfigFileError };

const fault = (file: string, error: string): { fault: ConfigFileError } => ({
  fault: { path: file, error, line: null, col: null },
});

/** The file's text, following a link; null when there is no file (nor a link to a missing one). */
function readText(file: string): { raw: string | null; target: string; mode: number } {
  try {
    const raw = readTextBounded(file, MAX_FILE_BYTES, { followLink: true });
    if (!fs.lstatSync(file).isSymbolicLink()) return { raw, target: file, mode: 0o600 };
    // The user's own file keeps the access it has.
    const target = fs.realpathSync(file);
    return { raw, target, mode: fs.statSync(target).mode & 0o777 };
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== "ENOENT") throw err;
    if (fs.lstatSync(file, { throwIfNoEntry: false })?.isSymbolicLink())
      throw new NotAStoreFile("the file is a link to a file that does not exist");
    return { raw: null, target: file, mode: 0o600 };
  }
}

function readRoot(file: string): ReadResult {
  let read: { raw: string | null; target: string; mode: number };
  try {
    read = readText(file);
  } catch (err) {
    if (err instanceof NotAStoreFile) return fault(file, `The file cannot be read: ${err.message}`);
    return fault(file, String(err));
  }
  if (read.raw === null) return { ...read, root: {} };
  const text = read.raw.replace(/^\uFEFF/, "");
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { fault: syntaxError(file, text) };
  }
  const root = obj(data);
  if (!root) return fault(file, "The file must hold a JSON object");
  if (root.mcpServers !== undefined && !obj(root.mcpServers)) return fault(file, '"mcpServers" must be an object');
  return { ...read, root };
}

const FORMAT = { formattingOptions: { insertSpaces: true, tabSize: 2, eol: "\n" } };

/** The text with one value set (or, for undefined, removed) at a path; the rest stays as written. */
function edited(text: string, at: (string | number)[], value: unknown): string {
  // The value is written as the engine's own well-formed JSON (no lone surrogate).
  const clean: unknown = value === undefined ? undefined : JSON.parse(wellFormedJson(JSON.stringify(value)));
  return applyEdits(text, modify(text, at, clean, FORMAT));
}

/** Times a change is made anew on a file that keeps changing under it before it gives up. */
const MAX_ATTEMPTS = 20;

export interface McpConfigFileOptions {
  /** Runs after a change was made to the text read and before the file is replaced (for tests). */
  beforeReplace?: () => void;
}

/** The user's servers, kept in one JSON file under the app home. */
export class McpConfigFile {
  readonly file: string;
  private servers = new Map<string, McpServerConfig>();

  constructor(
    appHome: string,
    private readonly options: McpConfigFileOptions = {},
  ) {
    this.file = path.join(appHome, MCP_CONFIG_FILE);
  }

  /** Reads the file; entries that do not check out are skipped and reported, the rest still load. */
  load(): { fileError: ConfigFileError | null; skipped: string[] } {
    this.servers.clear();
    const read = readRoot(this.file);
    if ("fault" in read) return { fileError: read.fault, skipped: [] };
    return { fileError: null, skipped: this.adopt(read.root) };
  }

  /** Takes the servers of a file's content as the ones configured; answers the entries skipped. */
  private adopt(root: Record<string, unknown>): string[] {
    this.servers.clear();
    const skipped: string[] = [];
    for (const [name, raw] of Object.entries(obj(root.mcpServers) ?? {})) {
      try {
        checkServerName(name);
        this.servers.set(name, parseServerConfig(raw, { checkCommand: false }));
      } catch (err) {
        skipped.push(`${name}: ${(err as Error).message}`);
      }
    }
    return skipped;
  }

  /**
   * Sets one server's entry (or removes it, for undefined) in the file as it is now and writes
   * the file again; nothing is written when there is nothing to remove. Throws
   * McpConfigFileError, with nothing written, when the file cannot be read as a configuration.
   */
  private patch(name: string, cfg: McpServerConfig | undefined): { changed: boolean; skipped: string[] } {
    for (let attempt = 1; ; attempt++) {
      const read = readRoot(this.file);
      if ("fault" in read) throw new McpConfigFileError(read.fault);
      const changed = cfg !== undefined || Object.hasOwn(obj(read.root.mcpServers) ?? {}, name);
      if (!changed) return { changed, skipped: this.adopt(read.root) };
      const raw = read.raw ?? "{}\n";
      const bom = raw.startsWith("\uFEFF") ? "\uFEFF" : "";
      let text = edited(raw.slice(bom.length), ["mcpServers", name], cfg);
      if (Object.hasOwn(read.root, OLD_APPROVALS_KEY)) text = edited(text, [OLD_APPROVALS_KEY], undefined);
      if (!text.endsWith("\n")) text += "\n";
      this.options.beforeReplace?.();
      if (this.stillAsRead(read)) {
        writeFileAtomic(read.target, bom + text, read.mode);
        return { changed, skipped: this.adopt(obj(JSON.parse(text)) ?? {}) };
      }
      if (attempt >= MAX_ATTEMPTS)
        throw new McpConfigFileError({
          path: this.file,
          error: "The file kept changing while the change was being saved",
          line: null,
          col: null,
        });
    }
  }

  /** Whether the file still holds what `read` found there (and is still where it was written). */
  private stillAsRead(read: Read): boolean {
    try {
      const now = readText(this.file);
      return now.raw === read.raw && now.target === read.target;
    } catch {
      return false;
    }
  }

  entries(): [string, McpServerConfig][] {
    return [...this.servers.entries()];
  }

  get(name: string): McpServerConfig | undefined {
    return this.servers.get(name);
  }

  /** Saves one server's configuration; every other entry and key of the file stays as it is. */
  put(name: string, cfg: McpServerConfig): { skipped: string[] } {
    return this.patch(name, cfg);
  }

  /** Removes one server from the file; false when the file did not hold it. */
  remove(name: string): { removed: boolean; skipped: string[] } {
    const { changed, skipped } = this.patch(name, undefined);
    return { removed: changed, skipped };
  }
}
