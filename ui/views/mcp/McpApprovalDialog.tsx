// The MCP connector approval dialog and the MCP sign-in dialog.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useToolsStore, type McpApproval as Approval } from "../../stores/tools";

const quoteArg = (a: string) => (/[\s"']/.test(a) ? JSON.stringify(a) : a);

export function commandLine(a: Pick<Approval, "command" | "args">): string {
  return [a.command, ...a.args.map((x) => String(x))]
    .filter((x) => x !== "")
    .map(quoteArg)
    .join(" ");
}

/**
 * What the engine does with a server that waits for the answer: approved, it starts connecting;
 * denied, it stays off. The row shows that at once rather than "Needs approval" until the
 * engine's next status list, which for a server that takes long to start comes only once it runs.
 */
export function showMcpAnswer(name: string, approved: boolean): void {
  useToolsStore.setState((s) => ({
    mcpServers: s.mcpServers.map((x) =>
      x.name === name && x.status === "pending-approval"
        ? { ...x, status: approved ? "connecting" : "disconnected", approvalRequest: undefined }
        : x,
    ),
  }));
}

export function McpApprovalDialog() {
  const t = useTranslate();
  const approval = useToolsStore((s) => s.mcpApproval) as Approval | null;
  const [revealed, setRevealed] = useState<Record<string, boolean>>({});
  if (!approval) return null;
  const answer = (cmd: "mcp_deny" | "mcp_approve", scope?: "once" | "always") => {
    useToolsStore.getState().setMcpApproval(null);
    showMcpAnswer(approval.name, cmd === "mcp_approve");
    setRevealed({});
    void invokeCommand(cmd, scope ? { name: approval.name, scope } : { name: approval.name })
      // The server's state changes with the answer: ask for the list again.
      .then(() => invokeCommand("mcp_list", {}))
      .catch(() => undefined);
  };
  const line = commandLine(approval);
  const env = Object.entries(approval.env ?? {});
  return (
    <Dialog.Root open onOpenChange={(o) => !o && answer("mcp_deny")}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined} data-testid="mcp-approval">
          <Dialog.Title>
            {t("mcp.approval.title")} "{approval.name}"?
          </Dialog.Title>
          <p>{t("mcp.approval.warning")}</p>
          <div>
            <strong>{t("mcp.approval.command")}</strong>
            <div className="approval-detail" data-testid="mcp-approval-command">
              {line || t("mcp.approval.empty")}
            </div>
          </div>
          <div>
            <strong>{t("mcp.approval.environment")}</strong>
            {env.length ? (
              env.map(([k, v]) => (
                <div className="rs-row approval-detail" key={k}>
                  <span className="grow">
                    {k}={revealed[k] ? String(v) : "••••••"}
                  </span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t("mcp.approval.reveal", { name: k })}
                    onClick={() => setRevealed({ ...revealed, [k]: !revealed[k] })}
                  >
                    👁
                  </button>
                </div>
              ))
            ) : (
              <div className="approval-detail">{t("mcp.approval.none")}</div>
            )}
          </div>
          <div className="muted approval-detail">
            {t("mcp.approval.hash")}
            {approval.configHash.slice(0, 16)}…
          </div>
          <div className="dialog-actions">
            <button
              type="button"
              className="secondary-button"
              onClick={() => answer("mcp_deny")}
              data-testid="mcp-deny"
            >
              {t("mcp.approval.deny")}
            </button>
            <button
              type="button"
              className="secondary-button"
              onClick={() => answer("mcp_approve", "once")}
              data-testid="mcp-approve-once"
            >
              {t("mcp.approval.once")}
            </button>
            <button
              type="button"
              className="send-button"
              onClick={() => answer("mcp_approve", "always")}
              data-testid="mcp-approve-always"
            >
              {t("mcp.approval.always")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function McpOAuthDialog() {
  const t = useTranslate();
  const oauth = useToolsStore((s) => s.mcpOAuth);
  if (!oauth) return null;
  const cancel = () => {
    useToolsStore.getState().setMcpOAuth(null);
    void invokeCommand("mcp_oauth_cancel", { name: oauth.name }).catch(() => undefined);
  };
  return (
    <Dialog.Root open onOpenChange={(o) => !o && cancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined} data-testid="mcp-oauth">
          <Dialog.Title>
            {t("mcp.oauth.title")} "{oauth.name}"
          </Dialog.Title>
          <p>{t("mcp.oauth.opened")}</p>
          <p>
            {t("mcp.oauth.fallback")}{" "}
            <a
              href="#"
              onClick={(e) => {
                e.preventDefault();
                void invokeCommand("open_path", { path: oauth.authorizationUrl }).catch(() => undefined);
              }}
            >
              {t("mcp.oauth.link")}
            </a>
            .
          </p>
          <div className="dialog-actions">
            <button type="button" className="secondary-button" onClick={cancel}>
              {t("mcp.oauth.cancel")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
