import { afterEach, beforeEach, describe, expect, it } from "vitest";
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
