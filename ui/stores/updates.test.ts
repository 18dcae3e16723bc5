import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, shellError } from "../test-support/fakeShell";
import { registerWorkInProgress } from "./restartGuard";
import { useSessionStore } from "./session";
import {
  UPDATE_TIMING,
  compareVersions,
  handleUpdateFailureNotice,
  hasCompatibilityRisk,
  resetUpdateStoreForTests,
  toReleaseRecord,
  updatePrompts,
  useUpdateStore,
} from "./updates";

const release = (over: Record<string, unknown> = {}) => ({
  version: "3.6.0",
  notes: "Faster",
  baseVersion: "3.6.0",
  buildVersion: 7,
  publishedAt: "",
  compatibility: { compatibleWithOlderVersions: true, minCompatibleVersion: "0.0.0", notice: "" },
  autoUpgrade: false,
  artifactPath: "Halvon-3.6.0.dmg",
  ...over,
});

function shellWith(answer: unknown, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return installFakeShell({
    "plugin:app|version": () => "3.5.0",
    check_for_update: () => answer,
    prefetch_update_artifact_async: () => true,
    ...extra,
  });
}

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  resetUpdateStoreForTests();
  updatePrompts.alert = vi.fn(async () => undefined);
  updatePrompts.confirm = vi.fn(async () => false);
});
afterEach(() => {
  resetUpdateStoreForTests();
  vi.useRealTimers();
});

describe("versions", () => {
  it.each([
    ["v1.2.10", "1.2.9", 1],
    ["1.2.3", "1.2.3-beta.2", 1],
    ["1.2.3-beta.10", "1.2.3-beta.9", 1],
    ["1.2.3-beta", "1.2.3-2", 1],
    ["1.2.3+build.7", "1.2.3", 0],
    ["1.2", "1.2.0", 0],
    ["1.2.3-alpha", "1.2.3-alpha.1", -1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it("reads the check's answer loosely and judges compatibility", () => {
    expect(toReleaseRecord(null)).toBeNull();
    expect(toReleaseRecord({ version: "  " })).toBeNull();
    const r = toReleaseRecord({
      latestVersion: " 4.0.0 ",
      description: "d",
      auto_upgrade: true,
      compatibility: { min_compatible_version: "3.9.0", message: " m " },
    })!;
    expect(r).toMatchObject({ version: "4.0.0", notes: "d", autoUpgrade: true });
    expect(r.compatibility).toEqual({ compatibleWithOlderVersions: true, minCompatibleVersion: "3.9.0", notice: "m" });
    expect(hasCompatibilityRisk(r, "3.5.0")).toBe(true);
    expect(hasCompatibilityRisk(r, "3.9.0")).toBe(false);
  });
});

describe("checks and the dialog", () => {
  it("opens for a newer version, prefetches after 20 s, and remembers an ignored version", async () => {
    const shell = shellWith(release());
    await useUpdateStore.getState().runStartupCheck();
    expect(useUpdateStore.getState()).toMatchObject({ hasUpdate: true, dialogOpen: true, currentVersion: "3.5.0" });
    expect(shell.invokes.some((i) => i.cmd === "prefetch_update_artifact_async")).toBe(false);
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.prefetchDelayMs);
    expect(useUpdateStore.getState().prefetchedVersion).toBe("3.6.0");

    useUpdateStore.getState().ignoreThisVersion();
    expect(JSON.parse(localStorage.getItem("halvon-update-ui")!)).toEqual({
      ignoredVersions: ["3.6.0"],
      ignoredCompatibilityVersions: [],
    });
    resetUpdateStoreForTests();
    await useUpdateStore.getState().runStartupCheck();
    expect(useUpdateStore.getState()).toMatchObject({ hasUpdate: true, dialogOpen: false });
    await useUpdateStore.getState().checkNow({ openDialogOnUpdate: true });
    expect(useUpdateStore.getState().dialogOpen).toBe(true);
  });

  it("a risky release is recorded when its dialog is closed and stays closed at the next start", async () => {
    shellWith(
      release({ compatibility: { compatibleWithOlderVersions: false, minCompatibleVersion: "0.0.0", notice: "" } }),
    );
    await useUpdateStore.getState().runStartupCheck();
    expect(useUpdateStore.getState().latestRelease?.compatibilityRisk).toBe(true);
    useUpdateStore.getState().cancelDialog();
    expect(useUpdateStore.getState().ignoredCompatibilityVersions).toEqual(["3.6.0"]);
    resetUpdateStoreForTests();
    await useUpdateStore.getState().runStartupCheck();
    expect(useUpdateStore.getState()).toMatchObject({ hasUpdate: true, dialogOpen: false });
  });

  it("no newer version, a null answer and a rejected check show nothing", async () => {
    for (const answer of [release({ version: "3.5.0" }), null]) {
      shellWith(answer);
      resetUpdateStoreForTests();
      await useUpdateStore.getState().runStartupCheck();
      expect(useUpdateStore.getState()).toMatchObject({ hasUpdate: false, latestRelease: null, dialogOpen: false });
    }
    shellWith(null, {
      check_for_update: () => {
        throw shellError("failed", "boom");
      },
    });
    resetUpdateStoreForTests();
    await useUpdateStore.getState().runStartupCheck();
    expect(useUpdateStore.getState().hasUpdate).toBe(false);
  });

  it("only a payload without a version is malformed; null (nothing published, or a logged failure) is quiet", async () => {
    const cases: [unknown, string[]][] = [
      [null, []],
      [release(), ["check.success"]],
      [{ notes: "no version" }, ["check.malformed", "update.check.malformed"]],
    ];
    for (const [answer, expected] of cases) {
      const shell = shellWith(answer);
      resetUpdateStoreForTests();
      await useUpdateStore.getState().runStartupCheck();
      const events = shell.logEvents().map((e) => e.event);
      expect(
        events.filter((e) => /check\.(success|malformed|failed)$/.test(e)),
        JSON.stringify(answer),
      ).toEqual(expected);
    }
  });
});

describe("upgrade", () => {
  it("follows the native progress and retries once a busy prefetch has finished", async () => {
    const phases = [
      { phase: "downloading", percent: null },
      { phase: "downloading", percent: 40 },
      { phase: "downloaded", percent: null },
      { phase: "installing", percent: null },
    ];
    let installs = 0;
    const shell = shellWith(release(), {
      get_update_download_progress: () => phases.shift() ?? { phase: "installing" },
      install_update_and_restart_async: () => ++installs > 1,
    });
    await useUpdateStore.getState().runStartupCheck();
    const upgrade = vi.fn();
    window.addEventListener("halvon:update:upgrade", upgrade);
    await useUpdateStore.getState().startUpgrade();
    expect(useUpdateStore.getState()).toMatchObject({ upgrading: true, dialogOpen: false, upgradeDownloadPercent: 0 });
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.progressPollMs * 2);
    expect(useUpdateStore.getState().upgradeDownloadPercent).toBe(40);
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.progressPollMs);
    expect(useUpdateStore.getState().upgradeDownloadPercent).toBe(100);
    expect(installs).toBe(2);
    expect(
      shell.invokes
        .filter((i) => i.cmd === "install_update_and_restart_async")
        .every((i) => i.args.artifactPath === null),
    ).toBe(true);
    expect(upgrade).toHaveBeenCalledOnce();
  });

  it("an error phase reopens the dialog and tells the user", async () => {
    shellWith(release(), {
      get_update_download_progress: () => ({ phase: "error" }),
      install_update_and_restart_async: () => true,
    });
    await useUpdateStore.getState().runStartupCheck();
    await useUpdateStore.getState().startUpgrade();
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.progressPollMs);
    expect(useUpdateStore.getState()).toMatchObject({
      upgrading: false,
      dialogOpen: true,
      upgradeDownloadPercent: null,
    });
    expect(updatePrompts.alert).toHaveBeenCalledWith("升级失败：下载或安装未完成，请重试或手动安装。");
  });

  it("an automatic upgrade waits for five idle minutes, and any work in progress restarts them", async () => {
    let installs = 0;
    shellWith(release({ autoUpgrade: true }), {
      get_update_download_progress: () => ({ phase: "installing" }),
      install_update_and_restart_async: () => {
        installs++;
        return true;
      },
    });
    let draft = "half a sentence";
    registerWorkInProgress("composer:test", () => draft !== "");
    await useUpdateStore.getState().runStartupCheck();
    useUpdateStore.setState({ dialogOpen: false });
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.autoUpgradeIdleMs + UPDATE_TIMING.autoUpgradeRecheckMs);
    expect(installs).toBe(0);
    draft = "";
    useSessionStore.setState({ streaming: { s1: {} as never } });
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.autoUpgradeIdleMs + UPDATE_TIMING.autoUpgradeRecheckMs);
    expect(installs).toBe(0);
    useSessionStore.setState({ streaming: {} });
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.autoUpgradeIdleMs - UPDATE_TIMING.autoUpgradeRecheckMs);
    expect(installs).toBe(0);
    await vi.advanceTimersByTimeAsync(UPDATE_TIMING.autoUpgradeRecheckMs * 2);
    expect(installs).toBe(1);
  });
});

