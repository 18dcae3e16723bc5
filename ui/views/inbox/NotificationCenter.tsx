// The notification centre page: every notification with filters, search, bulk mode and details.
import { useEffect, useMemo, useState } from "react";
import { ArrowLeft, Check } from "lucide-react";
import { useNotificationStore, type Notice } from "../../stores/notifications";
import { useTranslate } from "../../stores/texts";
import { useUIStore } from "../../stores/ui";
import { ManualLink } from "../links/ManualLink";
import { useLinkButton } from "../links/useLinkButton";
import { NoticeTags, openableActionUrl, pick, typeFilters, type TypeFilter } from "./parts";

export type StatusFilter = "all" | "unread" | "read" | "archived";
export type TimeFilter = "all" | "24h" | "7d" | "30d";
const MAX_AGE: Record<TimeFilter, number> = { all: Infinity, "24h": 24, "7d": 168, "30d": 720 };

export function filterNotices(
  list: Notice[],
  f: { type: TypeFilter; status: StatusFilter; time: TimeFilter; search: string },
): Notice[] {
  const q = f.search.trim().toLowerCase();
  return list
    .filter((n) => f.type === "all" || n.type === f.type)
    .filter((n) =>
      f.status === "unread"
        ? !n.read && !n.archived
        : f.status === "read"
          ? n.read && !n.archived
          : f.status === "archived"
            ? n.archived
            : true,
    )
    .filter((n) => n.ageHours <= MAX_AGE[f.time])
    .filter((n) => !q || n.title.toLowerCase().includes(q) || n.summary.toLowerCase().includes(q));
}

const errorOf = (e: unknown) => (e instanceof Error && e.message ? e.message : "Bellwick request failed");

