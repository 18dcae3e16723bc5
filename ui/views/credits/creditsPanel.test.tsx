import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useAuthStore } from "../../stores/auth";
import { resetModelProvidersForTests, useModelProviders } from "../../stores/modelProviders";
import type { AuthPhase } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { CreditsPanel } from "./CreditsPanel";

let view: Mounted;

beforeEach(() => {
  installFakeShell();
  resetModelProvidersForTests();
  view = mountForTest();
});
afterEach(() => {
  view.unmount();
  useAuthStore.setState({ phase: "unauthenticated" });
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the credits panel without an account", () => {
  const cases: [AuthPhase, "en" | "zh", boolean][] = [
    ["unauthenticated", "en", false],
    ["unauthenticated", "zh", true],
    ["session-unavailable", "en", true],
  ];
  it.each(cases)(
    "%s (%s, own provider %s) says sign-in is needed and offers no account button",
    async (phase, language, own) => {
      useUIStore.setState({ language });
      useAuthStore.setState({ phase });
      if (own) {
        const id = useModelProviders.getState().addRow();
        useModelProviders.getState().updateRow(id, { name: "Local", baseUrl: "http://127.0.0.1:8080/v1", model: "m" });
        useModelProviders.setState({ activeId: id });
      }
      await view.render(<CreditsPanel />);
      const card = view.host.querySelector('[data-testid="credits-signed-out"]');
      expect(card?.textContent).toContain(lookupText(language, "quota.signedOut.title"));
      expect(card?.textContent?.includes(lookupText(language, "quota.signedOut.ownProvider"))).toBe(own);
      expect(view.host.querySelector(".skeleton-bar")).toBeNull();
      expect(view.host.querySelector('[data-testid="credits-available"]')).toBeNull();
      expect(view.host.querySelectorAll("button")).toHaveLength(0);
    },
  );

  it("while the stored sign-in is still checked, the panel waits for its figures", async () => {
    useUIStore.setState({ language: "en" });
    useAuthStore.setState({ phase: "checking" });
    await view.render(<CreditsPanel />);
    expect(view.host.querySelector('[data-testid="credits-signed-out"]')).toBeNull();
    expect(view.host.querySelector('[data-testid="credits-plan"]')).not.toBeNull();
  });
});

describe("a credits link no browser opened", () => {
  // Each button with the page it opens; two buttons open the same page.
  const buttons: [string, string][] = [
    ["View more", "/account/"],
    ["View usage", "/account/usage"],
    ["Select plan", "/account/"],
    ["View details", "/account/billing"],
  ];
  it.each(buttons)("is shown beside %s, in view and with the link focused", async (label, path) => {
    useUIStore.setState({ language: "en" });
    useAuthStore.setState({ phase: "authenticated" });
    // The panel's figures are not what this is about: the cloud answers nothing.
    vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
    installFakeShell({
      "plugin:shell|open": () => {
        throw new Error("Failed to execute default browser");
      },
    });
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    await view.render(<CreditsPanel />);
    const button = [...view.host.querySelectorAll("button")].find((b) => b.textContent === label);
    expect(button, label).toBeDefined();
    await act(async () => button!.click());
    await vi.waitFor(() => expect(view.host.querySelector('[data-testid="credits-link-failure"]')).not.toBeNull());

    const cards = view.host.querySelectorAll('[data-testid="credits-link-failure"]');
    expect(cards).toHaveLength(1);
    const card = cards[0];
    // Right under the button pressed, inside its own card, not at the top of the panel.
    expect(button!.nextElementSibling).toBe(card);
    const url = card.querySelector<HTMLInputElement>('[data-testid="credits-link-failure-url"]')!;
    expect(url.value, label).toContain(path);
    expect(scrolled).toEqual([card]);
    expect(document.activeElement).toBe(url);
  });
});
