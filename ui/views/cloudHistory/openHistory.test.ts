import { afterEach, expect, it, vi } from "vitest";

vi.mock("../../stores/auth", () => ({
  getAuthSidecarSnapshot: () => ({ phase: "authenticated", token: "tok", authApiBase: "http://127.0.0.1:7880" }),
  useAuthStore: () => false,
}));

import { installFakeShell } from "../../test-support/fakeShell";
import { useCloudHistoryStore } from "../../stores/cloudHistory";
import { useSessionStore } from "../../stores/session";
import { openHistoryEntry } from "./CloudHistorySection";

afterEach(() => vi.unstubAllGlobals());

it("opening a history entry twice reuses its local cua session", async () => {
  const shell = installFakeShell();
  vi.stubGlobal(
    "fetch",
    async () =>
      new Response(
        JSON.stringify({
          data: {
            id: "h9",
            name: "Report",
            updated_at: 1_765_000_100_000,
            content: [{ id: "s1", command: "get it", status: "success" }],
          },
        }),
      ),
  );
  const entry = {
    id: "h9",
    name: "Report",
    deviceId: "",
    userId: "",
    createdAt: 1_765_000_000_000,
    updatedAt: 1_765_000_100_000,
  };
  const t = (k: string) => k;
  const first = await openHistoryEntry(entry, t);
  const second = await openHistoryEntry(entry, t);
  expect(second).toBe(first);
  const linked = useSessionStore.getState().sessions.cua.filter((s) => s.corvaneChatHistoryId === "h9");
  expect(linked).toHaveLength(1);
  expect(linked[0]).toMatchObject({
    mode: "cua",
    cuaProvider: "saas",
    title: "Report",
    messageCount: 2,
    workDir: null,
  });
  expect(useSessionStore.getState().activeSessionId.cua).toBe(first);
  expect(useCloudHistoryStore.getState().selectedHistoryId).toBe("h9");
  expect(shell.calls("new_chat").map((c) => c.args)).toEqual([
    { mode: "cua", sessionId: first },
    { mode: "cua", sessionId: first },
  ]);
  expect(useSessionStore.getState().messages[first].map((m) => m.id)).toEqual([
    "corvane_h9_user_0",
    "corvane_h9_assistant_0",
  ]);
});
