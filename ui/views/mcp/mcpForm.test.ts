import { describe, expect, it } from "vitest";
import { mcpFormProblem } from "./McpServersDialog";

const form = (f: Partial<{ name: string; transport: string; command: string; url: string }>) => ({
  name: "",
  transport: "stdio",
  command: "",
  url: "",
  ...f,
});

describe("MCP add form", () => {
  it.each([
    [form({}), "mcp.settings.nameRequired"],
    [form({ name: "fs" }), "mcp.settings.commandRequired"],
    [form({ name: "fs", command: "npx" }), null],
    // Only the HTTP form checks a taken name; the engine answers for stdio servers.
    [form({ name: "taken", command: "npx" }), null],
    [form({ name: " taken ", transport: "http", url: "https://x" }), "mcp.settings.nameTaken"],
    [form({ name: "web", transport: "http" }), "mcp.settings.urlRequired"],
    [form({ name: "web", transport: "http", url: "example.com/mcp" }), "mcp.settings.urlAbsolute"],
    [form({ name: "web", transport: "http", url: "file:///etc/passwd" }), "mcp.settings.urlAbsolute"],
    [form({ name: "web", transport: "http", url: "https://example.com/mcp" }), null],
  ])("%j gives %s", (f, key) => {
    expect(mcpFormProblem(f, ["taken"])?.key ?? null).toBe(key);
  });
});
