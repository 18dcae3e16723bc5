// Toast, resume dialog and turn error banner.
import { useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { AlertTriangle, RotateCcw, X } from "lucide-react";
import { retryTurn } from "../../bridge/turn";
import { pickLang, useTranslate } from "../../i18n";
import { pickResumeCandidate, requestResumeList } from "../../bridge/sessionLoad";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";

export function ToastHost() {
  const toast = useUIStore((s) => s.toast);
  if (!toast) return null;
  return (
    <div className="toast" role="status" data-testid="toast" onClick={() => useUIStore.getState().dismissToast()}>
      {toast.message}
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
  const language = useUIStore((s) => s.language);
  const banner = useToolsStore((s) => s.mergeWorktreeError[sessionId]);
  const [running, setRunning] = useState(false);
  if (!banner) return null;
  const incomplete = banner.kind === "incomplete_todos" || banner.kind === "incomplete_office_images";
  const label = running
    ? pickLang(incomplete ? "继续中..." : "重试中...", incomplete ? "Continuing..." : "Retrying...", language)
    : incomplete
      ? pickLang("继续执行", "Continue", language)
      : t("onboarding.workspace.understandFailed.retry");
  const retry = () => {
    setRunning(true);
    retryTurn(sessionId)
      .catch((e) =>
        useUIStore
          .getState()
          .showToast(pickLang("重试失败：", "Retry failed: ", language) + (e instanceof Error ? e.message : String(e))),
      )
      .finally(() => setRunning(false));
  };
  return (
    <div className="turn-error" role="alert" data-testid="turn-error">
      <AlertTriangle size={14} />
      <div>
        <strong>{banner.title}</strong>
        <div>{banner.message}</div>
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
  const language = useUIStore((s) => s.language);
  if (!modal) return null;
  const L = (zh: string, en: string) => pickLang(zh, en, language);
  const scopeLine =
    modal.includeAll || !modal.scopeWorkDir
      ? L("当前显示：全部历史会话", "Showing: all saved sessions")
      : L("当前显示：" + modal.scopeWorkDir + " 及其子目录", "Showing: " + modal.scopeWorkDir + " and subdirectories");
  const pick = async (i: number) => {
    const c = modal.candidates[i];
    if (c.outsideScope) {
      const msg = L(
        "该历史会话来自其他目录：\n" + (c.workDir ?? "-") + "\n\n继续恢复可能把旧项目上下文带入当前项目。确认继续吗？",
        "This session comes from another directory:\n" +
          (c.workDir ?? "-") +
          "\n\nResuming it may bring another project's context into the current workspace. Continue?",
      );
      if (!window.confirm(msg)) return;
    }
    if (await pickResumeCandidate(i + 1).catch(() => false)) useUIStore.getState().closeResumeModal();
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
          <Dialog.Title>{L("恢复历史会话", "Resume Session")}</Dialog.Title>
          <div className="dialog-sub">{scopeLine}</div>
          {!modal.includeAll && modal.scopeWorkDir && (
            <button type="button" className="link-button" onClick={() => void requestResumeList(true)}>
              {L("显示全部历史会话", "Show All History")}
            </button>
          )}
          {modal.candidates.length === 0 ? (
            <div className="sidebar-empty">
              {modal.includeAll
                ? L("没有找到可恢复的历史会话。", "No saved sessions found to resume.")
                : L("当前目录下没有可恢复的历史会话。", "No saved sessions were found for the current directory.")}
            </div>
          ) : (
            <ul className="resume-list">
              {modal.candidates.map((c, i) => (
                <li key={c.id}>
                  <button type="button" className="resume-item" onClick={() => void pick(i)}>
                    <span>#{i + 1}</span> <strong>{c.title}</strong>
                    {c.outsideScope && <span className="badge">{L("跨目录", "Other Dir")}</span>}
                    <span>{c.mode}</span>
                    <span>{new Date(c.updatedAt).toLocaleString()}</span>
                    <span>{c.messageCount} msgs</span>
                    <span className="resume-dir">{c.workDir}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