export function NotificationCenter() {
  const language = useUIStore((s) => s.language);
  const list = useNotificationStore((s) => s.notifications);
  const unread = useNotificationStore((s) => s.unreadCount);
  const loading = useNotificationStore((s) => s.loading);
  const [type, setType] = useState<TypeFilter>("all");
  const [status, setStatus] = useState<StatusFilter>("all");
  const [time, setTime] = useState<TimeFilter>("all");
  const [search, setSearch] = useState("");
  const [bulk, setBulk] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<string | null | undefined>(undefined);
  const t = useTranslate();
  // The last action link no browser opened, shown until a later one opens.
  const { open: openLink, failure: linkFailure } = useLinkButton();

  useEffect(() => {
    const s = useNotificationStore.getState();
    if (!s.lastFetchedAt) void s.loadNotifications().catch(() => undefined);
  }, []);

  const shown = useMemo(() => filterNotices(list, { type, status, time, search }), [list, type, status, time, search]);
  // The first notification starts expanded.
  const open = expanded === undefined ? (shown[0]?.id ?? null) : expanded;
  const archived = list.filter((n) => n.archived).length;
  const toast = (m: string) => useUIStore.getState().showToast(m);
  const store = useNotificationStore.getState;
  const selectedShown = () => shown.filter((n) => selected.has(n.id)).map((n) => n.id);

  const markOne = (n: Notice) =>
    void store()
      .markRead(n.id)
      .catch((e) => toast(errorOf(e)));

  const deleteSelected = async () => {
    const ids = selectedShown();
    if (!ids.length) return toast(pick(language, "请先选择要删除的通知", "Select notifications first"));
    try {
      const n = await store().archiveMany(ids);
      setSelected(new Set());
      toast(pick(language, "已删除 " + n + " 条通知", "Deleted " + n + " notifications"));
    } catch (e) {
      toast(errorOf(e));
    }
  };
  const markSelected = async () => {
    const ids = selectedShown();
    if (!ids.length) return toast(pick(language, "请先选择要标记的通知", "Select notifications first"));
    try {
      const n = await store().markManyRead(ids);
      toast(pick(language, "已标记 " + n + " 条通知为已读", "Marked " + n + " notifications as read"));
    } catch (e) {
      toast(errorOf(e));
    }
  };

  return (
    <section className="notification-center" data-testid="notification-center">
      {linkFailure && (
        <ManualLink
          url={linkFailure.url}
          error={t("link.manual.openFailed", { cause: linkFailure.error })}
          onOpenAgain={linkFailure.openAgain}
          testId="notice-link-failure"
          reveal
        />
      )}
      <header className="center-header">
        <button
          type="button"
          className="secondary-button"
          data-testid="notification-back"
          onClick={() => useUIStore.getState().closeNotificationCenter()}
        >
          <ArrowLeft size={12} /> {pick(language, "返回首页", "Back home")}
        </button>
        <h1>{pick(language, "通知中心", "Notification Center")}</h1>
        <p className="muted">
          {pick(
            language,
            "作为独立页面承接完整通知浏览，读完后可直接返回首页继续当前工作流。",
            "Review all in-app notifications on a dedicated page and return to the home view when you are done.",
          )}
        </p>
        <div className="center-counts" data-testid="notification-counts">
          <span>
            {unread}
            {pick(language, " 条未读", " unread")}
          </span>
          {archived > 0 && (
            <span>
              {archived}
              {pick(language, " 条已归档", " archived")}
            </span>
          )}
        </div>
        <div className="center-actions">
          <button
            type="button"
            className="secondary-button"
            onClick={() =>
              void store()
                .markAllRead()
                .then(() => toast(pick(language, "已将当前通知标记为已读", "All notifications marked as read")))
                .catch((e) => toast(errorOf(e)))
            }
          >
            {pick(language, "全部已读", "Mark all read")}
          </button>
          <button
            type="button"
            className="secondary-button"
            disabled={loading}
            onClick={() =>
              void store()
                .loadNotifications()
                .then(() => toast(pick(language, "通知已刷新", "Notifications refreshed")))
                .catch((e) => toast(errorOf(e)))
            }
          >
            {loading ? pick(language, "刷新中", "Refreshing") : pick(language, "刷新", "Refresh")}
          </button>
        </div>
      </header>
      <div className="center-filters">
        {typeFilters(language).map(([value, label]) => (
          <button
            key={value}
            type="button"
            className={type === value ? "filter-pill active" : "filter-pill"}
            onClick={() => setType(value)}
          >
            {label}
          </button>
        ))}
        <input
          type="search"
          data-testid="notification-search"
          placeholder={pick(language, "搜索标题或摘要", "Search title or summary")}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select
          data-testid="notification-status"
          value={status}
          onChange={(e) => setStatus(e.target.value as StatusFilter)}
        >
          <option value="all">{pick(language, "全部状态", "All status")}</option>
          <option value="unread">{pick(language, "未读", "Unread")}</option>
          <option value="read">{pick(language, "已读", "Read")}</option>
          <option value="archived">{pick(language, "已归档", "Archived")}</option>
        </select>
        <select value={time} onChange={(e) => setTime(e.target.value as TimeFilter)}>
          <option value="all">{pick(language, "全部时间", "All time")}</option>
          <option value="24h">{pick(language, "最近 24 小时", "Last 24 hours")}</option>
          <option value="7d">{pick(language, "最近 7 天", "Last 7 days")}</option>
          <option value="30d">{pick(language, "最近 30 天", "Last 30 days")}</option>
        </select>
        <button type="button" className="secondary-button" onClick={() => void deleteSelected()}>
          {pick(language, "删除选中", "Delete selected")}
        </button>
        <button
          type="button"
          className="secondary-button"
          data-testid="notification-bulk"
          onClick={() => {
            setBulk(!bulk);
            setSelected(new Set());
          }}
        >
          {bulk ? pick(language, "退出批量", "Exit bulk") : pick(language, "批量操作", "Bulk mode")}
        </button>
      </div>
      {bulk && (
        <div className="bulk-bar" data-testid="notification-bulk-bar">
          <span>{pick(language, "已选择 " + selected.size + " 条通知", selected.size + " selected")}</span>
          <button type="button" className="secondary-button" onClick={() => void markSelected()}>
            {pick(language, "批量已读", "Mark read")}
          </button>
          <button type="button" className="secondary-button" onClick={() => void deleteSelected()}>
            {pick(language, "删除", "Delete")}
          </button>
        </div>
      )}
      {shown.length ? (
        <ul className="center-list">
          {shown.map((n) => {
            const isOpen = open === n.id;
            const action = openableActionUrl(n.actionUrl);
            return (
              <li
                key={n.id}
                className={n.read ? "notice read" : "notice unread"}
                data-testid="center-notice"
                data-id={n.id}
              >
                <div
                  className="notice-row"
                  role="button"
                  tabIndex={0}
                  onClick={() => {
                    if (bulk) {
                      const next = new Set(selected);
                      if (next.has(n.id)) next.delete(n.id);
                      else next.add(n.id);
                      setSelected(next);
                      return;
                    }
                    setExpanded(isOpen ? null : n.id);
                    markOne(n);
                  }}
                >
                  {bulk && <span className="check">{selected.has(n.id) ? <Check size={12} /> : null}</span>}
                  <strong className="notice-title">{n.title}</strong>
                  <NoticeTags notice={n} language={language} />
                  {n.archived && <span className="tag">{pick(language, "已归档", "Archived")}</span>}
                  {!n.read && <span className="unread-dot" data-testid="notice-unread" aria-label="unread" />}
                  <span className="muted notice-summary">{n.summary}</span>
                  <span className="muted small">
                    {n.publishedAt} · {n.read ? pick(language, "已读", "Read") : pick(language, "未读", "Unread")} ·{" "}
                    {n.topic}
                  </span>
                </div>
                {isOpen && !bulk && (
                  <div className="notice-detail" data-testid="notice-detail">
                    <p className="notice-body">{n.body}</p>
                    <div className="notice-actions">
                      {action && (
                        <button
                          type="button"
                          className="primary-button"
                          data-testid="notice-action"
                          onClick={() => {
                            markOne(n);
                            openLink(action);
                          }}
                        >
                          {n.actionLabel}
                        </button>
                      )}
                      <button
                        type="button"
                        className="secondary-button"
                        data-testid="notice-mark-read"
                        onClick={() => {
                          if (n.read) return;
                          void store()
                            .markRead(n.id)
                            .then(() => toast(pick(language, "通知已标记为已读", "Notification marked as read")))
                            .catch((e) => toast(errorOf(e)));
                        }}
                      >
                        {n.read ? pick(language, "保持已读", "Keep read") : pick(language, "标记已读", "Mark read")}
                      </button>
                      <button
                        type="button"
                        className="secondary-button"
                        data-testid="notice-delete"
                        onClick={() =>
                          void store()
                            .deleteNotice(n.id)
                            .then(() => toast(pick(language, "通知已删除", "Notification deleted")))
                            .catch((e) => toast(errorOf(e)))
                        }
                      >
                        {pick(language, "删除", "Delete")}
                      </button>
                    </div>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      ) : (
        <div className="center-empty" data-testid="notification-empty">
          <strong>{pick(language, "暂无匹配通知", "No matching notifications")}</strong>
          <p className="muted">
            {pick(
              language,
              "可以清空筛选或搜索条件，查看更早的历史通知。",
              "Clear filters or search to see earlier history.",
            )}
          </p>
        </div>
      )}
    </section>
  );
}
