// The MCP servers dialog: the engine's servers with their state and tools, adding a server
// (a local program or an HTTP address), removing, reconnecting, approving and reading a server's log.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CommandArgs, CommandName } from "../../transport/commandTable";
import type { McpServerStatus } from "../../transport/generated/events";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useMcpSettings } from "../../stores/mcpSettings";
import { mcpApprovalFrom, useToolsStore } from "../../stores/tools";
import "../changes/changes.css";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";
import { showMcpAnswer } from "./McpApprovalDialog";
import {
  ERROR_CODES,
  configFromForm,
  emptyForm,
  isSecretName,
  mcpFormProblem,
  statusView,
  toolTags,
  type KeyValueRow,
  type McpAddForm,
  type McpFormProblem,
} from "./mcpForm";

export { configFromForm, mcpFormProblem, toolTags } from "./mcpForm";

export const useMcpDialog = useMcpSettings;

type ToolRecord = McpServerStatus["tools"][number];

type Translate = ReturnType<typeof useTranslate>;

function say(text: string, ok = false) {
  useMcpSettings.getState().setNotice({ ok, text });
}

/** Sends a command for one server with its buttons disabled; a failure to send is the panel's feedback. */
function runFor<C extends CommandName>(name: string, cmd: C, args: CommandArgs<C>, then?: () => void) {
  const s = useMcpSettings.getState();
  s.setBusy(name);
  void invokeCommand(cmd, args)
    .then(() => then?.())
    .catch((e: unknown) => {
      useMcpSettings.getState().setBusy(null);
      say(e instanceof Error ? e.message : String(e));
    });
}

function StatusLabel({ status }: { status: string }) {
  const t = useTranslate();
  const v = statusView(status);
  return (
    <span className="rs-badge mcp-status" data-testid="mcp-status">
      <span className={`mcp-dot mcp-dot-${v.dot}${v.pulse ? " mcp-dot-pulse" : ""}`} data-dot={v.dot} aria-hidden />
      {v.key ? t(v.key) : v.text}
    </span>
  );
}

function ToolDetail({ tool, onBack }: { tool: ToolRecord; onBack: () => void }) {
  const t = useTranslate();
  return (
    <div className="mcp-tool-detail" data-testid="mcp-tool-detail">
      <button type="button" className="secondary-button small" onClick={onBack}>
        {t("connectors.tool.back")}
      </button>
      <div className="rs-row">
        <strong>{tool.name}</strong>
        {toolTags(tool.name).map((tag) => (
          <span key={tag} className={"rs-badge mcp-tag-" + tag}>
            {tag}
          </span>
        ))}
      </div>
      {tool.description && <p>{tool.description}</p>}
      <pre className="mcp-log" data-testid="mcp-tool-schema">
        {JSON.stringify(tool.inputSchema ?? {}, null, 2)}
      </pre>
    </div>
  );
}

