import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useAuthStore } from "../../stores/auth";
import { normalizeNotice, useNotificationStore, type Notice } from "../../stores/notifications";
import { useUIStore } from "../../stores/ui";
import { NotificationBell } from "./NotificationBell";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const notice = (id: string, hours: number) =>
  normalizeNotice({ id, kind: "event", title: id, created_at: new Date(NOW - hours * 3600_000).toISOString() }, NOW)!;

let root: Root;
let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useUIStore.setState({ language: "zh" });
  useNotificationStore.getState().reset();
});

it("the times in the bell's list follow a change of language", async () => {
  useUIStore.setState({ language: "zh" });
  useAuthStore.setState({ phase: "authenticated" });
  const list: Notice[] = [notice("a", 0.2), notice("b", 5), notice("c", 30)];
  // Loaded already, so the bell asks the service for nothing.
  useNotificationStore.setState({ notifications: list, lastFetchedAt: NOW });
  await act(async () => root.render(<NotificationBell />));
  await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="notification-bell"]')!.click());
  const times = () => [...host.querySelectorAll(".bell-item .small")].map((e) => e.textContent);
  expect(times()).toEqual(["刚刚", "5 小时前", "昨天"]);
  await act(async () => useUIStore.setState({ language: "en" }));
  expect(times()).toEqual(["just now", "5 h ago", "yesterday"]);
});
