import { afterEach, describe, expect, it, vi } from "vitest";
import { loadKept, readSoul, useUIStore, writeSoul } from "./ui";
import { installFakeShell } from "../test-support/fakeShell";
import { isFeatureEnabled, parseFlagValue } from "./flags";

afterEach(() => vi.useRealTimers());

describe("UI settings store", () => {
  it.each([
    [{ activeMode: "agent" }, "activeMode", "cowork"],
    [{ leftSidebarWidth: 120.4 }, "leftSidebarWidth", 200],
    [{ leftSidebarWidth: "300" }, "leftSidebarWidth", 256],
    [{ rightSidebarWidth: 333.6 }, "rightSidebarWidth", 334],
    [{ language: "fr" }, "language", "zh"],
    [{ saasCUAMode: "other" }, "saasCUAMode", "execute"],
    ["not json object", "theme", "system"],
  ])("loads %j with %s = %j", (stored, field, value) => {
    expect((loadKept(stored) as unknown as Record<string, unknown>)[field]).toEqual(value);
  });

  it("writes one snapshot 100 ms after a burst of setter calls", () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(Storage.prototype, "setItem");
    for (let i = 0; i < 10; i++) useUIStore.getState().setLeftSidebarWidth(300 + i);
    const writes = () => spy.mock.calls.filter(([k]) => k === "halvon-ui");
    expect(writes()).toHaveLength(0);
    vi.advanceTimersByTime(100);
    expect(writes()).toHaveLength(1);
    expect(JSON.parse(writes()[0][1] as string)).toMatchObject({ leftSidebarWidth: 309, verifyAnswers: true });
    spy.mockRestore();
  });

  it("with the cloud flag off a provider choice of saas stays local", () => {
    useUIStore.getState().setCUAProvider("saas");
    expect(useUIStore.getState().cuaProvider).toBe("local");
  });

  it("resetting onboarding pushes the defaults and keeps the cloud-folder choice", () => {
    const shell = installFakeShell();
    useUIStore.getState().setScanCloudFolders(true);
    useUIStore.getState().resetOnboarding();
    expect(shell.calls("set_config").map((c) => c.args)).toEqual([
      { key: "userProfile", value: null },
      { key: "allowComputerUse", value: false },
      { key: "allowWebSearch", value: true },
    ]);
    expect(useUIStore.getState().scanCloudFolders).toBe(true);
  });

  it("keeps at most 500 characters of the personality text and removes a blank one", () => {
    writeSoul("x".repeat(600));
    expect(readSoul()).toHaveLength(500);
    writeSoul("   ");
    expect(localStorage.getItem("halvon_soul")).toBe(null);
  });
});

describe("feature flags", () => {
  it.each([
    [true, true],
    [1, true],
    [0, false],
    [" Enabled ", true],
    ["off", false],
    ["maybe", undefined],
    [2, undefined],
  ])("reads %j as %j", (v, out) => expect(parseFlagValue(v)).toBe(out));

  it("stored overrides apply only outside the production build", () => {
    localStorage.setItem("halvon-feature-flags", JSON.stringify({ "cua.saas": "on" }));
    expect(isFeatureEnabled("cua.saas", { buildMode: "prod" })).toBe(false);
    expect(isFeatureEnabled("cua.saas", { buildMode: "dev" })).toBe(true);
    localStorage.removeItem("halvon-feature-flags");
  });
});
