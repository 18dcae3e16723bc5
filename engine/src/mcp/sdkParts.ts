// What the engine takes from the MCP SDK at run time, in one place so that it loads as one piece
// (see sdk.ts). Types are imported from the SDK directly where they are used.
export { Client } from "@modelcontextprotocol/sdk/client/index.js";
export { UnauthorizedError, auth } from "@modelcontextprotocol/sdk/client/auth.js";
export { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
export { getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";
export { ReadBuffer, serializeMessage } from "@modelcontextprotocol/sdk/shared/stdio.js";
