// Title bar: sidebar toggles, the active session's title and the mode switch. The bar drags the window.
import { PanelLeft } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { findSession, useSessionStore } from "../../stores/session";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { useUpdateStore } from "../../stores/updates";
import { displaySessionTitle } from "../../views/sidebar/sessionTitle";
import { NotificationBell } from "../../views/inbox/NotificationBell";

const ORDER: Mode[] = ["cowork", "code", "chat", "cua"];

export function ModeSwitch() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  return (
    <div className="mode-switch" role="tablist">
      {ORDER.map((m) => (
        <button
          key={m}
          type="button"
          role="tab"
          aria-selected={m === mode}
          data-testid={"mode-" + m}
          className={m === mode ? "mode-pill active" : "mode-pill"}
          onClick={() => {
            if (m !== mode) useUIStore.getState().setMode(m);
          }}
        >
          {t("mode." + m)}
        </button>
      ))}
    </div>
  );
}

export function TitleBar() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const leftOpen = useUIStore((s) => s.leftSidebarOpen);
  const title = useSessionStore((s) => {
    const id = s.activeSessionId[mode];
    const record = id ? findSession(id, s) : null;
    return record ? displaySessionTitle({ ...record, title: record.title.trim() }, t) : "";
  });
  const update = useUpdateStore((s) => (s.hasUpdate && s.latestRelease ? s.latestRelease.version : null));
  return (
    <header className="title-bar" data-halvon-drag-region="true">
      {update && (
        <button
          type="button"
          className="badge-button"
          title={t("update.badge", { version: update })}
          onClick={() => useUpdateStore.getState().openDialog()}
        >
          {t("update.titlebarBadge")}
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        aria-label={t(leftOpen ? "sidebar.collapseLeft" : "sidebar.expandLeft")}
        onClick={() => useUIStore.getState().toggleLeftSidebar()}
      >
        <PanelLeft size={16} />
      </button>
      <div className="title-text" data-testid="title-text">
        {title}
      </div>
      <ModeSwitch />
      <NotificationBell />
    </header>
  );
}
