// What the connectors panel computes without drawing: the add forms' checks and the configuration
// they send, tool tags, the status labels and the error-output lines.

export interface KeyValueRow {
  key: string;
  value: string;
}

export interface McpAddForm {
  name: string;
  transport: "stdio" | "http";
  command: string;
  args: string;
  env: KeyValueRow[];
  url: string;
  headers: KeyValueRow[];
  toolTimeoutMs: string;
  instructions: string;
}

export function emptyForm(transport: "stdio" | "http"): McpAddForm {
  return {
    name: "",
    transport,
    command: "",
    args: "",
    env: [],
    url: "",
    headers: [],
    toolTimeoutMs: "",
    instructions: "",
  };
}

/** Rows without a key are dropped; a later row with the same key wins. */
export function rowsToRecord(rows: KeyValueRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const k = r.key.trim();
    if (k) out[k] = r.value;
  }
  return out;
}

/** A positive whole number of milliseconds, or nothing: anything else is left out of the configuration. */
export function parseTimeout(text: string): number | undefined {
  const s = text.trim();
  if (!/^\d+$/.test(s)) return undefined;
  const n = Number(s);
  return Number.isSafeInteger(n) && n > 0 ? n : undefined;
}

/** Reads an add form into the configuration the engine checks again. */
export function configFromForm(f: Partial<McpAddForm> & { transport: string }): Record<string, unknown> {
  const extra: Record<string, unknown> = {};
  const instructions = (f.instructions ?? "").trim();
  if (instructions) extra.instructions = instructions;
  const timeout = parseTimeout(f.toolTimeoutMs ?? "");
  if (timeout !== undefined) extra.toolTimeoutMs = timeout;
  if (f.transport === "http")
    return { transport: "http", url: (f.url ?? "").trim(), headers: rowsToRecord(f.headers ?? []), ...extra };
  const args = (f.args ?? "")
    .split("\n")
    .map((a) => a.trim())
    .filter(Boolean);
  return { transport: "stdio", command: (f.command ?? "").trim(), args, env: rowsToRecord(f.env ?? []), ...extra };
}

export type McpFormProblem =
  | { key: "mcp.settings.nameRequired" }
  | { key: "mcp.settings.commandRequired" }
  | { key: "mcp.settings.urlRequired" }
  | { key: "mcp.settings.urlAbsolute" }
  | { key: "mcp.settings.nameTaken"; name: string };

/** Checks the add form before anything is sent; the engine checks the configuration again. */
export function mcpFormProblem(
  f: { name: string; transport: string; command: string; url: string },
  existing: string[],
): McpFormProblem | null {
  const name = f.name.trim();
  if (!name) return { key: "mcp.settings.nameRequired" };
  if (f.transport !== "http") return f.command.trim() ? null : { key: "mcp.settings.commandRequired" };
  if (existing.includes(name)) return { key: "mcp.settings.nameTaken", name };
  const url = f.url.trim();
  if (!url) return { key: "mcp.settings.urlRequired" };
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return { key: "mcp.settings.urlAbsolute" };
  } catch {
    return { key: "mcp.settings.urlAbsolute" };
  }
  return null;
}

const READ_WORDS = new Set(["read", "get", "list", "search", "describe", "fetch", "view"]);
const DESTRUCTIVE_WORDS = new Set(["delete", "remove", "drop", "destroy", "kill", "revoke"]);

/** Tags a tool by the words of its name (split at underscores): reads, or destroys. */
export function toolTags(name: string): ("read-only" | "destructive")[] {
  const words = name.toLowerCase().split("_");
  const tags: ("read-only" | "destructive")[] = [];
  if (words.some((w) => READ_WORDS.has(w))) tags.push("read-only");
  if (words.some((w) => DESTRUCTIVE_WORDS.has(w))) tags.push("destructive");
  return tags;
}

// The same names the engine masks in what it reports: the form hides their values while typing too.
const SECRET_NAME = /KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|AUTH|COOKIE|SESSION/i;

export function isSecretName(key: string): boolean {
  return SECRET_NAME.test(key);
}

export type StatusDot = "green" | "amber" | "red" | "grey";

const STATUS: Record<string, { key: string; dot: StatusDot; pulse?: boolean }> = {
  connected: { key: "connectors.status.connected", dot: "green" },
  reconnecting: { key: "connectors.status.reconnecting", dot: "amber", pulse: true },
  connecting: { key: "connectors.status.connecting", dot: "amber", pulse: true },
  "pending-approval": { key: "connectors.status.pending-approval", dot: "amber" },
  "needs-auth": { key: "connectors.status.needs-auth", dot: "amber" },
  "needs-reconnect": { key: "connectors.status.needs-reconnect", dot: "red" },
  error: { key: "connectors.status.error", dot: "red" },
  // The engine's own word for a server that could not start or lost its connection.
  failed: { key: "connectors.status.error", dot: "red" },
  disconnected: { key: "connectors.status.disconnected", dot: "grey" },
};

/** A status's label key (or, for an unknown status, its own text) and the colour of its dot. */
export function statusView(status: string): { key: string | null; text: string; dot: StatusDot; pulse: boolean } {
  const s = STATUS[status];
  if (!s) return { key: null, text: status, dot: "grey", pulse: false };
  return { key: s.key, text: status, dot: s.dot, pulse: !!s.pulse };
}

export const ERROR_CODES = ["ENOENT", "EACCES", "ENOEXEC", "EPERM", "TIMEOUT", "UNKNOWN"] as const;
