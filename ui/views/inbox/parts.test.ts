import { describe, expect, it } from "vitest";
import { openableActionUrl } from "./parts";
import { filterNotices } from "./NotificationCenter";
import type { Notice } from "../../stores/notifications";

describe("notification action addresses", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    [" http://127.0.0.1:18081/account ", "http://127.0.0.1:18081/account"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["mailto:someone@example.com", null],
    ["halvon://app/x", null],
    ["https://user:pw@example.com/", null],
    ["https://exa\nmple.com/", null],
    ["/relative/path", null],
    ["", null],
  ])("%j opens as %j", (raw, expected) => {
    expect(openableActionUrl(raw)).toBe(expected);
  });
});

describe("centre filters", () => {
  const n = (id: string, over: Partial<Notice>): Notice =>
    ({ id, title: id, summary: "", type: "event", read: false, archived: false, ageHours: 1, ...over }) as Notice;
  const list = [
    n("sys", { type: "system", ageHours: 30 }),
    n("read", { read: true, ageHours: 200, summary: "Invoice ready" }),
    n("old", { ageHours: 800 }),
    n("arch", { archived: true }),
  ];
  it.each([
    [{ type: "system" }, ["sys"]],
    [{ status: "unread" }, ["sys", "old"]],
    [{ status: "read" }, ["read"]],
    [{ status: "archived" }, ["arch"]],
    [{ time: "24h" }, ["arch"]],
    [{ time: "7d" }, ["sys", "arch"]],
    [{ time: "30d" }, ["sys", "read", "arch"]],
    [{ search: "INVOICE" }, ["read"]],
  ])("%j keeps %j", (f, ids) => {
    const all = { type: "all", status: "all", time: "all", search: "", ...f } as Parameters<typeof filterNotices>[1];
    expect(filterNotices(list, all).map((x) => x.id)).toEqual(ids);
  });
});
