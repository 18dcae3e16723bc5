import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useUIStore, type Language } from "../../stores/ui";
import { settingsFormApi as api } from "../../test-support/settingsForm";
import { AdvancedSection } from "./AdvancedSection";

let view: Mounted;
let shell: ReturnType<typeof installFakeShell>;
// What the fake engine holds, and whether it takes a change of it.
let engineHolds: unknown;
let engineTakes: boolean;

beforeEach(() => {
  engineHolds = false;
  engineTakes = true;
  shell = installFakeShell({
    set_config: ({ key, value }) => {
      if (key === "commandsInPidNamespace" && engineTakes) engineHolds = value;
      return null;
    },
    get_config: () => ({ commandsInPidNamespace: engineHolds }),
  });
  useUIStore.setState({ language: "en" });
  view = mountForTest();
});
afterEach(() => view.unmount());

const toggle = () => view.host.querySelector<HTMLButtonElement>('[data-testid="settings-toggle-pidNamespace"]')!;
const feedback = () => view.host.querySelector('[data-testid="settings-feedback"]')?.textContent ?? null;
const click = () => act(async () => toggle().click());

describe("Settings, separate process space for commands", () => {
  it.each<[string, Record<string, unknown> | null, string, boolean]>([
    ["on when the engine holds it on", { commandsInPidNamespace: true }, "true", false],
    ["off when the engine holds it off", { commandsInPidNamespace: false }, "false", false],
    ["off when the engine has never stored it", { model: "m" }, "false", false],
    ["unavailable until the engine answers", null, "false", true],
  ])("is %s", async (_name, answer, checked, disabled) => {
    await view.render(<AdvancedSection api={api(answer)} />);
    expect(toggle().getAttribute("aria-checked")).toBe(checked);
    expect(toggle().disabled).toBe(disabled);
  });

  it("sends the engine each change as true or false and shows what the engine then holds", async () => {
    await view.render(<AdvancedSection api={api({ commandsInPidNamespace: false })} />);
    await click();
    expect(shell.calls("set_config").map((c) => [c.args.key, c.args.value])).toEqual([
      ["commandsInPidNamespace", true],
    ]);
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    expect(feedback()).toBe(lookupText("en", "settings.pidNamespace.saved"));

    await click();
    expect(shell.calls("set_config").at(-1)?.args.value).toBe(false);
    expect(toggle().getAttribute("aria-checked")).toBe("false");
  });

  it("goes back to the engine's value when the engine does not take the change", async () => {
    engineTakes = false;
    await view.render(<AdvancedSection api={api({ commandsInPidNamespace: false })} />);
    await click();
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(feedback()).toBe(lookupText("en", "settings.pidNamespace.refused"));
  });

  it.each<[Language, string[]]>([
    ["en", ["ps", "kill", "lsof", "nobody", "sudo", "root", "terminal", "started after"]],
    ["zh", ["ps", "kill", "lsof", "nobody", "sudo", "root", "终端", "之后启动"]],
  ])("says in %s what each way changes and when it applies", async (language, words) => {
    useUIStore.setState({ language });
    await view.render(<AdvancedSection api={api({ commandsInPidNamespace: false })} />);
    const row = view.host.querySelector('[data-testid="settings-pid-namespace"]')?.textContent ?? "";
    for (const key of ["label", "off", "on", "when"])
      expect(row).toContain(lookupText(language, "settings.pidNamespace." + key));
    for (const word of words) expect(row).toContain(word);
  });
});
