import type { Client } from "@modelcontextprotocol/sdk/client/index.js";
import type { Emitter } from "../protocol/emitter";
import type { McpApprovalRequest, McpServerStatus } from "../protocol/generated/events";
import type { ToolDef } from "../tools/types";
import { errorText } from "../util/params";
import { McpApprovals, type ApprovalScope } from "./mcpApprovals";
import { configHash, redactRecord, secretValues, type McpServerConfig } from "./mcpConfig";
import { McpConfigFile, McpConfigFileError } from "./mcpConfigFile";
import { OAuthStore, SignInFlow } from "./mcpOAuth";
import {
  CLIENT_INFO,
  CONNECT_TIMEOUT_MS,
  mcpErrorCode,
  needsSignIn,
  ServerHandle,
  transportFor,
  type RemoteTool,
} from "./mcpServer";
import { callServerTool, mcpToolName } from "./mcpTools";
import { mcpSdk } from "./sdk";
import { GroupStdioTransport } from "./stdioTransport";

const SIGN_IN_TIMEOUT_MS = 10 * 60_000;

/**
 * The engine's MCP servers: their configuration, connections, tools and approvals. A server
 * that fails or exits is marked so and can be reconnected; nothing it does can end the engine.
 *
 * A server's command runs (or its address is reached) only once the user has approved that
 * exact configuration: by adding it through the page, or by answering the question asked for a
 * configuration that came from the file. Nothing is started to find out what a server offers.
 */
export class McpManager {
  readonly config: McpConfigFile;
  /** Configurations approved "always", kept where only this program can make them count. */
  readonly approvals: McpApprovals;
  private readonly servers = new Map<string, ServerHandle>();
  readonly oauth: OAuthStore;
  private readonly signIns = new Map<string, SignInFlow>();

  constructor(
    appHome: string,
    private readonly emitter: Emitter,
    private readonly signInTimeoutMs = SIGN_IN_TIMEOUT_MS,
  ) {
    this.config = new McpConfigFile(appHome);
    this.approvals = new McpApprovals(appHome, (event, message) => this.emitter.log("warn", event, message));
    this.oauth = new OAuthStore(appHome);
  }

  /** Secrets in the servers' settings (tokens in their environment or headers) and sign-in tokens. */
  heldSecrets(): string[] {
    return [...this.config.entries().flatMap(([, cfg]) => secretValues(cfg)), ...this.oauth.secrets()];
  }

  /** Loads the configuration and connects every approved server in the background. */
  start(): void {
    const { fileError, skipped } = this.config.load();
    if (fileError) {
      this.emitter.emit("mcpConfigError", { scope: "user", ...fileError });
      this.emitter.log("warn", "engine.mcp.config_invalid", `The MCP configuration cannot be read: ${fileError.error}`);
    }
    this.logSkipped(skipped);
    this.approvals.load();
    for (const [name, cfg] of this.config.entries()) {
      const h = new ServerHandle(name, cfg);
      this.servers.set(name, h);
      void this.connect(h);
    }
  }

