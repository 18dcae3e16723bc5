import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { mountForTest, type Mounted } from "../../test-support/mount";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "../../sync/router";
import { useApprovalStore } from "../../stores/approvals";
import { useUIStore } from "../../stores/ui";
import { PermissionBar } from "./PermissionBar";

let view: Mounted;
beforeEach(() => {
  view = mountForTest();
  resetRouterForTests();
  useUIStore.setState({ language: "en" });
});
afterEach(() => {
  view.unmount();
  useApprovalStore.getState().clearAll();
  useUIStore.setState({ language: "zh" });
});

const buttons = () => [...view.host.querySelectorAll("button")].map((b) => b.textContent);

it.each([
  { name: "an ordinary request", extra: {}, shown: ["Allow", "Always allow", "Deny"] },
  { name: "a request asked before every call", extra: { oneTime: true }, shown: ["Allow", "Deny"] },
  { name: "a malformed flag counts as ordinary", extra: { oneTime: "yes" }, shown: ["Allow", "Always allow", "Deny"] },
])("$name offers $shown", async ({ extra, shown }) => {
  const shell = installFakeShell();
  routeEvent("permissionRequest", {
    sessionId: "s1",
    id: "perm_1",
    toolName: "Write",
    description: "Write .halvon/mcp.json",
    args: {},
    traceId: "tr-1",
    createdAt: 1,
    ...extra,
  });
  await view.render(<PermissionBar sessionId="s1" />);
  expect(buttons()).toEqual(shown);
  await act(async () => view.host.querySelector<HTMLButtonElement>("button")!.click());
  expect(shell.calls("permission_response").map((c) => c.args)).toEqual([
    { id: "perm_1", decision: "allow", traceId: "tr-1" },
  ]);
  expect(view.host.querySelector('[data-testid="permission-bar"]')).toBeNull();
});
