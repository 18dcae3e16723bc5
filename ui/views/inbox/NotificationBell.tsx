// The bell in the title bar: the unread count, and a pop-up with the latest notifications.
import { useEffect, useRef, useState } from "react";
import { Bell } from "lucide-react";
import { useAuthStore } from "../../stores/auth";
import { timeLabelOf, useNotificationStore, type Notice } from "../../stores/notifications";
import { useTranslate } from "../../stores/texts";
import { useUIStore } from "../../stores/ui";
import { NoticeTags, pick, typeFilters, type TypeFilter } from "./parts";

export const BELL_POLL_MS = 90_000;

const errorOf = (e: unknown) => (e instanceof Error && e.message ? e.message : "Bellwick request failed");

export function NotificationBell() {
  const language = useUIStore((s) => s.language);
  const t = useTranslate();
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  const unread = useNotificationStore((s) => s.unreadCount);
  const list = useNotificationStore((s) => s.notifications);
  const loading = useNotificationStore((s) => s.loading);
  const error = useNotificationStore((s) => s.error);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState<TypeFilter>("all");
  const rootRef = useRef<HTMLDivElement>(null);

  // First load, then every 90 s while the page is visible; signed out, the list goes away.
  useEffect(() => {
    if (!signedIn) {
      useNotificationStore.getState().reset();
      return;
    }
    const store = useNotificationStore.getState;
    if (!store().lastFetchedAt)
      void store()
        .loadNotifications()
        .catch(() => undefined);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible")
        void store()
          .loadNotifications()
          .catch(() => undefined);
    }, BELL_POLL_MS);
    return () => clearInterval(timer);
  }, [signedIn]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  if (!signedIn) return null;
  const toast = (m: string) => useUIStore.getState().showToast(m);
  const openCenter = () => {
    setOpen(false);
    useUIStore.getState().openNotificationCenter();
  };
  const shown = list
    .filter((n) => !n.archived)
    .slice(0, 3)
    .filter((n) => filter === "all" || n.type === filter);
  const onItem = (n: Notice) => {
    void useNotificationStore
      .getState()
      .markRead(n.id)
      .catch((e) => toast(errorOf(e)));
    openCenter();
  };

  return (
    <div className="bell" ref={rootRef} data-halvon-drag-region="false">
      <button
        type="button"
        className="icon-button bell-button"
        data-testid="notification-bell"
        aria-label={pick(language, "通知", "Notifications")}
        onClick={() => {
          const next = !open;
          setOpen(next);
          const s = useNotificationStore.getState();
          if (next && !s.lastFetchedAt) void s.loadNotifications().catch(() => undefined);
        }}
      >
        <Bell size={16} />
        {unread > 0 && (
          <span className="bell-badge" data-testid="notification-badge">
            {unread > 99 ? "99+" : unread}
          </span>
        )}
      </button>
      {open && (
        <div className="bell-popup" role="dialog" data-testid="notification-popup">
          <div className="bell-header">
            <span>
              {unread}
              {pick(language, " 条未读", " unread")}
            </span>
            <button
              type="button"
              className="link-button"
              disabled={loading}
              onClick={() =>
                void useNotificationStore
                  .getState()
                  .loadNotifications()
                  .then(() => toast(pick(language, "最近通知已刷新", "Recent notifications refreshed")))
                  .catch((e) => toast(errorOf(e)))
              }
            >
              {loading ? pick(language, "刷新中", "Refreshing") : pick(language, "刷新", "Refresh")}
            </button>
            <button
              type="button"
              className="link-button"
              onClick={() =>
                void useNotificationStore
                  .getState()
                  .markAllRead()
                  .then(() => toast(pick(language, "已将当前通知标记为已读", "All notifications marked as read")))
                  .catch((e) => toast(errorOf(e)))
              }
            >
              {pick(language, "全部已读", "Mark all read")}
            </button>
          </div>
          <div className="filter-row">
            {typeFilters(language).map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={filter === value ? "filter-pill active" : "filter-pill"}
                onClick={() => setFilter(value)}
              >
                {label}
              </button>
            ))}
          </div>
          {shown.length ? (
            <ul className="bell-list">
              {shown.map((n) => (
                <li key={n.id}>
                  <button type="button" className="bell-item" data-testid="notification-item" onClick={() => onItem(n)}>
                    <NoticeTags notice={n} language={language} />
                    <strong>{n.title}</strong>
                    <span className="muted">{n.summary}</span>
                    <span className="muted small">{timeLabelOf(n.ageHours, n.publishedAt, t)}</span>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <div className="bell-empty">
              <strong>{pick(language, "暂无通知", "No notifications")}</strong>
              <div className="muted">
                {error || pick(language, "当前没有需要处理的通知。", "You are all caught up.")}
              </div>
            </div>
          )}
          <div className="bell-footer">
            <button type="button" className="secondary-button" onClick={() => setOpen(false)}>
              {pick(language, "关闭", "Close")}
            </button>
            <button
              type="button"
              className="primary-button"
              data-testid="notification-open-center"
              onClick={openCenter}
            >
              {pick(language, "进入通知中心", "Open center")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
