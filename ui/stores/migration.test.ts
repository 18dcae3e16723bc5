import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { needsStorageMigration, runStorageMigration } from "./migration";
import { resetBridgeForTests } from "../transport/invoke";

const legacy = {
  sessions: {
    chat: [{ id: "a", title: "A" }],
    cowork: [
      { id: " ", title: "blank" },
      { id: "b", workDir: " /w ", title: "B" },
    ],
  },
  activeSessionId: { chat: "a" },
  messages: {
    a: [
      { id: "m1", role: "user", content: "hi", timestamp: 1 },
      { id: "r", role: "assistant", content: "x", uiOnly: true, timestamp: 2 },
    ],
  },
};

beforeEach(() => {
  localStorage.clear();
  resetBridgeForTests();
});

describe("storage migration to schema 2", () => {
  it("hands every stored session to the engine, drops stored messages and records the version", async () => {
    localStorage.setItem("halvon-sessions", JSON.stringify(legacy));
    const shell = installFakeShell();
    expect(needsStorageMigration()).toBe(true);
    await runStorageMigration();
    expect(
      shell
        .calls("restore_session")
        .map((c) => [c.args.mode, c.args.sessionId, (c.args.messages as unknown[]).length, c.args.workDir]),
    ).toEqual([
      ["chat", "a", 1, null],
      ["cowork", "b", 0, "/w"],
    ]);
    const stored = JSON.parse(localStorage.getItem("halvon-sessions")!);
    expect(stored.messages).toBeUndefined();
    expect(stored.migratedAt).toBeGreaterThan(0);
    expect(localStorage.getItem("halvon_storage_schema_version")).toBe("2");
    expect(needsStorageMigration()).toBe(false);
  });

  it("keeps the old version when a session cannot be handed over after three tries", async () => {
    localStorage.setItem("halvon-sessions", JSON.stringify(legacy));
    let tries = 0;
    installFakeShell({
      restore_session: (a) => {
        if (a.sessionId === "b") {
          tries++;
          throw new Error("busy");
        }
        return null;
      },
    });
    await expect(runStorageMigration()).rejects.toThrow("[StorageMigration] failed to migrate 1 sessions");
    expect(tries).toBe(3);
    expect(localStorage.getItem("halvon_storage_schema_version")).toBe(null);
  });
});
