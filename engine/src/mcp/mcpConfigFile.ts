import * as fs from "node:fs";
import * as path from "node:path";
// The module build: the UMD one loads its parts at run time, which a bundle cannot follow.
import { parse as parseTolerant, printParseErrorCode, type ParseError } from "jsonc-parser/lib/esm/main.js";
import { writeFileAtomic } from "../util/atomicFile";
import { wellFormedJson } from "../util/jsonSafety";
import { obj } from "../util/params";
import { checkServerName, parseServerConfig, type McpServerConfig } from "./mcpConfig";

// The user's servers live in mcp.json under the app home, a file people also edit by hand
// (the Connectors screen shows where it is). The engine therefore never writes its own copy
// over it: each change reads the file again, applies that one change to what is there now and
// writes the result atomically, so keys it does not know, servers added by hand and any other
// edit made since it was read are kept. A file that no longer parses is left as it is and the
// change fails, naming the file and the place.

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

type ReadResult = { root: Record<string, unknown> } | { missing: true } | { fault: ConfigFileError };

function readRoot(file: string): ReadResult {
  let text: string;
  try {
    const size = fs.statSync(file).size;
    if (size > MAX_FILE_BYTES)
      return { fault: { path: file, error: `The file is too large (${size} bytes)`, line: null, col: null } };
    text = fs.readFileSync(file, "utf8").replace(/^\uFEFF/, "");
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return { missing: true };
    return { fault: { path: file, error: String(err), line: null, col: null } };
  }
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { fault: syntaxError(file, text) };
  }
  const root = obj(data);
  if (!root) return { fault: { path: file, error: "The file must hold a JSON object", line: null, col: null } };
  if (root.mcpServers !== undefined && !obj(root.mcpServers))
    return { fault: { path: file, error: '"mcpServers" must be an object', line: null, col: null } };
  return { root };
}

/** The user's servers, kept in one JSON file under the app home. */
export class McpConfigFile {
  readonly file: string;
  private servers = new Map<string, McpServerConfig>();

  constructor(appHome: string) {
    this.file = path.join(appHome, MCP_CONFIG_FILE);
  }

  /** Reads the file; entries that do not check out are skipped and reported, the rest still load. */
  load(): { fileError: ConfigFileError | null; skipped: string[] } {
    this.servers.clear();
    const read = readRoot(this.file);
    if ("fault" in read) return { fileError: read.fault, skipped: [] };
    return { fileError: null, skipped: "root" in read ? this.adopt(read.root) : [] };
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
   * Applies one change to the servers as the file holds them now and writes the file again;
   * `change` answers false when there is nothing to write. Throws McpConfigFileError, with
   * nothing written, when the file cannot be read as a configuration.
   */
  private patch(change: (servers: Record<string, unknown>) => boolean): { changed: boolean; skipped: string[] } {
    const read = readRoot(this.file);
    if ("fault" in read) throw new McpConfigFileError(read.fault);
    const root = "root" in read ? read.root : {};
    const servers = { ...(obj(root.mcpServers) ?? {}) };
    const changed = change(servers);
    const next: Record<string, unknown> = { ...root, mcpServers: servers };
    delete next[OLD_APPROVALS_KEY];
    if (changed) writeFileAtomic(this.file, `${wellFormedJson(JSON.stringify(next, null, 2))}\n`, 0o600);
    return { changed, skipped: this.adopt(next) };
  }

  entries(): [string, McpServerConfig][] {
    return [...this.servers.entries()];
  }

  get(name: string): McpServerConfig | undefined {
    return this.servers.get(name);
  }

  /** Saves one server's configuration; every other entry and key of the file stays as it is. */
  put(name: string, cfg: McpServerConfig): { skipped: string[] } {
    return this.patch((servers) => {
      servers[name] = cfg;
      return true;
    });
  }

  /** Removes one server from the file; false when the file did not hold it. */
  remove(name: string): { removed: boolean; skipped: string[] } {
    const { changed, skipped } = this.patch((servers) => {
      if (!Object.hasOwn(servers, name)) return false;
      delete servers[name];
      return true;
    });
    return { removed: changed, skipped };
  }
}
