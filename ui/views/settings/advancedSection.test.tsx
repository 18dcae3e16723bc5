import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useUIStore } from "../../stores/ui";
import { settingsFormApi } from "../../test-support/settingsForm";
import { AdvancedSection } from "./AdvancedSection";

const t = (k: string) => lookupText("en", k);

let view: Mounted;
let shell: ReturnType<typeof installFakeShell>;
const byTestId = (id: string) => document.querySelector(`[data-testid="${id}"]`);
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());
const pressButton = (label: string) =>
  click([...view.host.querySelectorAll("button")].find((b) => b.textContent === label) ?? null);

beforeEach(async () => {
  shell = installFakeShell();
  useUIStore.setState({ language: "en", settingsOpen: true, understandUser: null });
  view = mountForTest();
  await view.render(<AdvancedSection api={settingsFormApi()} />);
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

describe("Settings, Lab Features, in the app's own dialogs", () => {
  it("asks before running the setup wizard again: Cancel keeps the setup, Run again clears it", async () => {
    const browserConfirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    useUIStore.setState({ onboarded: true, userProfile: "developer" });
    const dialog = () => byTestId("settings-reset-onboarding-confirm");

    await pressButton(t("settings.resetOnboarding.button"));
    expect(dialog()?.textContent).toContain(t("settings.resetOnboarding.confirm"));
    await click(byTestId("settings-reset-onboarding-confirm-cancel"));
    expect(dialog()).toBeNull();
    expect(useUIStore.getState()).toMatchObject({ onboarded: true, userProfile: "developer", settingsOpen: true });

    await pressButton(t("settings.resetOnboarding.button"));
    await click(byTestId("settings-reset-onboarding-confirm-confirm"));
    expect(dialog()).toBeNull();
    expect(useUIStore.getState()).toMatchObject({ onboarded: false, userProfile: null, settingsOpen: false });
    expect(browserConfirm).not.toHaveBeenCalled();
  });

  it("tells that a profession is needed first, and starts nothing", async () => {
    const browserAlert = vi.spyOn(window, "alert").mockReturnValue(undefined);
    useUIStore.setState({ userProfile: null });
    const notice = () => byTestId("settings-need-profile");

    await pressButton(t("settings.understandUser.button"));
    expect(browserAlert).not.toHaveBeenCalled();
    expect(notice()?.textContent).toContain(t("settings.understandUser.needProfile"));
    expect(byTestId("settings-need-profile-cancel")).toBeNull();
    await click(byTestId("settings-need-profile-confirm"));
    expect(notice()).toBeNull();
    expect(shell.calls("run_understand_user")).toHaveLength(0);
    expect(useUIStore.getState()).toMatchObject({ understandUser: null, settingsOpen: true });
  });
});
