// The signed-in user's notifications from the notification service: system announcements (read
// and deleted on this computer only) and event notifications (read and deleted at the service,
// optimistically, with the previous list restored when the service refuses).
import { create } from "zustand";
import { normalizeAccountCenterBase } from "../platform/cloudUrls";
import { readStorage, writeStorage } from "../platform/storage";
import { getAuthSidecarSnapshot, type AuthEngineSnapshot } from "./auth";
import { translate } from "./texts";
import { requestJson } from "../platform/fetch";
import { isObject as isObj, textOrNumber as str } from "../platform/json";

export const PRODUCT_TYPE = "personal";
export const ANNOUNCEMENT_STATE_KEY = "halvon.bellwick.announcementState.v1";
const ANNOUNCEMENTS_KEPT = 10;
const FAILURE_BACKOFF_MS = 10_000;
const BATCH_PARALLEL = 5;
const DEFAULT_ERROR = "Bellwick request failed";

export type NoticeType = "system" | "event";
export type NoticeTopic = "payment" | "device" | "quota" | "task" | "system";
export type NoticePriority = "urgent" | "important" | "normal";

export interface Notice {
  id: string;
  title: string;
  summary: string;
  body: string;
  type: NoticeType;
  topic: NoticeTopic;
  priority: NoticePriority;
  publishedAt: string;
  timeLabel: string;
  ageHours: number;
  read: boolean;
  archived: boolean;
  actionLabel: string;
  actionUrl: string;
}

type Obj = Record<string, unknown>;
const first = (...vals: unknown[]) => {
  for (const v of vals) {
    const s = str(v);
    if (s) return s;
  }
  return "";
};
const trueLike = (v: unknown) =>
  v === true || v === 1 || (typeof v === "string" && ["1", "true", "yes", "read"].includes(v.trim().toLowerCase()));

function topicOf(text: string): NoticeTopic {
  const t = text.toLowerCase();
  if (t.includes("payment") || t.includes("billing")) return "payment";
  if (t.includes("device") || t.includes("security")) return "device";
  if (t.includes("quota") || t.includes("usage")) return "quota";
  if (t.includes("task") || t.includes("workflow")) return "task";
  return "system";
}

function priorityOf(text: string): NoticePriority {
  const t = text.toLowerCase();
  if (t === "urgent" || t === "high") return "urgent";
  if (t === "important" || t === "medium") return "important";
  return "normal";
}

