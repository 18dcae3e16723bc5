import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useMcpSettings } from "../../stores/mcpSettings";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import type { McpServerStatus } from "../../transport/generated/events";
import { McpServersPanel } from "./McpServersDialog";

const t = (k: string, vars?: Record<string, string>) => lookupText("en", k, vars);
const server = (name: string): McpServerStatus => ({
  name,
  transport: "stdio",
  status: "connected",
  error: null,
  pid: null,
  command: "npx",
  args: [],
  tools: [],
  toolCount: 0,
  configHash: "",
  approved: true,
});

let view: Mounted;
let shell: ReturnType<typeof installFakeShell>;
const dialog = () => document.querySelector('[data-testid="mcp-remove-confirm"]');
const click = (el: Element | null) => act(async () => (el as HTMLElement).click());

beforeEach(async () => {
  shell = installFakeShell();
  useUIStore.setState({ language: "en" });
  useMcpSettings.getState().setBusy(null);
  view = mountForTest();
  await view.render(<McpServersPanel />);
  await act(async () => useToolsStore.getState().setMcpServers([server("fs")]));
});
afterEach(() => {
  view.unmount();
  useToolsStore.getState().setMcpServers([]);
  vi.restoreAllMocks();
});

describe("removing a connector", () => {
  const pressRemove = () =>
    click([...view.host.querySelectorAll("button")].find((b) => b.textContent === t("mcp.settings.remove")) ?? null);
  const pressDelete = () =>
    act(async () => {
      view.host
        .querySelector('[data-testid="mcp-server-head"]')!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    });

  it.each([
    ["the Remove button", pressRemove],
    ["Delete on the row", pressDelete],
  ])("%s asks in the app's own dialog, not the browser's; only Remove there removes", async (_, ask) => {
    const browserConfirm = vi.spyOn(window, "confirm");
    await ask();
    expect(browserConfirm).not.toHaveBeenCalled();
    expect(dialog()?.textContent).toContain(t("mcp.settings.removeConfirm", { name: "fs" }));
    await click(document.querySelector('[data-testid="mcp-remove-confirm-cancel"]'));
    expect(dialog()).toBeNull();
    expect(shell.calls("mcp_remove")).toHaveLength(0);

    await ask();
    await click(document.querySelector('[data-testid="mcp-remove-confirm-confirm"]'));
    expect(dialog()).toBeNull();
    expect(shell.calls("mcp_remove").map((c) => c.args)).toEqual([{ name: "fs" }]);
  });
});