  statusList(): McpServerStatus[] {
    return [...this.servers.values()].map((h) => {
      const cfg = h.config;
      return {
        name: h.name,
        transport: cfg.transport,
        status: h.status,
        error: h.error,
        ...(h.errorCode ? { errorCode: h.errorCode } : {}),
        pid: h.status === "connected" ? h.pid : null,
        ...(cfg.transport === "stdio"
          ? { command: cfg.command, args: cfg.args, env: redactRecord(cfg.env) }
          : { url: cfg.url, headers: redactRecord(cfg.headers) }),
        ...(cfg.instructions ? { instructions: cfg.instructions } : {}),
        ...(cfg.toolTimeoutMs ? { toolTimeoutMs: cfg.toolTimeoutMs } : {}),
        tools: h.tools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })),
        toolCount: h.tools.length,
        configHash: configHash(cfg),
        approved: this.approvals.has(cfg),
        ...(h.status === "pending-approval" ? { approvalRequest: this.approvalRequest(h) } : {}),
      };
    });
  }

  emitStatus(): void {
    this.emitter.emit("mcpStatus", { servers: this.statusList() });
  }

  has(name: string): boolean {
    return this.servers.has(name);
  }

  stderrOf(name: string): string[] | null {
    return this.servers.get(name)?.stderrLines() ?? null;
  }

  async add(name: string, cfg: McpServerConfig): Promise<ServerHandle> {
    // Saved first: a file that cannot take the change leaves everything as it was.
    const { skipped } = this.changeFile(() => this.config.put(name, cfg));
    this.logSkipped(skipped);
    // Adding a server is the user's approval of what it runs.
    this.approvals.approve(cfg, "always");
    const old = this.servers.get(name);
    if (old) await this.disconnect(old);
    this.cancelSignIn(name);
    const h = new ServerHandle(name, cfg);
    this.servers.set(name, h);
    this.followFile(name);
    await this.connect(h);
    return h;
  }

  async remove(name: string): Promise<boolean> {
    const { removed, skipped } = this.changeFile(() => this.config.remove(name));
    this.logSkipped(skipped);
    const h = this.servers.get(name);
    if (h) {
      this.servers.delete(name);
      await this.disconnect(h);
      this.approvals.delete(h.config);
    }
    this.cancelSignIn(name);
    this.oauth.forget(name);
    this.followFile(name);
    this.emitStatus();
    return removed || !!h;
  }

  /**
   * Brings the servers in line with the file as last read, for every server but the one just
   * changed: one added by hand is taken up (and waits for approval), one whose configuration
   * was edited by hand starts again under the new one (asking first), one removed by hand stops.
   */
  private followFile(changed: string): void {
    for (const [name, cfg] of this.config.entries()) {
      if (name === changed) continue;
      const h = this.servers.get(name);
      if (!h) {
        const added = new ServerHandle(name, cfg);
        this.servers.set(name, added);
        void this.connect(added);
      } else if (configHash(h.config) !== configHash(cfg)) {
        h.config = cfg;
        void this.disconnect(h).then(() => this.connect(h));
      }
    }
    for (const [name, h] of [...this.servers]) {
      if (name === changed || this.config.get(name)) continue;
      this.servers.delete(name);
      void this.disconnect(h);
    }
  }

  /** Makes one change to the file; one it cannot take is also shown where the file's errors are. */
  private changeFile<T>(change: () => T): T {
    try {
      return change();
    } catch (err) {
      if (err instanceof McpConfigFileError) this.emitter.emit("mcpConfigError", { scope: "user", ...err.detail });
      throw err;
    }
  }

  private logSkipped(skipped: string[]): void {
    for (const s of skipped) this.emitter.log("warn", "engine.mcp.server_skipped", `MCP server skipped: ${s}`);
  }

  async reconnect(name: string): Promise<ServerHandle | null> {
    const h = this.servers.get(name);
    if (!h) return null;
    await this.disconnect(h);
    await this.connect(h, true);
    return h;
  }

  /**
   * Connects, lists the tools and keeps watching the connection; a configuration the user has
   * not approved waits for the answer instead. Never throws.
   */
  async connect(h: ServerHandle, again = false): Promise<void> {
    if (!this.isApproved(h.config)) {
      this.askApproval(h);
      return;
    }
    h.status = again ? "reconnecting" : "connecting";
    h.error = null;
    h.errorCode = null;
    h.tools = [];
    h.closingOnPurpose = false;
    this.emitStatus();
    const client = new (mcpSdk().Client)(CLIENT_INFO);
    h.client = client;
    try {
      const transport = transportFor(h, this.oauth);
      client.onclose = () => this.onClosed(h, client);
      client.onerror = (err) =>
        this.emitter.log("warn", "engine.mcp.transport_error", `MCP server ${h.name}: ${errorText(err)}`);
      await client.connect(transport, { timeout: CONNECT_TIMEOUT_MS });
      h.pid = transport instanceof GroupStdioTransport ? transport.pid : null;
      const listed = await client.listTools(undefined, { timeout: CONNECT_TIMEOUT_MS });
      if (h.client !== client) return;
      h.tools = listed.tools.map((t) => ({
        name: t.name,
        description: t.description ?? "",
        inputSchema: (t.inputSchema as Record<string, unknown>) ?? { type: "object" },
      }));
      h.status = "connected";
      this.emitter.log("info", "engine.mcp.connected", `MCP server ${h.name} connected with ${h.tools.length} tools`);
    } catch (err) {
      if (h.client !== client) return;
      const signIn = needsSignIn(err);
      h.status = signIn ? "needs-auth" : "failed";
      h.errorCode = signIn ? null : mcpErrorCode(err);
      const last = h.lastStderrLine();
      h.error = signIn ? `${h.name} needs you to sign in` : `${errorText(err)}${last ? `: ${last}` : ""}`;
      h.client = null;
      h.closingOnPurpose = true;
      await client.close().catch(() => {});
      this.emitter.log("warn", "engine.mcp.connect_failed", `MCP server ${h.name} could not connect: ${h.error}`);
    }
    this.emitStatus();
  }

  private onClosed(h: ServerHandle, client: Client): void {
    // A connection that fails while it is being made is reported by `connect` itself.
    if (h.client !== client || h.status === "connecting" || h.status === "reconnecting") return;
    h.client = null;
    if (h.closingOnPurpose) {
      h.status = "disconnected";
      return;
    }
    h.status = "needs-reconnect";
    const last = h.lastStderrLine();
    h.error = `The server closed the connection${last ? `: ${last}` : ""}`;
    this.emitter.log("warn", "engine.mcp.server_exited", `MCP server ${h.name} ${h.error}`);
    this.emitStatus();
  }

  private async disconnect(h: ServerHandle): Promise<void> {
    const c = h.client;
    h.closingOnPurpose = true;
    h.client = null;
    h.status = "disconnected";
    h.tools = [];
    if (c) await c.close().catch(() => {});
  }

  async shutdown(): Promise<void> {
    for (const name of [...this.signIns.keys()]) this.cancelSignIn(name);
    await Promise.allSettled([...this.servers.values()].map((h) => this.disconnect(h)));
  }

  // --- sign-in ------------------------------------------------------------------------

  /**
   * Starts the OAuth sign-in of an HTTP server: the page is sent the address to open with
   * "mcpOAuthStart"; the end is "mcpOAuthComplete" (and a reconnect), "mcpOAuthFailed" or,
   * when the user cancels, "mcpOAuthResult".
   */
  async startSignIn(name: string): Promise<void> {
    const h = this.servers.get(name);
    if (!h) throw new Error(`No MCP server is named ${name}`);
    if (h.config.transport !== "http") throw new Error(`${name} is a local server; only HTTP servers sign in`);
    this.cancelSignIn(name);
    const flow = new SignInFlow(this.oauth, name, h.config.url, this.signInTimeoutMs);
    this.signIns.set(name, flow);
    flow.done.then(
      async () => {
        if (this.signIns.get(name) !== flow) return;
        this.signIns.delete(name);
        this.emitter.log("info", "engine.mcp.signed_in", `Signed in to MCP server ${name}`);
        this.emitter.emit("mcpOAuthComplete", { name });
        const current = this.servers.get(name);
        if (current) await this.reconnect(name);
      },
      (err: Error) => {
        if (this.signIns.get(name) === flow) this.signIns.delete(name);
        if (err.message === "cancelled") {
          this.emitter.emit("mcpOAuthResult", { name, ok: false, cancelled: true, error: null });
          return;
        }
        this.emitter.log("warn", "engine.mcp.sign_in_failed", `Sign-in to MCP server ${name} failed: ${err.message}`);
        this.emitter.emit("mcpOAuthFailed", { name, error: err.message });
        // The page's sign-in dialog waits for a result; a failed sign-in ends it too.
        this.emitter.emit("mcpOAuthResult", { name, ok: false, cancelled: false, error: err.message });
      },
    );
    await flow.start({
      started: (authorizationUrl, redirectUri) =>
        this.emitter.emit("mcpOAuthStart", { name, authorizationUrl, redirectUri }),
    });
  }

  /** Abandons a sign-in in progress; false when there was none. */
  cancelSignIn(name: string): boolean {
    const flow = this.signIns.get(name);
    if (!flow) return false;
    flow.cancel();
    return true;
  }

  // --- approvals ----------------------------------------------------------------------

  isApproved(cfg: McpServerConfig): boolean {
    return this.approvals.isApproved(cfg);
  }

  private approvalRequest(h: ServerHandle): McpApprovalRequest {
    const cfg = h.config;
    return {
      name: h.name,
      transport: cfg.transport,
      command: cfg.transport === "stdio" ? cfg.command : cfg.url,
      args: cfg.transport === "stdio" ? cfg.args : [],
      env: cfg.transport === "stdio" ? redactRecord(cfg.env) : {},
      configHash: configHash(cfg),
      sessionId: null,
      toolName: null,
    };
  }

  /** Holds a server back and asks the user whether its command may run. */
  private askApproval(h: ServerHandle): void {
    h.status = "pending-approval";
    h.error = null;
    h.errorCode = null;
    h.tools = [];
    this.emitStatus();
    this.emitter.emit("mcpApprovalRequest", this.approvalRequest(h));
  }

  /**
   * Answers the question about a server: approved, it connects now ("once" for this run of the
   * engine, "always" for this exact configuration); denied, it stays off until asked for again.
   * False when the server was not waiting for an answer.
   */
  answerApproval(server: string, approved: boolean, scope: ApprovalScope): boolean {
    const h = this.servers.get(server);
    if (!h) return false;
    const waiting = h.status === "pending-approval";
    if (approved) {
      this.approvals.approve(h.config, scope);
      if (waiting) void this.connect(h);
    } else if (waiting) {
      h.status = "disconnected";
      this.emitStatus();
    }
    return waiting;
  }

  // --- tools --------------------------------------------------------------------------

  /** The tools of every connected server, as the model is offered them. */
  toolDefs(): ToolDef[] {
    const defs: ToolDef[] = [];
    for (const h of this.servers.values()) {
      if (h.status !== "connected") continue;
      for (const t of h.tools) defs.push(this.toolDef(h.name, t));
    }
    return defs;
  }

  private toolDef(server: string, tool: RemoteTool): ToolDef {
    const name = mcpToolName(server, tool.name);
    const instructions = this.servers.get(server)?.config.instructions;
    return {
      name,
      description: `[${server}] ${tool.description}`.slice(0, 1024),
      parameters: tool.inputSchema,
      ...(instructions ? { instructions: `[${server}] ${instructions}` } : {}),
      needsPermission: true,
      describe: (args) => `${server}: ${tool.name} ${JSON.stringify(args)}`.slice(0, 400),
      // Running the server was the user's approval; its tools are not asked about again.
      approve: async () => {
        const h = this.servers.get(server);
        return h && this.isApproved(h.config) ? "allow" : "deny";
      },
      run: (args, ctx) => callServerTool(this.servers.get(server), server, tool.name, args, ctx.signal),
    };
  }
}
