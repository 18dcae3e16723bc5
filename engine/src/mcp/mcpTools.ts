import { UserAbort } from "../model/modelClient";
import type { ToolOutcome } from "../tools/types";
import { errorText } from "../util/params";
import type { ServerHandle } from "./mcpServer";

// How a server's tools meet the model: their names, their calls and their results as text.

const CALL_TIMEOUT_MS = 10 * 60_000;

/** A tool name the model may call: letters, digits, "_" and "-", at most 64 characters. */
export function mcpToolName(server: string, tool: string): string {
  return `mcp__${server}__${tool.replace(/[^A-Za-z0-9_-]/g, "_")}`.slice(0, 64);
}

function resultText(result: Record<string, unknown>): string {
  const parts: string[] = [];
  const content = Array.isArray(result.content) ? result.content : [];
  for (const item of content as Record<string, unknown>[]) {
    if (item.type === "text" && typeof item.text === "string") parts.push(item.text);
    else if (item.type === "resource" && item.resource && typeof item.resource === "object") {
      const r = item.resource as Record<string, unknown>;
      parts.push(typeof r.text === "string" ? r.text : `[resource ${String(r.uri ?? "")}]`);
    } else if (item.type === "resource_link") parts.push(`[resource ${String(item.uri ?? "")}]`);
    else parts.push(`[${String(item.type ?? "content")}${item.mimeType ? ` ${String(item.mimeType)}` : ""}]`);
  }
  if (!parts.length && result.structuredContent !== undefined) parts.push(JSON.stringify(result.structuredContent));
  if (!parts.length && "toolResult" in result) parts.push(JSON.stringify(result.toolResult));
  return parts.join("\n");
}

/** Calls one tool of a server's connection; a failure of the call is its result, a stop throws. */
export async function callServerTool(
  h: ServerHandle | undefined,
  server: string,
  tool: string,
  args: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<ToolOutcome> {
  if (!h) return { output: `MCP server ${server} is not configured`, isError: true };
  const client = h.client;
  if (!client || h.status !== "connected")
    return {
      output: `MCP server ${server} is not connected${h.error ? ` (${h.error})` : ""}; reconnect it in the settings`,
      isError: true,
    };
  try {
    const result = (await client.callTool({ name: tool, arguments: args }, undefined, {
      ...(signal ? { signal } : {}),
      timeout: h.config.toolTimeoutMs ?? CALL_TIMEOUT_MS,
    })) as Record<string, unknown>;
    return {
      output: resultText(result),
      isError: result.isError === true,
      metadata: { mcpServer: server, mcpTool: tool },
    };
  } catch (err) {
    if (signal?.aborted) throw new UserAbort();
    return { output: `MCP tool ${server}/${tool} failed: ${errorText(err)}`, isError: true };
  }
}