describe("failure notice", () => {
  it("offers a retry with the installer of the failed run", async () => {
    const shell = shellWith(null, {
      consume_update_failure_notice: () => ({
        message: " ditto copy failed ",
        installerPath: "/tmp/x.dmg",
        logPath: "/tmp/x.log",
      }),
      install_update_and_restart_async: () => true,
    });
    updatePrompts.confirm = vi.fn(async () => true);
    await handleUpdateFailureNotice();
    expect(updatePrompts.confirm).toHaveBeenCalledWith(expect.stringContaining("ditto copy failed"));
    expect(shell.invokes.at(-1)).toEqual({
      cmd: "install_update_and_restart_async",
      args: { artifactPath: "/tmp/x.dmg" },
    });
  });

  it("declined, it names the installer and the log; no notice does nothing", async () => {
    const shell = shellWith(null, {
      consume_update_failure_notice: () => ({ installerPath: "/tmp/x.dmg", logPath: "/tmp/x.log" }),
    });
    await handleUpdateFailureNotice();
    expect(updatePrompts.confirm).toHaveBeenCalledWith(expect.stringContaining("/tmp/x.dmg"));
    expect(updatePrompts.alert).toHaveBeenCalledWith(expect.stringContaining("/tmp/x.log"));
    expect(shell.invokes.some((i) => i.cmd === "install_update_and_restart_async")).toBe(false);
    shellWith(null, { consume_update_failure_notice: () => null });
    vi.mocked(updatePrompts.alert).mockClear();
    await handleUpdateFailureNotice();
    expect(updatePrompts.alert).not.toHaveBeenCalled();
  });
});
