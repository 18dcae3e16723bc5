import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, shellError } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useAppDialogs } from "../../stores/appDialogs";
import { useUIStore } from "../../stores/ui";
import {
  handleUpdateFailureNotice,
  resetUpdateStoreForTests,
  useUpdateStore,
  type ReleaseRecord,
} from "../../stores/updates";
import { AppDialogHost } from "./AppDialogHost";

// The product website is a build setting, read when the update store loads.
vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__HALVON_BUILD__ = { PRODUCT_WEBSITE_URL: "https://halvon.example/download" };
});
const WEBSITE = "https://halvon.example/download";
const t = (k: string, vars?: Record<string, string>) => lookupText("en", k, vars);

let view: Mounted;
let browserBoxes: { mock: { calls: unknown[] } }[];
const shown = () => document.querySelector('[data-testid="app-dialog"] h2')?.textContent ?? null;
const hasCancel = () => document.querySelector('[data-testid="app-dialog-cancel"]') !== null;
const press = (which: "confirm" | "cancel") =>
  act(async () => document.querySelector<HTMLElement>(`[data-testid="app-dialog-${which}"]`)!.click());
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

beforeEach(async () => {
  browserBoxes = [
    vi.spyOn(window, "confirm").mockReturnValue(false),
    vi.spyOn(window, "alert").mockReturnValue(undefined),
  ];
  useUIStore.setState({ language: "en" });
  resetUpdateStoreForTests();
  view = mountForTest();
  await view.render(<AppDialogHost />);
});
afterEach(() => {
  for (const box of browserBoxes) expect(box.mock.calls).toEqual([]);
  for (const r of useAppDialogs.getState().queue) useAppDialogs.getState().answer(r.id, false);
  view.unmount();
  resetUpdateStoreForTests();
  vi.restoreAllMocks();
});

describe("the update store asks and tells in the app's own dialog", () => {
  const notice = { message: "disk full", installerPath: "/tmp/halvon.AppImage", logPath: "/tmp/install.log" };

  it("declining the retry of a failed install: one dialog at a time, each answer doing what it did", async () => {
    const shell = installFakeShell({ consume_update_failure_notice: () => notice });
    const done = handleUpdateFailureNotice();
    await settle();

    expect(shown()).toBe(t("update.failure.retryPrompt", { detail: "disk full" }));
    expect(hasCancel()).toBe(true);
    await press("cancel");
    expect(shell.calls("install_update_and_restart_async")).toEqual([]);

    expect(shown()).toBe(t("update.failure.openInstallerPrompt", { installerPath: notice.installerPath }));
    await press("confirm");
    expect(shell.calls("open_path").map((c) => c.args)).toEqual([{ path: notice.installerPath }]);

    expect(shown()).toBe(t("update.failure.logPathNotice", { logPath: notice.logPath }));
    expect(hasCancel()).toBe(false);
    await press("confirm");

    expect(shown()).toBe(t("update.failure.openWebsitePrompt", { url: WEBSITE }));
    await press("cancel");
    await act(() => done);
    expect(shown()).toBeNull();
    expect(shell.calls("open_path")).toHaveLength(1);
    expect(shell.calls("install_update_and_restart_async")).toEqual([]);
  });

  it("OK to the retry installs again from the installer of the failed run, and asks nothing more", async () => {
    const shell = installFakeShell({
      consume_update_failure_notice: () => notice,
      install_update_and_restart_async: () => true,
    });
    const done = handleUpdateFailureNotice();
    await settle();
    expect(shell.calls("install_update_and_restart_async")).toEqual([]);
    await press("confirm");
    await act(() => done);
    expect(shell.calls("install_update_and_restart_async").map((c) => c.args)).toEqual([
      { artifactPath: notice.installerPath },
    ]);
    expect(shown()).toBeNull();
  });

  it("a failed upgrade is told, then the website is offered; OK there opens it", async () => {
    const shell = installFakeShell({
      install_update_and_restart_async: () => {
        throw shellError("failed", "no space left");
      },
    });
    useUpdateStore.setState({ latestRelease: { version: "3.6.0" } as ReleaseRecord, hasUpdate: true });
    await act(() => useUpdateStore.getState().startUpgrade());
    await settle();

    expect(useUpdateStore.getState()).toMatchObject({ upgrading: false, dialogOpen: true });
    expect(shown()).toBe("升级失败：no space left");
    expect(hasCancel()).toBe(false);
    await press("confirm");
    expect(shown()).toBe("是否打开官网下载页面进行手动安装？\n" + WEBSITE);
    expect(shell.calls("open_path")).toEqual([]);
    await press("confirm");
    expect(shown()).toBeNull();
    expect(shell.calls("open_path").map((c) => c.args)).toEqual([{ path: WEBSITE }]);
  });
});
