import { createHash } from "node:crypto";
import * as fs from "node:fs";
import * as path from "node:path";
import type { McpTransport } from "../protocol/generated/events";
import { obj } from "../util/params";

export type { McpTransport };

export interface StdioServerConfig {
  transport: "stdio";
  command: string;
  args: string[];
  env: Record<string, string>;
  cwd?: string;
  instructions?: string;
  toolTimeoutMs?: number;
}

export interface HttpServerConfig {
  transport: "http";
  url: string;
  headers: Record<string, string>;
  instructions?: string;
  toolTimeoutMs?: number;
}

export type McpServerConfig = StdioServerConfig | HttpServerConfig;

export class McpConfigInvalid extends Error {}

// Server names become part of tool names the model calls, which allow only these characters.
const NAME_RE = /^[A-Za-z0-9_-]{1,40}$/;

export function checkServerName(name: string): void {
  if (!NAME_RE.test(name))
    throw new McpConfigInvalid(`Invalid server name ${JSON.stringify(name)}: use 1 to 40 letters, digits, "-" or "_"`);
}

function textRecord(value: unknown, what: string): Record<string, string> {
  if (value === undefined || value === null) return {};
  const o = obj(value);
  if (!o) throw new McpConfigInvalid(`"${what}" must be an object of texts`);
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(o)) {
    if (typeof v !== "string") throw new McpConfigInvalid(`"${what}.${k}" must be text`);
    out[k] = v;
  }
  return out;
}

// Instructions go into every prompt that offers the server's tools: kept short.
const MAX_INSTRUCTIONS = 4000;
// A tool call may run for at most a day; longer values are refused rather than overflowing timers.
const MAX_TOOL_TIMEOUT_MS = 24 * 3600_000;

/** The settings both transports share: extra model instructions and a per-call time limit. */
function commonFields(o: Record<string, unknown>): { instructions?: string; toolTimeoutMs?: number } {
  const out: { instructions?: string; toolTimeoutMs?: number } = {};
  if (o.instructions !== undefined && o.instructions !== null) {
    if (typeof o.instructions !== "string") throw new McpConfigInvalid('"instructions" must be text');
    if (o.instructions.length > MAX_INSTRUCTIONS)
      throw new McpConfigInvalid(`"instructions" must be at most ${MAX_INSTRUCTIONS} characters`);
    if (o.instructions.trim()) out.instructions = o.instructions.trim();
  }
  if (o.toolTimeoutMs !== undefined && o.toolTimeoutMs !== null) {
    const t = o.toolTimeoutMs;
    if (typeof t !== "number" || !Number.isInteger(t) || t <= 0 || t > MAX_TOOL_TIMEOUT_MS)
      throw new McpConfigInvalid(
        `"toolTimeoutMs" must be a whole number of milliseconds from 1 to ${MAX_TOOL_TIMEOUT_MS}`,
      );
    out.toolTimeoutMs = t;
  }
  return out;
}

/** Finds a program the way a shell would: a path is taken as is, a bare name is looked up on PATH. */
export function whichCommand(command: string, envPath = process.env.PATH ?? ""): string | null {
  const executable = (p: string) => {
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return fs.statSync(p).isFile();
    } catch {
      return false;
    }
  };
  if (command.includes("/")) return path.isAbsolute(command) && executable(command) ? command : null;
  for (const dir of envPath.split(":")) {
    if (!dir) continue;
    const candidate = path.join(dir, command);
    if (executable(candidate)) return candidate;
  }
  return null;
}

/**
 * Checks a configuration as the page or the file gives it and returns it in its one
 * canonical shape. A stdio server's program must exist and its arguments must be a list
 * of texts: they are handed to the program as they are, never through a shell.
 */
export function parseServerConfig(raw: unknown, opts: { checkCommand?: boolean } = {}): McpServerConfig {
  const o = obj(raw);
  if (!o) throw new McpConfigInvalid("The server configuration must be an object");
  const transport = o.transport ?? o.type ?? (typeof o.url === "string" ? "http" : "stdio");
  if (transport === "stdio") {
    if (typeof o.command !== "string" || o.command.trim() === "")
      throw new McpConfigInvalid('"command" must be a non-empty text');
    const args = o.args ?? [];
    if (!Array.isArray(args) || !args.every((a) => typeof a === "string"))
      throw new McpConfigInvalid('"args" must be a list of texts');
    const command = o.command.trim();
    if (opts.checkCommand !== false && whichCommand(command) === null)
      throw new McpConfigInvalid(`Command not found: ${command}`);
    const cfg: StdioServerConfig = {
      transport: "stdio",
      command,
      args: args as string[],
      env: textRecord(o.env, "env"),
      ...commonFields(o),
    };
    if (o.cwd !== undefined && o.cwd !== null) {
      if (typeof o.cwd !== "string" || !path.isAbsolute(o.cwd))
        throw new McpConfigInvalid('"cwd" must be an absolute path');
      cfg.cwd = o.cwd;
    }
    return cfg;
  }
  if (transport === "http" || transport === "streamable-http" || transport === "streamableHttp") {
    if (typeof o.url !== "string") throw new McpConfigInvalid('"url" must be text');
    let url: URL;
    try {
      url = new URL(o.url);
    } catch {
      throw new McpConfigInvalid(`Not a valid address: ${o.url}`);
    }
    if (url.protocol !== "http:" && url.protocol !== "https:")
      throw new McpConfigInvalid(`Only http and https addresses are allowed: ${o.url}`);
    return { transport: "http", url: url.toString(), headers: textRecord(o.headers, "headers"), ...commonFields(o) };
  }
  throw new McpConfigInvalid(`Unknown transport: ${JSON.stringify(transport)} (use "stdio" or "http")`);
}

/** What an approval covers, as one text: what runs and where it connects, nothing else. */
export function canonicalConfig(cfg: McpServerConfig): string {
  const canonical =
    cfg.transport === "stdio"
      ? { t: cfg.transport, c: cfg.command, a: cfg.args, e: Object.entries(cfg.env).sort(), d: cfg.cwd ?? null }
      : { t: cfg.transport, u: cfg.url, h: Object.entries(cfg.headers).sort() };
  return JSON.stringify(canonical);
}

/** Identifies what the user approved: any change to what runs or where it connects asks again. */
export function configHash(cfg: McpServerConfig): string {
  return createHash("sha256").update(canonicalConfig(cfg)).digest("hex").slice(0, 16);
}

const SECRET_NAME = /KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|AUTH|COOKIE|SESSION/i;

/** The values of secret-named environment variables and headers, which must never reach a log. */
export function secretValues(cfg: McpServerConfig): string[] {
  const rec = cfg.transport === "stdio" ? cfg.env : cfg.headers;
  return Object.entries(rec)
    .filter(([k, v]) => SECRET_NAME.test(k) && v !== "")
    .map(([, v]) => v);
}

/** Environment values and headers are shown by name only when the name looks like a secret. */
export function redactRecord(rec: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(rec)) out[k] = SECRET_NAME.test(k) ? "••••••" : v;
  return out;
}

/**
 * The environment a stdio server starts with: the user's own, minus this program's
 * secret-named variables, plus what its configuration sets.
 */
export function serverEnv(cfg: StdioServerConfig): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (v === undefined) continue;
    if (k.startsWith("HALVON_") && SECRET_NAME.test(k)) continue;
    env[k] = v;
  }
  return { ...env, ...cfg.env };
}
