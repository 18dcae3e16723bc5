import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { useAuthStore } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { ModelConfigPanel } from "./ModelConfigPanel";

let root: Root;
let host: HTMLDivElement;
const render = async () => {
  await act(async () => root.render(<ModelConfigPanel />));
};
const cells = (selector: string, column: number) =>
  [...host.querySelectorAll(`${selector} tbody tr`)].map((tr) => tr.children[column]?.textContent ?? "");

beforeEach(() => {
  installFakeShell();
  useUIStore.setState({ language: "en" });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  useAuthStore.setState({ phase: "unauthenticated" });
});

describe("Model Config", () => {
  it("names the same built-in models in the model list and the mode mapping", async () => {
    useAuthStore.setState({ phase: "authenticated" });
    await render();
    const mapped = [...new Set(cells('[data-testid="provider-mapping"]', 3))];
    const tables = host.querySelectorAll("table.settings-table");
    const listed = [...tables[1].querySelectorAll("tbody tr")].map((tr) => tr.children[0].textContent);
    expect(listed).toEqual(mapped);
    const builtIn = host.querySelector('[data-testid="provider-builtin"]')!.children[2].textContent ?? "";
    expect(builtIn === "—" || listed.includes(builtIn)).toBe(true);
  });

  it("signed out, the mapping names no built-in provider it cannot use", async () => {
    useAuthStore.setState({ phase: "unauthenticated" });
    await render();
    const providers = cells('[data-testid="provider-mapping"]', 2);
    expect(providers.length).toBeGreaterThan(0);
    expect(providers.every((p) => p === "—")).toBe(true);
    expect(cells('[data-testid="provider-mapping"]', 4)[0]).toMatch(/Sign in/);
  });
});
