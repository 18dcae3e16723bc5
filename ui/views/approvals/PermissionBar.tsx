// The permission bar above the composer: the first pending request of the active session (or one
// without a session), answered with allow, always or deny. A request the engine asks before every
// such call ("oneTime") offers no "always".
import { ShieldQuestion } from "lucide-react";
import { appLogger, createTraceId } from "../../platform/logger";
import { permissionResponse } from "../../sync/commands";
import { useTranslate } from "../../stores/texts";
import { useApprovalStore, type PermissionRequest } from "../../stores/approvals";

const log = appLogger.child({ component: "permission-bar" });

export function pickPermission(
  list: PermissionRequest[],
  sessionId: string | null,
): { request: PermissionRequest; others: number } | null {
  const own = list.filter((p) => sessionId && p.sessionId === sessionId);
  const scope = own.length ? own : list.filter((p) => !p.sessionId);
  return scope.length ? { request: scope[0], others: scope.length - 1 } : null;
}

export function PermissionBar({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const pending = useApprovalStore((s) => s.pendingPermissions);
  const picked = pickPermission(pending, sessionId);
  if (!picked) return null;
  const { request, others } = picked;
  const detail = request.description || JSON.stringify(request.args ?? {}).slice(0, 150);
  const answer = (decision: "allow" | "always" | "deny") => {
    log.info("permission.respond", "Permission answered", {
      data: { requestId: request.id, toolName: request.toolName, decision },
    });
    void permissionResponse(request.id, decision, request.traceId || createTraceId("perm")).catch(() => undefined);
    useApprovalStore.setState((s) => ({ pendingPermissions: s.pendingPermissions.filter((p) => p.id !== request.id) }));
  };
  return (
    <div className="approval-bar" role="alertdialog" data-testid="permission-bar">
      <ShieldQuestion size={16} />
      <div className="approval-text">
        <strong>{request.toolName ?? "tool"}</strong> {t("permission.wantsToExecute")}
        <div className="approval-detail">{detail}</div>
        {others > 0 && <div className="muted">{t("permission.more", { count: others })}</div>}
      </div>
      <div className="approval-actions">
        <button type="button" className="send-button" onClick={() => answer("allow")}>
          {t("permission.allow")}
        </button>
        {request.oneTime !== true && (
          <button type="button" className="secondary-button" onClick={() => answer("always")}>
            {t("permission.always")}
          </button>
        )}
        <button type="button" className="secondary-button" onClick={() => answer("deny")}>
          {t("permission.deny")}
        </button>
      </div>
    </div>
  );
}
