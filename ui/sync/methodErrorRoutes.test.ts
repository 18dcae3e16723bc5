import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeShell } from "../test-support/fakeShell";
import { resetRouterForTests, startEventRouter } from "./router";
import { METHOD_ERROR_CODES } from "../transport/generated/errors";
import { METHOD_ERROR_HANDLING } from "./methodErrorRoutes";
import { useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";

const SID = "s_aaaaaaaaaaaa";
let shell: ReturnType<typeof installFakeShell>;
let stop: () => void = () => undefined;

beforeEach(async () => {
  shell = installFakeShell();
  resetRouterForTests();
  useUIStore.setState({ activeMode: "chat", compactingBySessionId: {} });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    activeSessionId: { chat: SID, cowork: null, code: null, cua: null },
  });
  stop = await startEventRouter();
});
afterEach(() => stop());

const methodErrors = () => shell.logEvents().filter((e) => e.event === "engine.event.method_error");

describe("failed engine requests", () => {
  it("a failed message the session waits on ends its answer with the error", async () => {
    useSessionStore.getState().startStreaming(SID);
    shell.emit("sidecar:methodError", { method: "send", code: "busy", message: "Cannot send now", sessionId: SID });
    await flush();
    expect(useSessionStore.getState().streaming[SID]).toBeUndefined();
    const last = useSessionStore.getState().messages[SID]?.at(-1);
    expect(String(last?.content)).toContain("Cannot send now");
  });

  it("a refused compaction ends the compacting state and leaves the running answer alone", async () => {
    useSessionStore.getState().startStreaming(SID);
    useUIStore.getState().setCompacting(true, SID);
    shell.emit("sidecar:methodError", {
      method: "compact",
      code: "busy",
      message: "Cannot compact the session while the session is answering; stop it first",
      sessionId: SID,
    });
    await flush();
    expect(useUIStore.getState().compactingBySessionId[SID]).toBeUndefined();
    expect(useSessionStore.getState().streaming[SID]).toBeDefined();
    expect(methodErrors()).toMatchObject([{ level: "warn", data: { method: "compact", code: "busy" } }]);
  });

  const logged: { name: string; payload: Record<string, unknown>; level: string; code: string }[] = [
    {
      name: "a request nobody waits on in a session",
      payload: { method: "getWorktreeStatus", code: "failed", message: "x", sessionId: SID },
      level: "warn",
      code: "failed",
    },
    {
      name: "a method this engine lacks, even while the session waits",
      payload: { method: "send", code: "unknown_method", message: "x", sessionId: SID },
      level: "error",
      code: "unknown_method",
    },
    {
      name: "a failure without a session",
      payload: { method: "setConfig", code: "save_failed", message: "disk full" },
      level: "error",
      code: "save_failed",
    },
    {
      name: "a code this page does not know counts as internal",
      payload: { method: "memoryList", code: "brand_new", message: "x" },
      level: "error",
      code: "internal",
    },
  ];
  it.each(logged)("$name is only logged: the session's answer goes on", async ({ payload, level, code }) => {
    useSessionStore.getState().startStreaming(SID);
    shell.emit("sidecar:methodError", payload);
    await flush();
    expect(useSessionStore.getState().streaming[SID]).toBeDefined();
    const entries = methodErrors() as { event: string; level?: string; data?: { code?: string } }[];
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ level, data: { method: payload.method, code } });
  });

  it("knows every code of the engine's list, and no other", () => {
    expect(Object.keys(METHOD_ERROR_HANDLING).sort()).toEqual([...METHOD_ERROR_CODES].sort());
  });
});
