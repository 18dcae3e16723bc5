import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useAuthStore, type AuthUser } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { settingsFormApi as api } from "../../test-support/settingsForm";
import { GeneralSection } from "./GeneralSection";

const t = (k: string) => lookupText("en", k);
const user = { id: "u1", email: "someone@example.com", username: "someone" } as AuthUser;

let view: Mounted;
const realLogout = useAuthStore.getState().logout;
const buttonLabels = () => [...view.host.querySelectorAll("button")].map((b) => b.textContent);
const confirmDialog = () => document.querySelector('[data-testid="settings-signout-confirm"]');
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());

beforeEach(() => {
  installFakeShell();
  useUIStore.setState({ language: "en" });
  view = mountForTest();
});
afterEach(() => {
  view.unmount();
  useAuthStore.setState({ phase: "unauthenticated", user: null, logout: realLogout });
});

describe("Settings, General", () => {
  it("keeps every button in its place when the user signs in or out while it is open", async () => {
    useAuthStore.setState({ phase: "unauthenticated", user: null });
    await view.render(<GeneralSection api={api()} />);
    const signedOut = buttonLabels();
    const signOut = view.host.querySelector<HTMLButtonElement>('[data-testid="settings-signout"]');
    expect(signOut?.disabled).toBe(true);

    await act(async () => useAuthStore.setState({ phase: "authenticated", user }));
    expect(buttonLabels()).toEqual(signedOut);
    expect(buttonLabels().indexOf(t("settings.update.check"))).toBe(signedOut.indexOf(t("settings.update.check")));
    expect(view.host.querySelector<HTMLButtonElement>('[data-testid="settings-signout"]')?.disabled).toBe(false);
  });

  it("asks in the app's own dialog before signing out: Cancel keeps the account, Sign Out signs out", async () => {
    const logout = vi.fn(() => Promise.resolve());
    const confirm = vi.spyOn(window, "confirm");
    useAuthStore.setState({ phase: "authenticated", user, logout });
    await view.render(<GeneralSection api={api()} />);
    const signOut = view.host.querySelector('[data-testid="settings-signout"]');

    await click(signOut);
    expect(confirmDialog()?.textContent).toContain(t("settings.signOut.confirm.title"));
    expect(logout).not.toHaveBeenCalled();
    await click(document.querySelector('[data-testid="settings-signout-confirm-cancel"]'));
    expect(confirmDialog()).toBeNull();
    expect(logout).not.toHaveBeenCalled();

    await click(signOut);
    await click(document.querySelector('[data-testid="settings-signout-confirm-confirm"]'));
    expect(logout).toHaveBeenCalledTimes(1);
    expect(confirmDialog()).toBeNull();
    expect(confirm).not.toHaveBeenCalled();
    confirm.mockRestore();
  });
});
