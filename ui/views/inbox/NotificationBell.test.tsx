import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell, shellError } from "../../test-support/fakeShell";
import { useAuthStore } from "../../stores/auth";
import { normalizeNotice, useNotificationStore, type Notice } from "../../stores/notifications";
import { useUIStore } from "../../stores/ui";
import { NotificationBell } from "./NotificationBell";
import { NotificationCenter } from "./NotificationCenter";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const LINK = "https://example.test/account/plan?from=notice&access_token=secret-token";
const SHOWN = "https://example.test/account/plan?from=notice";
const notice = (id: string, hours: number) =>
  normalizeNotice({ id, kind: "event", title: id, created_at: new Date(NOW - hours * 3600_000).toISOString() }, NOW)!;

let view: Mounted;
let host: HTMLElement;
beforeEach(() => {
  view = mountForTest();
  host = view.host;
});
afterEach(() => {
  view.unmount();
  useUIStore.setState({ language: "zh" });
  useNotificationStore.getState().reset();
});

it("the times in the bell's list follow a change of language", async () => {
  useUIStore.setState({ language: "zh" });
  useAuthStore.setState({ phase: "authenticated" });
  const list: Notice[] = [notice("a", 0.2), notice("b", 5), notice("c", 30)];
  // Loaded already, so the bell asks the service for nothing.
  useNotificationStore.setState({ notifications: list, lastFetchedAt: NOW });
  await view.render(<NotificationBell />);
  await act(async () => host.querySelector<HTMLButtonElement>('[data-testid="notification-bell"]')!.click());
  const times = () => [...host.querySelectorAll(".bell-item .small")].map((e) => e.textContent);
  expect(times()).toEqual(["刚刚", "5 小时前", "昨天"]);
  await act(async () => useUIStore.setState({ language: "en" }));
  expect(times()).toEqual(["just now", "5 h ago", "yesterday"]);
});

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);

it("a link button no browser opened shows the link without its token, why, Copy and Open again", async () => {
  useUIStore.setState({ language: "en" });
  // Read already, so pressing the action asks the service for nothing.
  const notice = normalizeNotice(
    { id: "n1", kind: "event", title: "Plan", read: true, action_url: LINK, created_at: new Date(NOW).toISOString() },
    NOW,
  )!;
  useNotificationStore.setState({ notifications: [notice], lastFetchedAt: NOW });
  // The desktop's opener ended with 3: no browser will run.
  const shell = installFakeShell({
    "plugin:shell|open": (a) => {
      throw shellError("failed", `failed to open ${String(a.path)}: xdg-open exited with status 3`);
    },
  });
  await view.render(<NotificationCenter />);
  expect(q("notice-link-failure")).toBeNull();

  await act(async () => q("notice-action")!.click());
  expect(shell.calls("plugin:shell|open").map((c) => c.args.path)).toEqual([LINK]);
  expect((q("notice-link-failure-url") as HTMLInputElement).value).toBe(SHOWN);
  expect(q("notice-link-failure-error")!.textContent).toBe(
    `The link could not be opened in a browser: failed to open ${SHOWN}: xdg-open exited with status 3. ` +
      "Copy it and open it by hand.",
  );
  expect(q("notice-link-failure-copy")).not.toBeNull();
  expect(host.textContent).not.toContain("secret-token");

  // Open again, now that a browser runs: the same link goes to the opener, and the notice goes.
  shell.responders["plugin:shell|open"] = () => null;
  await act(async () => q("notice-link-failure-open")!.click());
  expect(shell.calls("plugin:shell|open").map((c) => c.args.path)).toEqual([LINK, LINK]);
  expect(q("notice-link-failure")).toBeNull();
});