function ServerDetail({ s, status, t }: { s: McpServerStatus; status: string; t: Translate }) {
  const logs = useMcpSettings((x) => x.logs);
  const [tool, setTool] = useState<ToolRecord | null>(null);
  const [showLogs, setShowLogs] = useState(false);
  const refreshed = useRef(false);
  const tools = s.tools ?? [];
  const count = s.toolCount ?? tools.length;
  const refreshing = status === "connected" && count > 0 && tools.length === 0;
  useEffect(() => {
    if (!refreshing || refreshed.current) return;
    refreshed.current = true;
    void invokeCommand("mcp_list", {}).catch(() => undefined);
  }, [refreshing]);
  if (status === "connected") {
    if (tool) return <ToolDetail tool={tool} onBack={() => setTool(null)} />;
    if (refreshing) return <div className="muted">{t("connectors.tools.refreshing")}</div>;
    if (!tools.length) return <div className="muted">{t("connectors.tools.none")}</div>;
    return (
      <ul className="mcp-tool-list" data-testid="mcp-tools">
        {tools.map((x) => (
          <li key={x.name}>
            <button type="button" className="link-button" onClick={() => setTool(x)} data-testid="mcp-tool">
              <code>{x.name}</code>
            </button>
            {x.description && <span className="muted"> {x.description.slice(0, 80)}</span>}
          </li>
        ))}
      </ul>
    );
  }
  const code = s.errorCode && (ERROR_CODES as readonly string[]).includes(s.errorCode) ? s.errorCode : null;
  const label = statusView(status);
  const toggleLogs = () => {
    if (!showLogs) void invokeCommand("mcp_get_stderr", { name: s.name }).catch((e: Error) => say(e.message));
    setShowLogs(!showLogs);
  };
  return (
    <div data-testid="mcp-server-problem">
      {code ? (
        <div className="approval-detail">
          {t(`mcp.error.${code}`)}
          {s.error && <div className="mcp-raw-error">{s.error}</div>}
        </div>
      ) : s.error ? (
        <div className="approval-detail">{t("connectors.error", { error: s.error })}</div>
      ) : (
        <div className="muted">
          {t("connectors.serverIs", { status: (label.key ? t(label.key) : label.text).toLowerCase() })}
        </div>
      )}
      <button type="button" className="secondary-button small" onClick={toggleLogs} data-testid="mcp-logs-toggle">
        {t(showLogs ? "mcp.logs.hide" : "mcp.logs.show")}
      </button>
      {showLogs && (
        <>
          <button
            type="button"
            className="secondary-button small"
            onClick={() => void invokeCommand("mcp_get_stderr", { name: s.name }).catch((e: Error) => say(e.message))}
          >
            {t("mcp.logs.refresh")}
          </button>
          {logs?.name === s.name && (
            <pre className="mcp-log" data-testid="mcp-log">
              {logs.lines.length ? logs.lines.join("\n") : t("mcp.logs.empty")}
            </pre>
          )}
        </>
      )}
    </div>
  );
}

function ServerRow({ s }: { s: McpServerStatus }) {
  const t = useTranslate();
  const busy = useMcpSettings((x) => x.busy) === s.name;
  const approval = useToolsStore((x) => x.mcpApproval) as { name?: string } | null;
  const [open, setOpen] = useState(false);
  // Remove asks first, in the app's own dialog.
  const [confirmingRemove, setConfirmingRemove] = useState(false);
  const pending = approval?.name === s.name;
  const status = pending ? "pending-approval" : (s.status ?? "disconnected");
  const remove = () => setConfirmingRemove(true);
  const relist = () => {
    useMcpSettings.getState().setBusy(null);
    void invokeCommand("mcp_list", {}).catch(() => undefined);
  };
  const review = () => {
    const a = useToolsStore.getState().mcpApproval as { name?: string } | null;
    if (a?.name === s.name) {
      // The approval dialog follows the request in the store: hand it the same request again.
      useToolsStore.getState().setMcpApproval({ ...a });
      return;
    }
    // The question may have been asked before this page listened: the server's record keeps it.
    if (s.approvalRequest && typeof s.approvalRequest === "object") {
      useToolsStore.getState().setMcpApproval(mcpApprovalFrom({ ...s.approvalRequest, name: s.name }));
      return;
    }
    say(t("connectors.review.unavailable", { name: s.name }));
    relist();
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") {
      e.preventDefault();
      setOpen(!open);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      remove();
    }
  };
  return (
    <div className="mcp-server" data-testid="mcp-server" data-name={s.name}>
      <div
        className="rs-row mcp-server-head"
        tabIndex={0}
        role="button"
        aria-expanded={open}
        onKeyDown={onKey}
        onClick={() => setOpen(!open)}
        data-testid="mcp-server-head"
      >
        <StatusLabel status={status} />
        <strong className="grow">{s.name}</strong>
        <span className="muted">{s.transport || "stdio"}</span>
        <span className="rs-badge">{t("mcp.settings.tools", { count: s.toolCount ?? s.tools?.length ?? 0 })}</span>
      </div>
      <div className="muted approval-detail">
        {s.transport === "http" ? s.url : [s.command, ...(s.args ?? [])].join(" ")}
      </div>
      {open && <ServerDetail s={s} status={status} t={t} />}
      <div className="approval-actions">
        {status === "needs-auth" && (
          <button
            type="button"
            className="secondary-button small"
            disabled={busy}
            onClick={() => runFor(s.name, "mcp_oauth_start", { name: s.name }, relist)}
          >
            {t("mcp.settings.authenticate")}
          </button>
        )}
        {status === "pending-approval" && (
          <>
            <button type="button" className="secondary-button small" disabled={busy} onClick={review}>
              {t("connectors.review")}
            </button>
            <button
              type="button"
              className="secondary-button small"
              disabled={busy}
              onClick={() => {
                useToolsStore.getState().setMcpApproval(null);
                showMcpAnswer(s.name, false);
                runFor(s.name, "mcp_deny", { name: s.name }, relist);
              }}
            >
              {t("connectors.deny")}
            </button>
          </>
        )}
        <button
          type="button"
          className="secondary-button small"
          disabled={busy || status === "pending-approval"}
          onClick={() => runFor(s.name, "mcp_reconnect", { name: s.name })}
        >
          {t("mcp.settings.reconnect")}
        </button>
        <button type="button" className="secondary-button small" disabled={busy} onClick={remove}>
          {t("mcp.settings.remove")}
        </button>
      </div>
      {confirmingRemove && (
        <ConfirmDialog
          title={t("mcp.settings.removeConfirm", { name: s.name })}
          confirmLabel={t("mcp.settings.remove")}
          cancelLabel={t("connectors.form.cancel")}
          testId="mcp-remove-confirm"
          onCancel={() => setConfirmingRemove(false)}
          onConfirm={() => {
            setConfirmingRemove(false);
            runFor(s.name, "mcp_remove", { name: s.name });
          }}
        />
      )}
    </div>
  );
}

