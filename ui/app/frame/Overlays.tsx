// Toast, resume dialog and turn error banner.
import { useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { AlertTriangle, RotateCcw, X } from "lucide-react";
import { retryTurn } from "../../sync/turn";
import { useTranslate } from "../../stores/texts";
import { pickResumeCandidate, requestResumeList } from "../../sync/sessionLoad";
import { useChangeStore } from "../../stores/changes";
import { useToolsStore } from "../../stores/tools";
import { useUIStore, type ResumeModalState } from "../../stores/ui";
import { ConfirmDialog } from "../../views/dialogs/ConfirmDialog";

export function ToastHost() {
  const toast = useUIStore((s) => s.toast);
  if (!toast) return null;
  return (
    <div className="toast" role="status" data-testid="toast" onClick={() => useUIStore.getState().dismissToast()}>
      {toast.message}
    </div>
  );
}

/** Saving the change history failed: the user can try again at once or put the notice away. */
export function ChangesPersistenceNotice() {
  const t = useTranslate();
  const notice = useChangeStore((s) => s.persistNotice);
  if (!notice) return null;
  return (
    <div className="turn-error" role="alert" data-testid="changes-persist-notice">
      <AlertTriangle size={14} />
      <div>{t(notice.message)}</div>
      <button
        type="button"
        className="secondary-button small"
        data-testid="changes-persist-retry"
        onClick={() => useChangeStore.getState().retryPersist()}
      >
        <RotateCcw size={12} /> {t("changes.persist.retry")}
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={t("changes.persist.dismiss")}
        title={t("changes.persist.dismiss")}
        data-testid="changes-persist-dismiss"
        onClick={() => useChangeStore.getState().dismissPersistNotice()}
      >
        <X size={12} />
      </button>
    </div>
  );
}

const RETRY_KINDS = [
  "upstream_retry_exhausted",
  "incomplete_todos",
  "incomplete_office_images",
  "tool_loop_circuit_breaker",
];

export function TurnErrorBar({ sessionId }: { sessionId: string }) {
  const t = useTranslate();
  const banner = useToolsStore((s) => s.mergeWorktreeError[sessionId]);
  const [running, setRunning] = useState(false);
  if (!banner) return null;
  const incomplete = banner.kind === "incomplete_todos" || banner.kind === "incomplete_office_images";
  const label = t(
    running ? (incomplete ? "retry.continuing" : "retry.retrying") : incomplete ? "retry.continue" : "retry.retry",
  );
  const retry = () => {
    setRunning(true);
    retryTurn(sessionId)
      .catch((e) =>
        useUIStore.getState().showToast(t("retry.failed", { error: e instanceof Error ? e.message : String(e) })),
      )
      .finally(() => setRunning(false));
  };
  return (
    <div className="turn-error" role="alert" data-testid="turn-error">
      <AlertTriangle size={14} />
      <div>
        <strong>{banner.title}</strong>
        <div>{banner.message}</div>
        {banner.raw && banner.raw !== banner.message && (
          <div className="turn-error-detail" data-testid="turn-error-detail">
            {banner.raw}
          </div>
        )}
      </div>
      {banner.retryable && RETRY_KINDS.includes(banner.kind) && (
        <button type="button" className="secondary-button" data-testid="retry-turn" disabled={running} onClick={retry}>
          <RotateCcw size={12} /> {label}
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        aria-label={t("message.dismiss")}
        onClick={() => useToolsStore.getState().setTurnError(sessionId, null)}
      >
        <X size={12} />
      </button>
    </div>
  );
}

export function ResumeDialog() {
  const modal = useUIStore((s) => s.resumeModal);
  // The list's own state (a question waiting for its answer) goes with the list: closed by any
  // way, it is not asked again when the list next opens.
  return modal ? <ResumeList modal={modal} /> : null;
}

function ResumeList({ modal }: { modal: ResumeModalState }) {
  const t = useTranslate();
  // A pick from another folder, waiting for the user's answer in the app's own dialog. It names
  // the session, not its place: the list may be replaced (all folders shown) while it waits.
  const [askingOtherDir, setAskingOtherDir] = useState<{ id: string; dir: string } | null>(null);
  const scopeLine =
    modal.includeAll || !modal.scopeWorkDir ? t("resume.scopeAll") : t("resume.scopeDir", { dir: modal.scopeWorkDir });
  const resume = async (i: number) => {
    if (await pickResumeCandidate(i + 1).catch(() => false)) useUIStore.getState().closeResumeModal();
  };
  const pick = (i: number) => {
    const c = modal.candidates[i];
    if (c.outsideScope) setAskingOtherDir({ id: c.id, dir: c.workDir ?? "-" });
    else void resume(i);
  };
  return (
    <Dialog.Root
      open
      onOpenChange={(open) => {
        if (!open) useUIStore.getState().closeResumeModal();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined}>
          <Dialog.Title>{t("resume.title")}</Dialog.Title>
          <div className="dialog-sub">{scopeLine}</div>
          {!modal.includeAll && modal.scopeWorkDir && (
            <button type="button" className="link-button" onClick={() => void requestResumeList(true)}>
              {t("resume.showAll")}
            </button>
          )}
          {modal.candidates.length === 0 ? (
            <div className="sidebar-empty">{modal.includeAll ? t("resume.none") : t("resume.noneHere")}</div>
          ) : (
            <ul className="resume-list">
              {modal.candidates.map((c, i) => (
                <li key={c.id}>
                  <button type="button" className="resume-item" onClick={() => pick(i)}>
                    <span>#{i + 1}</span> <strong>{c.title}</strong>
                    {c.outsideScope && <span className="badge">{t("resume.otherDir")}</span>}
                    <span>{c.mode}</span>
                    <span>{new Date(c.updatedAt).toLocaleString()}</span>
                    <span>{t("resume.messages", { count: c.messageCount })}</span>
                    <span className="resume-dir">{c.workDir}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {askingOtherDir && (
            <ConfirmDialog
              title={t("resume.otherDirConfirm", { dir: askingOtherDir.dir })}
              confirmLabel={t("dialog.ok")}
              cancelLabel={t("dialog.cancel")}
              danger={false}
              testId="resume-other-dir-confirm"
              onCancel={() => setAskingOtherDir(null)}
              onConfirm={() => {
                setAskingOtherDir(null);
                const index = modal.candidates.findIndex((c) => c.id === askingOtherDir.id);
                if (index >= 0) void resume(index);
              }}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
