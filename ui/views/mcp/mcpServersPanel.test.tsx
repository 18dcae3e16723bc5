import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../test-support/fakeShell";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { lookupText } from "../../platform/i18n";
import { useMcpSettings } from "../../stores/mcpSettings";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import type { McpServerStatus } from "../../transport/generated/events";
import { routeEvent } from "../../sync/router";
import { McpApprovalDialog } from "./McpApprovalDialog";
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

describe("answering a connector's approval", () => {
  const request = {
    name: "fs",
    transport: "stdio",
    command: "npx",
    args: ["-y", "server-fs"],
    env: {},
    configHash: "0123456789abcdef",
    sessionId: null,
    toolName: null,
  };
  const row = () => view.host.querySelector('[data-name="fs"]')!;
  const label = () => row().querySelector('[data-testid="mcp-status"]')?.textContent;

  it.each([
    ["mcp-approve-always", "Connecting…"],
    ["mcp-approve-once", "Connecting…"],
    ["mcp-deny", "Disconnected"],
  ])("%s leaves Needs approval at once, before the engine's next status list", async (button, shown) => {
    await view.render(
      <>
        <McpServersPanel />
        <McpApprovalDialog />
      </>,
    );
    await act(async () => {
      routeEvent("mcpStatus", { servers: [{ ...server("fs"), status: "pending-approval", approvalRequest: request }] });
      routeEvent("mcpApprovalRequest", request);
    });
    expect(label()).toBe(t("connectors.status.pending-approval"));

    await click(document.querySelector(`[data-testid="${button}"]`));
    expect(label()).toBe(shown);
    expect(row().textContent).not.toContain(t("connectors.review"));
    expect(shell.calls(button === "mcp-deny" ? "mcp_deny" : "mcp_approve")).toHaveLength(1);

    // The engine's own word follows as it comes: the server is up with its tools.
    if (button === "mcp-deny") return;
    const tools = [1, 2, 3].map((i) => ({ name: "tool" + i, description: "", inputSchema: {} }));
    await act(async () => routeEvent("mcpStatus", { servers: [{ ...server("fs"), tools, toolCount: 3 }] }));
    expect(label()).toBe(t("connectors.status.connected"));
    expect(row().textContent).toContain(t("mcp.settings.tools", { count: "3" }));
  });
});