/** Key/value rows for a server's environment or headers; values of secret-like names are masked. */
function KeyValueRows({
  rows,
  onChange,
  testId,
}: {
  rows: KeyValueRow[];
  onChange: (rows: KeyValueRow[]) => void;
  testId: string;
}) {
  const t = useTranslate();
  const set = (i: number, patch: Partial<KeyValueRow>) =>
    onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <div className="mcp-kv" data-testid={testId}>
      {rows.length === 0 && <div className="muted">{t("connectors.kv.none")}</div>}
      {rows.map((r, i) => (
        <div className="rs-row" key={i}>
          <input
            placeholder="KEY"
            value={r.key}
            onChange={(e) => set(i, { key: e.target.value })}
            data-testid={`${testId}-key`}
          />
          <span>=</span>
          <input
            placeholder={t("connectors.kv.valuePlaceholder")}
            type={isSecretName(r.key) ? "password" : "text"}
            autoComplete="off"
            value={r.value}
            onChange={(e) => set(i, { value: e.target.value })}
            data-testid={`${testId}-value`}
          />
          <button
            type="button"
            className="secondary-button small"
            aria-label={t("connectors.kv.remove")}
            onClick={() => onChange(rows.filter((_, j) => j !== i))}
          >
            ×
          </button>
        </div>
      ))}
      <button
        type="button"
        className="secondary-button small"
        onClick={() => onChange([...rows, { key: "", value: "" }])}
        data-testid={`${testId}-add`}
      >
        {t("connectors.kv.add")}
      </button>
    </div>
  );
}

