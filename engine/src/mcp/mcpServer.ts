import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import type { Transport } from "@modelcontextprotocol/sdk/shared/transport.js";
import { errorText } from "../util/params";
import { serverEnv, type McpServerConfig } from "./mcpConfig";
import { McpOAuthProvider, SignInRequired, type OAuthStore } from "./mcpOAuth";
import { mcpSdk, mcpSdkIfLoaded } from "./sdk";
import { StderrTail } from "./stderrTail";
import { GroupStdioTransport } from "./stdioTransport";

// One configured MCP server as the manager holds it, how its connection is made, and what a
// failure to connect is called. The manager (mcpManager.ts) decides when each server runs.

/**
 * "reconnecting" is a connection asked for again; "needs-reconnect" a connection that ended on
 * its own after it was made; "pending-approval" a server whose command has not run because the
 * user has not approved its configuration yet.
 */
export type ServerStatus =
  | "connecting"
  | "reconnecting"
  | "connected"
  | "failed"
  | "disconnected"
  | "needs-auth"
  | "needs-reconnect"
  | "pending-approval";

const START_CODES = ["ENOENT", "EACCES", "ENOEXEC", "EPERM"];

/** Why a server could not be reached, as one of the codes the page explains. */
export function mcpErrorCode(err: unknown): string {
  const code = (err as { code?: unknown } | null)?.code;
  if (typeof code === "string" && START_CODES.includes(code)) return code;
  // The protocol's request timeout, or a timer of the transport.
  if (code === -32001 || /\btimed? ?out\b/i.test(errorText(err))) return "TIMEOUT";
  return "UNKNOWN";
}

/** True when the server turned us away for want of (valid) credentials. */
export function needsSignIn(err: unknown): boolean {
  // Only the SDK makes its own refusal, so an SDK not loaded yet cannot have made this one.
  const sdk = mcpSdkIfLoaded();
  return (
    (sdk !== undefined && err instanceof sdk.UnauthorizedError) ||
    err instanceof SignInRequired ||
    (err instanceof Error && (err as { code?: unknown }).code === 401)
  );
}

export interface RemoteTool {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export const CONNECT_TIMEOUT_MS = 30_000;
export const CLIENT_INFO = { name: "halvon", version: "0.1.0" };

/** One configured server and, while it runs, its connection. */
export class ServerHandle {
  status: ServerStatus = "disconnected";
  error: string | null = null;
  errorCode: string | null = null;
  tools: RemoteTool[] = [];
  readonly stderr = new StderrTail();
  client: Client | null = null;
  pid: number | null = null;
  /** Set while we close the connection ourselves, so that the close is not reported as a crash. */
  closingOnPurpose = false;

  constructor(
    readonly name: string,
    public config: McpServerConfig,
  ) {}

  stderrLines(): string[] {
    return this.stderr.all();
  }

  lastStderrLine(): string | undefined {
    return this.stderrLines()
      .filter((l) => l.trim())
      .at(-1);
  }
}

export function transportFor(handle: ServerHandle, oauth?: OAuthStore): Transport {
  const cfg = handle.config;
  if (cfg.transport === "stdio") {
    return new GroupStdioTransport(
      { command: cfg.command, args: cfg.args, env: serverEnv(cfg), ...(cfg.cwd ? { cwd: cfg.cwd } : {}) },
      (text) => handle.stderr.push(text),
    );
  }
  // Stored sign-in tokens are offered (and refreshed) on their own; without any the server's
  // refusal is reported as a sign-in to be started by the user, never opened unasked.
  const authProvider =
    oauth && oauth.hasTokens(handle.name, cfg.url)
      ? new McpOAuthProvider(oauth, handle.name, cfg.url, null)
      : undefined;
  return new (mcpSdk().StreamableHTTPClientTransport)(new URL(cfg.url), {
    requestInit: { headers: cfg.headers },
    ...(authProvider ? { authProvider } : {}),
  });
}

/** Connects to a configuration once, lists its tools and closes again. */
export async function dryRunServer(
  cfg: McpServerConfig,
): Promise<{ tools: { name: string; description: string }[]; stderr: string[] }> {
  const h = new ServerHandle("dry-run", cfg);
  const client = new (mcpSdk().Client)(CLIENT_INFO);
  try {
    await client.connect(transportFor(h), { timeout: CONNECT_TIMEOUT_MS });
    const listed = await client.listTools(undefined, { timeout: CONNECT_TIMEOUT_MS });
    return {
      tools: listed.tools.map((t) => ({ name: t.name, description: t.description ?? "" })),
      stderr: h.stderrLines(),
    };
  } catch (err) {
    const e = new Error(errorText(err)) as Error & { stderr?: string[] };
    e.stderr = h.stderrLines();
    throw e;
  } finally {
    await client.close().catch(() => {});
  }
}
