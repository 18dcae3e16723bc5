import { describe, expect, it } from "vitest";
import { stderrLine } from "../../sync/mcpRoutes";
import { configFromForm, mcpFormProblem, statusView, toolTags } from "./mcpForm";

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

describe("MCP add form configuration", () => {
  const base = { name: "x", command: " npx ", args: " -y \n\n pkg \n", url: " https://h.test/mcp ", instructions: "" };
  it.each<[string, Parameters<typeof configFromForm>[0], unknown]>([
    [
      "stdio drops keyless env rows, keeps a positive timeout",
      {
        ...base,
        transport: "stdio",
        env: [
          { key: "", value: "lost" },
          { key: " TOKEN ", value: "t" },
        ],
        toolTimeoutMs: "60000",
      },
      { transport: "stdio", command: "npx", args: ["-y", "pkg"], env: { TOKEN: "t" }, toolTimeoutMs: 60000 },
    ],
    [
      "a zero timeout is left out",
      { ...base, transport: "stdio", toolTimeoutMs: "0" },
      { transport: "stdio", command: "npx", args: ["-y", "pkg"], env: {} },
    ],
    [
      "a timeout of letters is left out",
      { ...base, transport: "stdio", toolTimeoutMs: "soon" },
      { transport: "stdio", command: "npx", args: ["-y", "pkg"], env: {} },
    ],
    [
      "http carries headers and instructions",
      {
        ...base,
        transport: "http",
        headers: [{ key: "Authorization", value: "Bearer z" }],
        instructions: " Use search first. ",
        toolTimeoutMs: "90000",
      },
      {
        transport: "http",
        url: "https://h.test/mcp",
        headers: { Authorization: "Bearer z" },
        instructions: "Use search first.",
        toolTimeoutMs: 90000,
      },
    ],
  ])("%s", (_, f, expected) => {
    expect(configFromForm(f)).toEqual(expected);
  });
});

describe("MCP status labels", () => {
  it.each([
    ["connected", "connectors.status.connected", "green", false],
    ["reconnecting", "connectors.status.reconnecting", "amber", true],
    ["connecting", "connectors.status.connecting", "amber", true],
    ["pending-approval", "connectors.status.pending-approval", "amber", false],
    ["needs-auth", "connectors.status.needs-auth", "amber", false],
    ["needs-reconnect", "connectors.status.needs-reconnect", "red", false],
    ["error", "connectors.status.error", "red", false],
    ["failed", "connectors.status.error", "red", false],
    ["disconnected", "connectors.status.disconnected", "grey", false],
    ["sleeping", null, "grey", false],
  ])("%s shows %s with a %s dot", (status, key, dot, pulse) => {
    expect(statusView(status)).toMatchObject({ key, dot, pulse, text: status });
  });
});

describe("MCP error output lines", () => {
  it.each([
    ["plain", "boot failed", { time: "", line: "boot failed" }],
    ["timed", { ts: Date.UTC(2026, 0, 2, 3, 4, 5), line: "x" }, { time: "03:04:05", line: "x" }],
    ["bad time", { ts: "never", line: "y" }, { time: "", line: "y" }],
    ["no line", { ts: 1 }, null],
    ["nothing", null, null],
  ])("%s", (_, input, expected) => {
    expect(stderrLine(input)).toEqual(expected);
  });
});
