// The MCP servers dialog: the engine's servers with their state and tools, adding a server
// (a local program or an HTTP address), removing, reconnecting and reading a server's log.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { invokeCommand } from "../../bridge/invoke";
import { useTranslate } from "../../i18n";
import { useMcpSettings } from "../../stores/mcpSettings";
import { useToolsStore } from "../../stores/tools";
import "../changes/changes.css";

export const useMcpDialog = useMcpSettings;

interface ServerRecord {
  name: string;
  transport?: string;
  status?: string;
  error?: string | null;
  command?: string;
  args?: string[];
  url?: string;
  tools?: { name: string; description?: string }[];
  toolCount?: number;
}

/** Reads the add form into the configuration the engine checks again. */
export function configFromForm(f: { transport: string; command: string; args: string; env: string; url: string }) {
  if (f.transport === "http") return { transport: "http", url: f.url.trim() };
  const env: Record<string, string> = {};
  for (const line of f.env.split("\n")) {
    const i = line.indexOf("=");
    if (i > 0) env[line.slice(0, i).trim()] = line.slice(i + 1);
  }
  const args = f.args
    .split("\n")
    .map((a) => a.trim())
    .filter(Boolean);
  return { transport: "stdio", command: f.command.trim(), args, env };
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

function ServerRow({ s }: { s: ServerRecord }) {
  const t = useTranslate();
  const busy = useMcpSettings((x) => x.busy);
  const logs = useMcpSettings((x) => x.logs);
  const run = (cmd: "mcp_remove" | "mcp_reconnect") => {
    if (cmd === "mcp_remove" && !window.confirm(t("mcp.settings.removeConfirm", { name: s.name }))) return;
    useMcpSettings.getState().setBusy(s.name);
    void invokeCommand(cmd, { name: s.name }).catch(() => useMcpSettings.getState().setBusy(null));
  };
  const status = s.status ?? "disconnected";
  return (
    <div className="mcp-server" data-testid="mcp-server">
      <div className="rs-row">
        <strong className="grow">{s.name}</strong>
        <span className="rs-badge" data-testid="mcp-status">
          {t(`mcp.settings.status.${status}`)}
        </span>
        <span className="rs-badge">{t("mcp.settings.tools", { count: s.toolCount ?? s.tools?.length ?? 0 })}</span>
      </div>
      <div className="muted approval-detail">
        {s.transport === "http" ? s.url : [s.command, ...(s.args ?? [])].join(" ")}
      </div>
      {s.error && <div className="approval-detail">{s.error}</div>}
      {!!s.tools?.length && (
        <div className="approval-detail" data-testid="mcp-tools">
          {s.tools.map((x, i) => (
            <span key={x.name} title={x.description?.slice(0, 80)}>
              {i > 0 && ", "}
              {x.name}
              {toolTags(x.name).map((tag) => (
                <span key={tag} className={"rs-badge mcp-tag-" + tag}>
                  {tag}
                </span>
              ))}
            </span>
          ))}
        </div>
      )}
      <div className="approval-actions">
        {status === "needs-auth" && (
          <button
            type="button"
            className="secondary-button small"
            onClick={() => void invokeCommand("mcp_oauth_start", { name: s.name }).catch(() => undefined)}
          >
            {t("mcp.settings.authenticate")}
          </button>
        )}
        <button
          type="button"
          className="secondary-button small"
          disabled={busy === s.name}
          onClick={() => run("mcp_reconnect")}
        >
          {t("mcp.settings.reconnect")}
        </button>
        <button
          type="button"
          className="secondary-button small"
          onClick={() => void invokeCommand("mcp_get_stderr", { name: s.name }).catch(() => undefined)}
        >
          {t("mcp.settings.logs")}
        </button>
        <button
          type="button"
          className="secondary-button small"
          disabled={busy === s.name}
          onClick={() => run("mcp_remove")}
        >
          {t("mcp.settings.remove")}
        </button>
      </div>
      {logs?.name === s.name && (
        <pre className="mcp-log" data-testid="mcp-log">
          {logs.lines.length ? logs.lines.join("\n") : t("mcp.settings.noLogs")}
        </pre>
      )}
    </div>
  );
}

/** The servers, their state and the add form: in the dialog and in the settings' connectors section. */
interface ConfigError {
  scope: string;
  path: string;
  error: string;
  line?: number;
  col?: number;
}

/** The engine could not read the MCP configuration file: where, and a retry. */
function ConfigErrorBanner() {
  const t = useTranslate();
  const e = useToolsStore((s) => s.mcpConfigError) as ConfigError | null;
  if (!e) return null;
  const at = e.line !== undefined ? t("mcp.settings.parseLine", { line: e.line, col: e.col ?? 0 }) : "";
  return (
    <div className="approval-detail" role="alert" data-testid="mcp-config-error">
      <strong>{t("mcp.settings.parseError", { scope: e.scope })}</strong> <code>{e.path}</code>
      <div>
        {at}
        {e.error}
      </div>
      <button
        type="button"
        className="secondary-button small"
        onClick={() => {
          useToolsStore.getState().setMcpConfigError(null);
          void invokeCommand("mcp_list", {}).catch(() => undefined);
        }}
      >
        {t("mcp.settings.retryParse")}
      </button>
    </div>
  );
}

export function McpServersPanel() {
  const t = useTranslate();
  const notice = useMcpSettings((s) => s.notice);
  const busy = useMcpSettings((s) => s.busy);
  const servers = useToolsStore((s) => s.mcpServers) as ServerRecord[];
  const [form, setForm] = useState({ name: "", transport: "stdio", command: "", args: "", env: "", url: "" });
  useEffect(() => {
    void invokeCommand("mcp_list", {}).catch(() => undefined);
  }, []);
  const field = (k: keyof typeof form) => ({
    value: form[k],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [k]: e.target.value }),
  });
  const [problem, setProblem] = useState<McpFormProblem | null>(null);
  const add = () => {
    const name = form.name.trim();
    const found = mcpFormProblem(
      form,
      servers.map((x) => x.name),
    );
    setProblem(found);
    if (found) return;
    useMcpSettings.getState().setBusy(name);
    void invokeCommand("mcp_add", { name, config: configFromForm(form) }).catch(() =>
      useMcpSettings.getState().setBusy(null),
    );
  };
  return (
    <>
      <ConfigErrorBanner />
      {notice && (
        <div className={notice.ok ? "muted" : "approval-detail"} role="status" data-testid="mcp-notice">
          {notice.text}
        </div>
      )}
      {servers.length ? (
        servers.map((s) => <ServerRow key={s.name} s={s} />)
      ) : (
        <div className="muted">{t("mcp.settings.empty")}</div>
      )}
      <div className="mcp-form">
        <label>
          {t("mcp.settings.name")}
          <input data-testid="mcp-name" {...field("name")} />
        </label>
        <label>
          {t("mcp.settings.transport")}
          <select data-testid="mcp-transport" {...field("transport")}>
            <option value="stdio">stdio</option>
            <option value="http">http</option>
          </select>
        </label>
        {form.transport === "stdio" ? (
          <>
            <label>
              {t("mcp.settings.command")}
              <input data-testid="mcp-command" {...field("command")} />
            </label>
            <label>
              {t("mcp.settings.args")}
              <textarea rows={3} data-testid="mcp-args" {...field("args")} />
            </label>
            <label>
              {t("mcp.settings.env")}
              <textarea rows={2} data-testid="mcp-env" {...field("env")} />
            </label>
          </>
        ) : (
          <label>
            {t("mcp.settings.url")}
            <input data-testid="mcp-url" {...field("url")} />
          </label>
        )}
      </div>
      {problem && (
        <div className="approval-detail" role="alert" data-testid="mcp-form-problem">
          {t(problem.key, "name" in problem ? { name: problem.name } : undefined)}
        </div>
      )}
      <div className="dialog-actions">
        <button
          type="button"
          className="send-button"
          disabled={!!busy || !form.name.trim()}
          onClick={add}
          data-testid="mcp-add"
        >
          {t("mcp.settings.add")}
        </button>
      </div>
    </>
  );
}

export function McpServersDialog() {
  const t = useTranslate();
  const open = useMcpSettings((s) => s.open);
  if (!open) return null;
  return (
    <Dialog.Root open onOpenChange={(o) => !o && useMcpSettings.getState().setOpen(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog mcp-dialog" aria-describedby={undefined} data-testid="mcp-dialog">
          <Dialog.Title>{t("mcp.settings.title")}</Dialog.Title>
          <McpServersPanel />
          <div className="dialog-actions">
            <button type="button" className="secondary-button" onClick={() => useMcpSettings.getState().setOpen(false)}>
              {t("mcp.settings.close")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
