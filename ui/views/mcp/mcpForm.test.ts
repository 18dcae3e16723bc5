import { describe, expect, it } from "vitest";
import { mcpFormProblem, toolTags } from "./McpServersDialog";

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

describe("MCP tool tags", () => {
  it.each([
    ["list_files", ["read-only"]],
    ["read_text_file", ["read-only"]],
    ["drop_table", ["destructive"]],
    ["Delete_Item", ["destructive"]],
    ["getter", []],
    ["dropbox_sync", []],
    ["list_and_delete", ["read-only", "destructive"]],
  ])("%s is tagged %j", (name, tags) => {
    expect(toolTags(name)).toEqual(tags);
  });
});
