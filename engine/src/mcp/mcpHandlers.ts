import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import type { McpServerResult } from "../protocol/generated/events";
import { errorText, nonEmptyStr, str, type Unchecked } from "../util/params";
import { RequestError } from "../util/requestError";
import { checkServerName, McpConfigInvalid, parseServerConfig, redactRecord, whichCommand } from "./mcpConfig";
import { dryRunServer } from "./mcpServer";

/** What this area's handlers use of the engine. */
type McpContext = Pick<HandlerContext, "emitter" | "mcp">;

function serverName(params: Unchecked<{ name: string }>): string {
  const name = str(params, "name");
  if (name === null) throw new RequestError("invalid_params", '"name" must be text');
  return name;
}

/** Runs an action that answers with `event`; a failure is both the event's error and a methodError. */
async function answered(
  engine: McpContext,
  event: "mcpAddResult" | "mcpRemoveResult" | "mcpReconnectResult",
  name: string | null,
  action: () => Promise<Pick<McpServerResult, "toolCount" | "needsAuth">>,
): Promise<void> {
  try {
    const extra = await action();
    engine.emitter.emit(event, { ok: true, name, error: null, ...extra });
  } catch (err) {
    engine.emitter.emit(event, { ok: false, name, error: errorText(err) });
    if (err instanceof McpConfigInvalid) throw new RequestError("invalid_params", err.message, { name });
    throw err instanceof RequestError ? err : new RequestError("failed", errorText(err), { name });
  }
}

const mcpList: Handler<"mcpList", McpContext> = (engine) => engine.mcp.emitStatus();

const mcpAdd: Handler<"mcpAdd", McpContext> = (engine, params) => {
  const name = serverName(params);
  return answered(engine, "mcpAddResult", name, async () => {
    checkServerName(name);
    const cfg = parseServerConfig(params.config);
    const h = await engine.mcp.add(name, cfg);
    // Saved and reachable, waiting only for the user to sign in: the page offers "Authenticate".
    if (h.status === "needs-auth") return { toolCount: 0, needsAuth: true };
    if (h.status !== "connected")
      throw new RequestError("failed", `${name} was saved but could not connect: ${h.error ?? "unknown error"}`);
    return { toolCount: h.tools.length };
  });
};

const mcpRemove: Handler<"mcpRemove", McpContext> = (engine, params) => {
  const name = serverName(params);
  return answered(engine, "mcpRemoveResult", name, async () => {
    if (!(await engine.mcp.remove(name))) throw new RequestError("not_found", `No MCP server is named ${name}`);
    return {};
  });
};

const mcpReconnect: Handler<"mcpReconnect", McpContext> = (engine, params) => {
  const name = serverName(params);
  return answered(engine, "mcpReconnectResult", name, async () => {
    const h = await engine.mcp.reconnect(name);
    if (!h) throw new RequestError("not_found", `No MCP server is named ${name}`);
    if (h.status === "pending-approval")
      throw new RequestError("failed", `${name} waits for your approval before its command runs`);
    if (h.status !== "connected")
      throw new RequestError("failed", `${name} could not connect: ${h.error ?? "unknown error"}`);
    return { toolCount: h.tools.length };
  });
};

const mcpApprove: Handler<"mcpApprove", McpContext> = (engine, params) => {
  const name = serverName(params);
  const scope = str(params, "scope") === "always" ? "always" : "once";
  const waiting = engine.mcp.answerApproval(name, true, scope);
  engine.emitter.emit("mcpApprovalResult", { name, ok: true, approved: true, scope, waiting });
};

const mcpDeny: Handler<"mcpDeny", McpContext> = (engine, params) => {
  const name = serverName(params);
  const waiting = engine.mcp.answerApproval(name, false, "once");
  engine.emitter.emit("mcpApprovalResult", { name, ok: true, approved: false, waiting });
};

const mcpGetStderr: Handler<"mcpGetStderr", McpContext> = (engine, params) => {
  const name = serverName(params);
  const lines = engine.mcp.stderrOf(name);
  engine.emitter.emit("mcpGetStderrResult", { name, lines: lines ?? [] });
  if (lines === null) throw new RequestError("not_found", `No MCP server is named ${name}`, { name });
};

const mcpOAuthStart: Handler<"mcpOAuthStart", McpContext> = async (engine, params) => {
  const name = serverName(params);
  try {
    await engine.mcp.startSignIn(name);
  } catch (err) {
    engine.emitter.emit("mcpOAuthFailed", { name, error: errorText(err) });
    throw new RequestError("failed", errorText(err), { name });
  }
};

const mcpOAuthCancel: Handler<"mcpOAuthCancel", McpContext> = (engine, params) => {
  engine.mcp.cancelSignIn(serverName(params));
};

const mcpDryRun: Handler<"mcpDryRun", McpContext> = async (engine, params) => {
  const requestId = str(params, "requestId");
  try {
    const cfg = parseServerConfig(params.config);
    const r = await dryRunServer(cfg);
    engine.emitter.emit("mcpDryRunResult", { requestId, ok: true, error: null, ...r });
  } catch (err) {
    const stderr = (err as { stderr?: string[] }).stderr ?? [];
    engine.emitter.emit("mcpDryRunResult", { requestId, ok: false, error: errorText(err), tools: [], stderr });
  }
};

const mcpWhichCommand: Handler<"mcpWhichCommand", McpContext> = (engine, params) => {
  const command = nonEmptyStr(params, "command");
  const found = command ? whichCommand(command.trim()) : null;
  engine.emitter.emit("mcpWhichCommandResult", {
    requestId: str(params, "requestId"),
    command,
    found: found !== null,
    path: found,
  });
};

const mcpTestConfig: Handler<"mcpTestConfig", McpContext> = (engine, params) => {
  try {
    const cfg = parseServerConfig(params.config);
    const shown =
      cfg.transport === "stdio"
        ? { ...cfg, env: redactRecord(cfg.env) }
        : { ...cfg, headers: redactRecord(cfg.headers) };
    engine.emitter.emit("mcpTestConfigResult", { ok: true, error: null, config: shown });
  } catch (err) {
    engine.emitter.emit("mcpTestConfigResult", { ok: false, error: errorText(err), config: null });
  }
};

export const MCP_HANDLERS = {
  mcpList,
  mcpAdd,
  mcpRemove,
  mcpReconnect,
  mcpApprove,
  mcpDeny,
  mcpGetStderr,
  mcpOAuthStart,
  mcpOAuthCancel,
  mcpDryRun,
  mcpWhichCommand,
  mcpTestConfig,
} satisfies AreaHandlers<McpContext>;
