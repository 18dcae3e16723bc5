import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { lookupText } from "../../platform/i18n";
import { useAuthStore } from "../../stores/auth";
import { useEngineConfigStore } from "../../stores/engineConfig";
import { resetModelProvidersForTests, useModelProviders } from "../../stores/modelProviders";
import { useUIStore } from "../../stores/ui";
import { ModelConfigPanel, testProviderRow } from "./ModelConfigPanel";

let view: Mounted;
let host: HTMLDivElement;
const render = async () => {
  await view.render(<ModelConfigPanel />);
};
const cells = (selector: string, column: number) =>
  [...host.querySelectorAll(`${selector} tbody tr`)].map((tr) => tr.children[column]?.textContent ?? "");

beforeEach(() => {
  installFakeShell();
  useUIStore.setState({ language: "en" });
  view = mountForTest();
  host = view.host;
});
afterEach(() => {
  view.unmount();
  useAuthStore.setState({ phase: "unauthenticated" });
  useEngineConfigStore.setState({ endpoint: null });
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

  it("started with HALVON_BASE_URL and HALVON_MODEL, every table names that endpoint and no Fast/Expert route", async () => {
    useAuthStore.setState({ phase: "authenticated" });
    installFakeShell({
      get_config: () => ({
        modelConfigured: true,
        baseUrl: "http://127.0.0.1:8080/v1",
        model: "local-llama",
        baseUrlSource: "environment",
        modelSource: "environment",
      }),
    });
    await render();
    const env = host.querySelector('[data-testid="provider-environment"]');
    expect([...env!.children].slice(0, 3).map((c) => c.textContent)).toEqual([
      "Started with HALVON_BASE_URL",
      "http://127.0.0.1:8080/v1",
      "local-llama",
    ]);
    const mapping = host.querySelector('[data-testid="provider-mapping"]')!;
    expect(cells('[data-testid="provider-mapping"]', 3).every((m) => m === "local-llama")).toBe(true);
    expect(cells('[data-testid="provider-mapping"]', 0)).toEqual(["Chat", "Work", "Code"]);
    expect(mapping.textContent).not.toMatch(/Fast|Expert|halvon-/);
    const tables = host.querySelectorAll("table.settings-table");
    expect([...tables[1].querySelectorAll("tbody tr")].map((tr) => tr.children[0].textContent)).toEqual([
      "local-llama",
    ]);
  });

  it("an address from the stored settings leaves the built-in routing shown", async () => {
    useAuthStore.setState({ phase: "authenticated" });
    installFakeShell({
      get_config: () => ({ baseUrl: "https://api.example/v1", model: "m", baseUrlSource: "settings" }),
    });
    await render();
    expect(host.querySelector('[data-testid="provider-environment"]')).toBeNull();
    expect(host.querySelector('[data-testid="provider-mapping"]')!.textContent).toMatch(/Fast|Expert/);
  });

  it("signed out, the mapping names no built-in provider it cannot use", async () => {
    useAuthStore.setState({ phase: "unauthenticated" });
    await render();
    const providers = cells('[data-testid="provider-mapping"]', 2);
    expect(providers.length).toBeGreaterThan(0);
    expect(providers.every((p) => p === "—")).toBe(true);
    expect(cells('[data-testid="provider-mapping"]', 4)[0]).toMatch(/Sign in/);
  });

  it("a row with a key is tested natively; a keyless one is used untested, and said so", async () => {
    const t = (k: string) => lookupText("en", k);
    const cases: [string, number, string][] = [
      ["sk-mine", 1, "Test passed"],
      ["", 0, "No API key: used as a local server without a test."],
      [" \u00a0", 0, "No API key: used as a local server without a test."],
    ];
    for (const [key, tests, said] of cases) {
      // As the native test does: a missing key is the 401 sentence.
      const shell = installFakeShell({
        get_api_key_for_env: () => key,
        test_api: (a) => {
          if (!String(a.apiKey).trim())
            throw new Error("Authentication failed (401). Please check your API key in Settings.");
          return { ok: true, message: "OK", model: a.model, requestId: "" };
        },
      });
      resetModelProvidersForTests();
      const id = useModelProviders.getState().addRow();
      useModelProviders
        .getState()
        .updateRow(id, { name: "Local", baseUrl: "http://127.0.0.1:8080/v1", model: "llama" });
      useModelProviders.getState().load();
      expect(await testProviderRow(id, "en", t), JSON.stringify(key)).toBe(true);
      expect(shell.calls("test_api").length, JSON.stringify(key)).toBe(tests);
      await render();
      expect(host.querySelector('[data-testid="provider-message"]')?.textContent, JSON.stringify(key)).toBe(said);
    }
  });

  it.each([
    ["before the keyless test has read the keyring", false],
    ["after the keyless test said so", true],
  ])(
    "a key typed while the row's keyless test is out (%s): only the key's own test says how it went",
    async (_when, keylessFirst) => {
      const t = (k: string) => lookupText("en", k);
      const later = <T,>() => {
        let answer!: (value: T) => void;
        return { promise: new Promise<T>((resolve) => (answer = resolve)), answer: (value: T) => answer(value) };
      };
      const keyring = later<string>();
      const saved = later<unknown>();
      const tested = later<unknown>();
      const shell = installFakeShell({
        get_api_key_for_env: () => keyring.promise,
        save_api_key_for_env: () => saved.promise,
        test_api: () => tested.promise,
      });
      resetModelProvidersForTests();
      const id = useModelProviders.getState().addRow();
      useModelProviders.getState().updateRow(id, { name: "Mine", baseUrl: "http://127.0.0.1:8080/v1", model: "m" });
      useModelProviders.getState().load();
      await render();
      const message = () => host.querySelector('[data-testid="provider-message"]')?.textContent ?? null;
      const status = () => useModelProviders.getState().rows.find((r) => r.id === id)?.testStatus;

      // The row was complete without a key: its keyless test is out, reading the keyring.
      const keyless = testProviderRow(id, "en", t);
      if (keylessFirst) {
        await act(async () => keyring.answer(""));
        expect(message()).toBe(t("settings.model.keyless"));
      }
      await act(async () => {
        host
          .querySelector('[data-testid="provider-key-cell"]')!
          .dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      });
      await act(async () => {
        const input = host.querySelector<HTMLInputElement>('[data-testid="provider-key"]')!;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "sk-new");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      });
      // While the key is being kept, nothing has tested it.
      expect(message()).toBe(null);
      await act(async () => saved.answer(null));
      if (!keylessFirst) await act(async () => keyring.answer(""));
      expect(await keyless).toBe(keylessFirst);
      expect([status(), message()]).toEqual(["testing", null]);
      expect(shell.calls("test_api").map((c) => c.args.apiKey)).toEqual(["sk-new"]);

      await act(async () => tested.answer({ ok: true, message: "OK", model: "m", requestId: "" }));
      expect([status(), message()]).toEqual(["success", t("settings.model.passed")]);
    },
  );

  it("a keyless row offers no Test that does nothing: the button is off and says why, and Use checks the row", async () => {
    const t = (k: string) => lookupText("en", k);
    installFakeShell({ get_api_key_for_env: () => "" });
    resetModelProvidersForTests();
    const row = (id: string) => ({
      id,
      name: id,
      baseUrl: "http://127.0.0.1:8080/v1",
      model: "llama",
      testStatus: "idle" as const,
      testMessage: "",
    });
    useModelProviders.setState({ rows: [row("keyed"), row("keyless")], hasKey: { keyed: true, keyless: false } });
    await render();
    const buttons = [...host.querySelectorAll<HTMLButtonElement>('[data-testid="provider-test"]')];
    expect(buttons.map((b) => [b.disabled, b.title])).toEqual([
      [false, ""],
      [true, t("settings.model.testNeedsKey")],
    ]);
    const use = host.querySelectorAll<HTMLButtonElement>('[data-testid="provider-use"]')[1];
    await act(async () => use.click());
    expect(useModelProviders.getState().activeId).toBe("keyless");
    expect(host.querySelector('[data-testid="provider-message"]')?.textContent).toBe(t("settings.model.keyless"));
  });

  it("signed out, the read-only built-in row offers no Test that asks for fields it does not have", async () => {
    const t = (k: string) => lookupText("en", k);
    const shell = installFakeShell();
    useAuthStore.setState({ phase: "unauthenticated" });
    await render();
    const test = host.querySelector<HTMLButtonElement>('[data-testid="provider-builtin-test"]')!;
    expect([test.disabled, test.title]).toEqual([true, t("settings.model.signInForBuiltIn")]);
    expect(host.querySelector('[data-testid="provider-builtin"]')!.textContent).toContain(
      t("settings.model.signInForBuiltIn"),
    );
    await act(async () => test.click());
    expect(host.querySelector('[data-testid="provider-builtin-result"]')).toBeNull();
    expect(host.textContent).not.toContain(t("settings.testApi.fillRequired"));
    expect(shell.calls("test_api")).toHaveLength(0);
  });

  it.each([
    ["environment", false],
    ["settings", true],
  ])(
    "a chosen row is marked In use unless HALVON_BASE_URL answers every mode (address from %s)",
    async (source, inUse) => {
      const t = (k: string) => lookupText("en", k);
      installFakeShell({
        get_api_key_for_env: () => "sk-mine",
        get_config: () => ({ baseUrl: "http://127.0.0.1:8080/v1", model: "m", baseUrlSource: source }),
      });
      resetModelProvidersForTests();
      const id = useModelProviders.getState().addRow();
      useModelProviders.getState().updateRow(id, { name: "Mine", baseUrl: "https://api.example/v1", model: "x" });
      useModelProviders.setState({ activeId: id });
      await render();
      const note = host.querySelector('[data-testid="provider-row"] + tr')?.textContent ?? "";
      expect(note.includes(t("settings.model.inUse")), note).toBe(inUse);
      expect(note.includes(t("settings.model.envOverrides")), note).toBe(!inUse);
      // Stop using stays: the row is still the chosen one.
      expect(host.querySelector('[data-testid="provider-stop"]')).not.toBeNull();
    },
  );
});