function AddForm({
  form,
  setForm,
  onCancel,
  onAdd,
  problem,
  busy,
}: {
  form: McpAddForm;
  setForm: (f: McpAddForm) => void;
  onCancel: () => void;
  onAdd: () => void;
  problem: McpFormProblem | null;
  busy: boolean;
}) {
  const t = useTranslate();
  const http = form.transport === "http";
  const field = (k: "name" | "command" | "args" | "url" | "toolTimeoutMs" | "instructions") => ({
    value: form[k],
    onChange: (e: { target: { value: string } }) => setForm({ ...form, [k]: e.target.value }),
  });
  return (
    <form
      className="mcp-form"
      data-testid={`mcp-form-${form.transport}`}
      onSubmit={(e) => {
        e.preventDefault();
        onAdd();
      }}
    >
      <h3>{t(http ? "connectors.form.httpTitle" : "connectors.form.stdioTitle")}</h3>
      <label>
        {t("mcp.settings.name")}
        <input autoFocus placeholder={http ? "e.g. notion" : "e.g. gdrive"} data-testid="mcp-name" {...field("name")} />
      </label>
      {http ? (
        <>
          <label>
            URL
            <input placeholder="https://mcp.example.com/mcp" data-testid="mcp-url" {...field("url")} />
          </label>
          <div className="mcp-kv-label">{t("connectors.form.headers")}</div>
          <KeyValueRows
            rows={form.headers}
            onChange={(headers) => setForm({ ...form, headers })}
            testId="mcp-headers"
          />
        </>
      ) : (
        <>
          <label>
            {t("mcp.settings.command")}
            <input placeholder="npx" data-testid="mcp-command" {...field("command")} />
          </label>
          <label>
            {t("connectors.form.args")}
            <textarea
              rows={3}
              placeholder={"-y\n@modelcontextprotocol/server-gdrive"}
              data-testid="mcp-args"
              {...field("args")}
            />
          </label>
          <div className="mcp-kv-label">{t("connectors.form.env")}</div>
          <KeyValueRows rows={form.env} onChange={(env) => setForm({ ...form, env })} testId="mcp-env" />
        </>
      )}
      <label>
        {t("connectors.form.timeout")}
        <input
          inputMode="numeric"
          placeholder={http ? "90000" : "60000"}
          data-testid="mcp-timeout"
          {...field("toolTimeoutMs")}
        />
      </label>
      <label>
        {t("connectors.form.instructions")}
        <textarea
          rows={2}
          placeholder={t("connectors.form.instructionsPlaceholder")}
          data-testid="mcp-instructions"
          {...field("instructions")}
        />
      </label>
      {problem && (
        <div className="approval-detail" role="alert" data-testid="mcp-form-problem">
          {t(problem.key, "name" in problem ? { name: problem.name } : undefined)}
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" className="secondary-button" onClick={onCancel}>
          {t("connectors.form.cancel")}
        </button>
        <button type="submit" className="send-button" disabled={busy} data-testid="mcp-add">
          {t("connectors.form.add")}
        </button>
      </div>
    </form>
  );
}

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

/** The servers, their state and the add forms: in the dialog and in the settings' connectors section. */
export function McpServersPanel() {
  const t = useTranslate();
  const notice = useMcpSettings((s) => s.notice);
  const busy = useMcpSettings((s) => s.busy);
  const servers = useToolsStore((s) => s.mcpServers);
  const [form, setForm] = useState<McpAddForm | null>(null);
  const [problem, setProblem] = useState<McpFormProblem | null>(null);
  useEffect(() => {
    void invokeCommand("mcp_list", {}).catch(() => undefined);
  }, []);
  // The form closes once the engine has added the server it sent.
  const sent = useRef<string | null>(null);
  useEffect(() => {
    if (sent.current && notice?.ok && busy === null) {
      sent.current = null;
      setForm(null);
    }
  }, [notice, busy]);
  const toggle = (transport: "stdio" | "http") => {
    setProblem(null);
    setForm(form?.transport === transport ? null : emptyForm(transport));
  };
  const add = () => {
    if (!form) return;
    const name = form.name.trim();
    const found = mcpFormProblem(
      form,
      servers.map((x) => x.name),
    );
    setProblem(found);
    if (found) return;
    sent.current = name;
    runFor(name, "mcp_add", { name, config: configFromForm(form) });
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "n") {
      e.preventDefault();
      e.stopPropagation();
      setProblem(null);
      setForm(emptyForm("stdio"));
    } else if (e.key === "Escape" && form) {
      e.preventDefault();
      e.stopPropagation();
      setForm(null);
    }
  };
  return (
    <div className="mcp-panel" onKeyDown={onKey} tabIndex={-1} data-testid="mcp-panel">
      <ConfigErrorBanner />
      {notice && (
        <div className={notice.ok ? "muted" : "approval-detail"} role="status" data-testid="mcp-notice">
          {notice.text}
        </div>
      )}
      <div className="rs-row">
        <button
          type="button"
          className="secondary-button small"
          onClick={() => toggle("stdio")}
          data-testid="mcp-add-stdio"
        >
          {t("connectors.addStdio")}
        </button>
        <button
          type="button"
          className="secondary-button small"
          onClick={() => toggle("http")}
          data-testid="mcp-add-http"
        >
          {t("connectors.addHttp")}
        </button>
      </div>
      {form && (
        <AddForm
          form={form}
          setForm={setForm}
          onCancel={() => setForm(null)}
          onAdd={add}
          problem={problem}
          busy={!!busy}
        />
      )}
      {servers.length ? (
        servers.map((s) => <ServerRow key={s.name} s={s} />)
      ) : (
        <div className="muted" data-testid="mcp-empty">
          {t("connectors.empty.before")}
          <strong>{t("connectors.empty.stdio")}</strong>
          {t("connectors.empty.or")}
          <strong>{t("connectors.empty.http")}</strong>
          {t("connectors.empty.after")}
        </div>
      )}
    </div>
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
