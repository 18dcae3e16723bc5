import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeShell } from "../test-support/fakeShell";
import { onEngineAnswers, useEngineAnswerStore } from "../stores/engineAnswers";
import { resetRouterForTests, routeEvent, startEventRouter } from "./router";

let stop: (() => void) | null = null;
beforeEach(() => {
  resetRouterForTests();
  useEngineAnswerStore.setState({ latest: {} });
});
afterEach(() => {
  stop?.();
  stop = null;
});

describe("answers a screen waits for", () => {
  it.each([
    { name: "an answer of the current instance reaches the screen", stamp: "B", heard: true },
    { name: "an unstamped answer reaches the screen", stamp: undefined, heard: true },
    { name: "an answer of a replaced instance is dropped", stamp: "A", heard: false },
  ])("$name", async ({ stamp, heard }) => {
    const shell = installFakeShell();
    stop = await startEventRouter();
    shell.emit("sidecar:sidecarStarted", { appInstanceId: "B" });
    const seen: unknown[] = [];
    const off = onEngineAnswers(["memoryList", "workspaceFoldersSelected"], (name, p) => seen.push([name, p.memories]));
    shell.emit("sidecar:memoryList", { memories: [1], ...(stamp ? { _appInstanceId: stamp } : {}) });
    off();
    expect(seen).toEqual(heard ? [["memoryList", [1]]] : []);
  });

  it.each([
    "memoryList",
    "memoryWriteResult",
    "memoryDeleteResult",
    "memoryDistillResult",
    "soul",
    "rollupProposals",
    "rollupProposalApplyResult",
    "rollupRunResult",
    "workspaceFoldersSelected",
  ])("%s reaches the answer store", (name) => {
    routeEvent(name, { ok: true });
    expect(useEngineAnswerStore.getState().latest[name]).toEqual({ ok: true });
  });

  it("hears only what arrives while it listens, every answer once, and only the names it asked for", () => {
    routeEvent("soul", { soul: "before" });
    const seen: unknown[] = [];
    const off = onEngineAnswers(["soul", "rollupRunResult"], (name, p) =>
      seen.push(name + ":" + String(p.soul ?? p.ok)),
    );
    routeEvent("soul", { soul: "same" });
    routeEvent("soul", { soul: "same" });
    routeEvent("memoryList", { memories: [] });
    routeEvent("rollupRunResult", { ok: true });
    off();
    routeEvent("soul", { soul: "after" });
    expect(seen).toEqual(["soul:same", "soul:same", "rollupRunResult:true"]);
  });

  it("the rollup list still fills the tools store and reaches the open settings", async () => {
    const { useToolsStore } = await import("../stores/tools");
    const seen: unknown[] = [];
    const off = onEngineAnswers(["rollupProposals"], (_n, p) => seen.push(p.lastRunDate));
    routeEvent("rollupProposals", { proposals: [{ id: "r1" }], lastRunDate: "2026-12-14" });
    off();
    await flush();
    expect(useToolsStore.getState().rollupProposals).toEqual([{ id: "r1" }]);
    expect(seen).toEqual(["2026-12-14"]);
  });
});
