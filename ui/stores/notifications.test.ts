import { useUIStore } from "./ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./auth", () => ({
  getAuthSidecarSnapshot: () => ({
    phase: "authenticated",
    token: "tok",
    userId: "u1",
    authApiBase: "http://127.0.0.1:7880",
    cloudWebUrl: "http://127.0.0.1:18081",
    envKey: "local",
    username: "u",
  }),
}));

import {
  ANNOUNCEMENT_STATE_KEY,
  normalizeNotice,
  runLimited,
  setNotificationClockForTests,
  timeLabelOf,
  useNotificationStore,
} from "./notifications";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const hoursAgo = (h: number) => new Date(NOW - h * 3600_000).toISOString();

type Handler = (method: string, url: URL) => { status?: number; json: unknown };
let handler: Handler;
const calls: string[] = [];

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
  setNotificationClockForTests(() => NOW);
  useNotificationStore.getState().reset();
  vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
    const url = new URL(input);
    const method = init?.method ?? "GET";
    calls.push(method + " " + url.pathname);
    const { status = 200, json } = handler(method, url);
    return new Response(JSON.stringify(json), { status, headers: { "Content-Type": "application/json" } });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  setNotificationClockForTests(null);
});

const records = () => [
  { id: "a1", kind: "system_notice", title: "Hello", published_at: hoursAgo(3) },
  {
    notification_id: "e1",
    type: "event",
    topic: "billing",
    priority: "high",
    status: "unread",
    created_at: hoursAgo(30),
  },
  {
    id: "e2",
    kind: "event",
    content: { title: "Inner", text: "body text" },
    is_read: "yes",
    created_at: hoursAgo(200),
  },
  { id: "gone", kind: "event", status: "archived" },
  { title: "no id" },
];
const listAnswer = () => ({ success: true, data: { page: { items: records() } } });

describe("normalising", () => {
  it("reads both spellings, nested content and the defaults", () => {
    const [a, e1, e2] = records().map((r) => normalizeNotice(r, NOW));
    expect([a!.type, a!.title, a!.actionLabel, a!.read]).toEqual(["system", "Hello", "查看", false]);
    expect([e1!.id, e1!.topic, e1!.priority, e1!.title, e1!.timeLabel]).toEqual([
      "e1",
      "payment",
      "urgent",
      "通知",
      "昨天",
    ]);
    expect([e2!.title, e2!.body, e2!.summary, e2!.read]).toEqual(["Inner", "body text", "body text", true]);
    expect(normalizeNotice({ title: "no id" })).toBeNull();
  });

  it.each([
    [0.5, "刚刚", "just now"],
    [5, "5 小时前", "5 h ago"],
    [30, "昨天", "yesterday"],
    [100, "4 天前", "4 d ago"],
    [200, "2026-01-01 10:00", "2026-01-01 10:00"],
  ])("%s hours old reads %s, in English %s", (age, zh, en) => {
    useUIStore.setState({ language: "zh" });
    expect(timeLabelOf(age, "2026-01-01 10:00")).toBe(zh);
    useUIStore.setState({ language: "en" });
    expect(timeLabelOf(age, "2026-01-01 10:00")).toBe(en);
    useUIStore.setState({ language: "zh" });
  });
});

describe("the store", () => {
  it("drops archived records and counts the unread ones", async () => {
    handler = () => ({ json: listAnswer() });
    await useNotificationStore.getState().loadNotifications();
    const s = useNotificationStore.getState();
    expect(s.notifications.map((n) => n.id)).toEqual(["a1", "e1", "e2"]);
    expect(s.unreadCount).toBe(2);
  });

  it("after a failed load, a retry within 10 s fails at once without a request", async () => {
    handler = () => ({ status: 503, json: { message: "bellwick down" } });
    await expect(useNotificationStore.getState().loadNotifications()).rejects.toThrow("bellwick down");
    setNotificationClockForTests(() => NOW + 3000);
    await expect(useNotificationStore.getState().loadNotifications()).rejects.toThrow("bellwick down");
    expect(calls).toHaveLength(1);
    setNotificationClockForTests(() => NOW + 11_000);
    handler = () => ({ json: listAnswer() });
    await useNotificationStore.getState().loadNotifications();
    expect(calls).toHaveLength(2);
  });

  it("an announcement is read on this computer only, and stays read after a reload", async () => {
    handler = () => ({ json: listAnswer() });
    await useNotificationStore.getState().loadNotifications();
    await useNotificationStore.getState().markRead("a1");
    expect(calls.filter((c) => c.startsWith("PUT"))).toEqual([]);
    const state = JSON.parse(localStorage.getItem(ANNOUNCEMENT_STATE_KEY)!);
    expect(Object.keys(state.personal)).toEqual(["a1"]);
    useNotificationStore.getState().reset();
    await useNotificationStore.getState().loadNotifications();
    expect(useNotificationStore.getState().notifications.find((n) => n.id === "a1")!.read).toBe(true);
  });

  it.each([
    ["markRead", (id: string) => useNotificationStore.getState().markRead(id)],
    ["deleteNotice", (id: string) => useNotificationStore.getState().deleteNotice(id)],
  ])("%s of an event notification is rolled back when the service refuses", async (_name, act) => {
    handler = () => ({ json: listAnswer() });
    await useNotificationStore.getState().loadNotifications();
    const before = useNotificationStore.getState().notifications;
    handler = () => ({ status: 500, json: { message: "nope" } });
    await expect(act("e1")).rejects.toThrow("nope");
    expect(useNotificationStore.getState().notifications).toEqual(before);
    expect(useNotificationStore.getState().unreadCount).toBe(2);
  });

  it("a failed batch reloads the list and raises the first failure", async () => {
    handler = () => ({ json: listAnswer() });
    await useNotificationStore.getState().loadNotifications();
    handler = (method) =>
      method === "DELETE" ? { status: 500, json: { message: "batch refused" } } : { json: listAnswer() };
    await expect(useNotificationStore.getState().archiveMany(["e1", "e1", "e2"])).rejects.toThrow("batch refused");
    expect(calls.filter((c) => c.startsWith("DELETE"))).toHaveLength(2);
    expect(useNotificationStore.getState().notifications.map((n) => n.id)).toEqual(["a1", "e1", "e2"]);
  });

  it("mark-all-read calls the service only when an event notification was unread", async () => {
    handler = () => ({ json: { data: { items: [records()[0]] } } });
    await useNotificationStore.getState().loadNotifications();
    await useNotificationStore.getState().markAllRead();
    expect(calls.filter((c) => c.startsWith("PUT"))).toEqual([]);
    expect(useNotificationStore.getState().unreadCount).toBe(0);
  });
});

it("runs at most the given number of calls at once and keeps results in order", async () => {
  let inFlight = 0;
  let peak = 0;
  const results = await runLimited([1, 2, 3, 4, 5, 6, 7, 8], 5, async (n) => {
    inFlight++;
    peak = Math.max(peak, inFlight);
    await new Promise((r) => setTimeout(r, 1));
    inFlight--;
    if (n === 3) throw new Error("three");
  });
  expect(peak).toBe(5);
  expect(results.map((r) => r.ok)).toEqual([true, true, false, true, true, true, true, true]);
});