const pad = (n: number) => String(n).padStart(2, "0");
function localStamp(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/**
 * How long ago a notice came, in the language of `t`. A view passes its own `t`, so that the label
 * follows a change of language; whole hours (`ageHours`) give the same label as exact ones.
 */
export function timeLabelOf(ageHours: number, publishedAt: string, t: typeof translate = translate): string {
  if (ageHours < 1) return t("notifications.time.justNow");
  if (ageHours < 24) return t("notifications.time.hoursAgo", { count: Math.floor(ageHours) });
  if (ageHours < 48) return t("notifications.time.yesterday");
  if (ageHours < 168) return t("notifications.time.daysAgo", { count: Math.floor(ageHours / 24) });
  return publishedAt;
}

/** One service record as the page keeps it; null for a record without an id. */
export function normalizeNotice(raw: unknown, now: number = Date.now()): Notice | null {
  if (!isObj(raw)) return null;
  const id = first(raw.id, raw.notification_id, raw.notificationId);
  if (!id) return null;
  const content = isObj(raw.content) ? raw.content : {};
  const contentText = typeof raw.content === "string" ? raw.content.trim() : "";
  const summary0 = first(raw.summary, raw.description, content.summary, content.description);
  const body = first(raw.body, raw.content_text, raw.contentText, content.body, content.text, contentText) || summary0;
  const kind = first(raw.kind, raw.notice_type, raw.noticeType, raw.type).toLowerCase();
  const when = first(raw.published_at, raw.publishedAt, raw.created_at, raw.createdAt);
  const ms = when ? Date.parse(when) : NaN;
  const publishedAt = Number.isFinite(ms) ? localStamp(new Date(ms)) : when;
  const ageHours = Number.isFinite(ms) ? Math.max(0, (now - ms) / 3_600_000) : Number.MAX_SAFE_INTEGER;
  const status = str(raw.status).toLowerCase();
  return {
    id,
    title: first(raw.title, content.title) || "通知",
    summary: summary0 || body,
    body,
    type: kind === "system" || kind === "system_notice" ? "system" : "event",
    topic: topicOf(first(raw.topic, raw.category, raw.event_type, raw.eventType, raw.kind)),
    priority: priorityOf(str(raw.priority)),
    publishedAt,
    timeLabel: timeLabelOf(ageHours, publishedAt),
    ageHours: Number.isFinite(ms) ? Math.floor(ageHours) : Number.MAX_SAFE_INTEGER,
    read: status === "read" || trueLike(raw.read) || trueLike(raw.is_read) || !!first(raw.read_at, raw.readAt),
    archived: status === "archived" || status === "deleted",
    actionLabel: first(raw.action_label, raw.actionLabel, content.action_label, content.actionLabel) || "查看",
    actionUrl: first(raw.action_url, raw.actionUrl, content.action_url, content.actionUrl),
  };
}

export function recordsOf(answer: unknown): unknown[] {
  const a = isObj(answer) ? answer : {};
  for (const k of ["items", "notifications", "records"]) if (Array.isArray(a[k])) return a[k] as unknown[];
  if (isObj(a.page) && Array.isArray(a.page.items)) return a.page.items;
  return Array.isArray(answer) ? answer : [];
}

// ---- the service ----

export function bellwickBase(snap: AuthEngineSnapshot): string {
  return normalizeAccountCenterBase(snap.authApiBase || snap.cloudWebUrl);
}

async function bellwick(
  method: string,
  path: string,
  query: Record<string, string | number> = {},
  body?: unknown,
): Promise<unknown> {
  const snap = getAuthSidecarSnapshot();
  if (snap.phase !== "authenticated" || !snap.token || !snap.userId) throw new Error("Sign in required");
  const url = new URL(path, bellwickBase(snap).replace(/\/*$/, "/"));
  for (const [k, v] of Object.entries(query)) if (String(v) !== "") url.searchParams.set(k, String(v));
  const headers: Record<string, string> = { Accept: "application/json", Authorization: "Bearer " + snap.token };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await requestJson(url.href, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = res.body;
  const a = isObj(answer) ? answer : {};
  if (!res.ok) throw new Error(first(a.message, a.error) || "HTTP " + res.status);
  if (a.success === false) throw new Error(str(a.message) || DEFAULT_ERROR);
  return isObj(a.data) ? a.data : answer;
}

const enc = encodeURIComponent;
export const bellwickApi = {
  list: () =>
    bellwick("GET", "/api/bellwick/notifications", {
      product_type: PRODUCT_TYPE,
      page: 1,
      page_size: 50,
      announcement_limit: 10,
      notification_limit: 50,
    }),
  unreadCount: async () => {
    const a = (await bellwick("GET", "/api/bellwick/notifications/unread-count", {
      product_type: PRODUCT_TYPE,
    })) as Obj;
    const n = Number(a?.count ?? a?.unread_count ?? a?.unreadCount);
    return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  },
  markRead: (id: string) =>
    bellwick("PUT", `/api/bellwick/notifications/${enc(id)}/read`, { product_type: PRODUCT_TYPE }),
  markAllRead: () => bellwick("PUT", "/api/bellwick/notifications/read-all", {}, { product_type: PRODUCT_TYPE }),
  remove: (id: string) => bellwick("DELETE", `/api/bellwick/notifications/${enc(id)}`, { product_type: PRODUCT_TYPE }),
};

// ---- announcement state on this computer ----

type AnnouncementMarks = Record<string, { read_at?: string; deleted_at?: string; updated_at?: string }>;

function readAnnouncementState(): Record<string, AnnouncementMarks> {
  try {
    const v = JSON.parse(readStorage(ANNOUNCEMENT_STATE_KEY) ?? "{}");
    return isObj(v) ? (v as Record<string, AnnouncementMarks>) : {};
  } catch {
    return {};
  }
}

function announcementMarks(): AnnouncementMarks {
  const v = readAnnouncementState()[PRODUCT_TYPE];
  return isObj(v) ? (v as AnnouncementMarks) : {};
}

/** Records marks for announcements; only the newest ones of the current list keep an entry. */
function writeAnnouncementMarks(list: Notice[], change: (marks: AnnouncementMarks) => void): void {
  const marks = announcementMarks();
  change(marks);
  const keep = new Set(
    list
      .filter((n) => n.type === "system")
      .slice(0, ANNOUNCEMENTS_KEPT)
      .map((n) => n.id),
  );
  const kept: AnnouncementMarks = {};
  for (const [id, m] of Object.entries(marks)) if (keep.has(id)) kept[id] = m;
  const all = readAnnouncementState();
  all[PRODUCT_TYPE] = kept;
  writeStorage(ANNOUNCEMENT_STATE_KEY, JSON.stringify(all));
}

function markAnnouncements(list: Notice[], ids: string[], field: "read_at" | "deleted_at"): void {
  const now = new Date().toISOString();
  writeAnnouncementMarks(list, (marks) => {
    for (const id of ids) marks[id] = { ...marks[id], [field]: now, updated_at: now };
  });
}

function applyAnnouncementState(list: Notice[]): Notice[] {
  const marks = announcementMarks();
  return list
    .filter((n) => !n.archived)
    .filter((n) => !(n.type === "system" && marks[n.id]?.deleted_at))
    .map((n) => (n.type === "system" && marks[n.id]?.read_at ? { ...n, read: true } : n));
}

/** Runs the calls with at most `limit` in flight; results in order. */
export async function runLimited<T>(items: T[], limit: number, fn: (item: T) => Promise<unknown>) {
  const results: { ok: boolean; error?: unknown }[] = new Array(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        await fn(items[i]);
        results[i] = { ok: true };
      } catch (error) {
        results[i] = { ok: false, error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return results;
}

// ---- the store ----

const unreadOf = (list: Notice[]) => list.filter((n) => !n.read && !n.archived).length;

export interface NotificationState {
  notifications: Notice[];
  unreadCount: number;
  loading: boolean;
  error: string | null;
  lastFetchedAt: number;
  lastFailedAt: number;
  loadNotifications: () => Promise<void>;
  refreshUnreadCount: () => Promise<void>;
  markRead: (id: string) => Promise<void>;
  markAllRead: () => Promise<void>;
  deleteNotice: (id: string) => Promise<void>;
  archiveMany: (ids: string[]) => Promise<number>;
  markManyRead: (ids: string[]) => Promise<number>;
  reset: () => void;
}

let clock: () => number = () => Date.now();
export function setNotificationClockForTests(fn: (() => number) | null): void {
  clock = fn ?? (() => Date.now());
}

export const useNotificationStore = create<NotificationState>()((set, get) => {
  const setList = (list: Notice[]) => set({ notifications: list, unreadCount: unreadOf(list) });
  // Puts the previous list back after a refused service call, and raises the failure.
  const rollback = (previous: Notice[], error: unknown): never => {
    setList(previous);
    const message = error instanceof Error && error.message ? error.message : DEFAULT_ERROR;
    set({ error: message });
    throw error instanceof Error ? error : new Error(message);
  };
  const reloadAfterBatchFailure = async (previous: Notice[]) => {
    try {
      set({ lastFailedAt: 0 });
      await get().loadNotifications();
    } catch {
      setList(previous);
    }
  };
  return {
    notifications: [],
    unreadCount: 0,
    loading: false,
    error: null,
    lastFetchedAt: 0,
    lastFailedAt: 0,

    async loadNotifications() {
      if (get().loading) return;
      const { lastFailedAt, error } = get();
      if (lastFailedAt && clock() - lastFailedAt < FAILURE_BACKOFF_MS) throw new Error(error || DEFAULT_ERROR);
      set({ loading: true });
      try {
        const answer = await bellwickApi.list();
        const now = clock();
        const list = applyAnnouncementState(
          recordsOf(answer)
            .map((r) => normalizeNotice(r, now))
            .filter((n): n is Notice => !!n),
        );
        set({ lastFetchedAt: now, lastFailedAt: 0, error: null, loading: false });
        setList(list);
      } catch (e) {
        const message = e instanceof Error && e.message ? e.message : DEFAULT_ERROR;
        set({ error: message, lastFailedAt: clock(), loading: false });
        throw e instanceof Error ? e : new Error(message);
      }
    },

    async refreshUnreadCount() {
      try {
        set({ unreadCount: await bellwickApi.unreadCount() });
      } catch (e) {
        set({ error: e instanceof Error && e.message ? e.message : DEFAULT_ERROR });
      }
    },

    async markRead(id) {
      const previous = get().notifications;
      const notice = previous.find((n) => n.id === id);
      if (!notice || notice.read) return;
      setList(previous.map((n) => (n.id === id ? { ...n, read: true } : n)));
      if (notice.type === "system") {
        markAnnouncements(previous, [id], "read_at");
        return;
      }
      try {
        await bellwickApi.markRead(id);
      } catch (e) {
        rollback(previous, e);
      }
    },

    async markAllRead() {
      const previous = get().notifications;
      markAnnouncements(
        previous,
        previous.filter((n) => n.type === "system").map((n) => n.id),
        "read_at",
      );
      const hadUnreadEvent = previous.some((n) => n.type === "event" && !n.read);
      setList(previous.map((n) => ({ ...n, read: true })));
      if (!hadUnreadEvent) return;
      try {
        await bellwickApi.markAllRead();
      } catch (e) {
        rollback(previous, e);
      }
    },

    async deleteNotice(id) {
      const previous = get().notifications;
      const notice = previous.find((n) => n.id === id);
      if (!notice) return;
      setList(previous.filter((n) => n.id !== id));
      if (notice.type === "system") {
        markAnnouncements(previous, [id], "deleted_at");
        return;
      }
      try {
        await bellwickApi.remove(id);
      } catch (e) {
        rollback(previous, e);
      }
    },

    async archiveMany(ids) {
      const previous = get().notifications;
      const wanted = [...new Set(ids)].map((id) => previous.find((n) => n.id === id)).filter((n): n is Notice => !!n);
      if (!wanted.length) return 0;
      const gone = new Set(wanted.map((n) => n.id));
      setList(previous.filter((n) => !gone.has(n.id)));
      markAnnouncements(
        previous,
        wanted.filter((n) => n.type === "system").map((n) => n.id),
        "deleted_at",
      );
      const events = wanted.filter((n) => n.type === "event");
      const results = await runLimited(events, BATCH_PARALLEL, (n) => bellwickApi.remove(n.id));
      const failed = results.find((r) => !r.ok);
      if (failed) {
        await reloadAfterBatchFailure(previous);
        throw failed.error instanceof Error ? failed.error : new Error(DEFAULT_ERROR);
      }
      return wanted.length;
    },

    async markManyRead(ids) {
      const previous = get().notifications;
      const wanted = [...new Set(ids)]
        .map((id) => previous.find((n) => n.id === id))
        .filter((n): n is Notice => !!n && !n.read);
      if (!wanted.length) return 0;
      const marked = new Set(wanted.map((n) => n.id));
      setList(previous.map((n) => (marked.has(n.id) ? { ...n, read: true } : n)));
      markAnnouncements(
        previous,
        wanted.filter((n) => n.type === "system").map((n) => n.id),
        "read_at",
      );
      const events = wanted.filter((n) => n.type === "event");
      const results = await runLimited(events, BATCH_PARALLEL, (n) => bellwickApi.markRead(n.id));
      const failed = results.find((r) => !r.ok);
      if (failed) {
        await reloadAfterBatchFailure(previous);
        throw failed.error instanceof Error ? failed.error : new Error(DEFAULT_ERROR);
      }
      return wanted.length;
    },

    reset() {
      set({ notifications: [], unreadCount: 0, loading: false, error: null, lastFetchedAt: 0, lastFailedAt: 0 });
    },
  };
});
