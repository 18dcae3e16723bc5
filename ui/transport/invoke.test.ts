import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeShell, shellError } from "../test-support/fakeShell";
import { invokeCommand, isChannelClosedError, isUnknownCommandError, resetBridgeForTests } from "./invoke";
import "../sync/recovery";
import type { CommandName } from "./commandTable";
import { stopBackgroundTask } from "../sync/commands";
import { useSessionStore } from "../stores/session";
import { useApprovalStore } from "../stores/approvals";

let shell: ReturnType<typeof installFakeShell>;
const closed = () => {
  throw shellError("channel_closed", "channel closed");
};

beforeEach(() => {
  shell = installFakeShell();
  resetBridgeForTests();
  useSessionStore.setState({ streaming: {}, messages: {} });
});

describe("closed-channel rule", () => {
  it.each([
    ["channel closed", undefined, false],
    ["channel closed", "channel_closed", true],
    ["IPC channel is closed", undefined, false],
    ["IPC channel is closed", "failed", false],
    ["engine stopped", "channel_closed", true],
    ["unknown command: foo", undefined, false],
  ])("%j with the code %s counts as closed: %s", (msg, code, yes) =>
    expect(isChannelClosedError(code ? Object.assign(new Error(msg), { code }) : new Error(msg))).toBe(yes),
  );

  it.each([
    [shellError("channel_closed", "channel closed"), true, false],
    [shellError("channel_closed", "sidecar config response channel closed"), true, false],
    [shellError("failed", "channel closed"), false, false],
    [shellError("timeout", "timed out waiting for sidecar config"), false, false],
    [shellError("unknown_command", "unknown command: foo"), false, true],
    [shellError("not_available", "command foo is not available in this build"), false, false],
    [shellError("failed", "unknown command: foo"), false, false],
    [new Error("unknown command: foo"), false, false],
    [Object.assign(new Error("channel closed"), { code: "ECONNRESET" }), false, false],
  ])("a shell error is told apart by its code, never its message: %o", (error, closedChannel, unknownCommand) => {
    expect(isChannelClosedError(error)).toBe(closedChannel);
    expect(isUnknownCommandError(error)).toBe(unknownCommand);
  });

  it("a failure whose text merely mentions a closed channel is rejected with its code intact", async () => {
    shell.responders.set_config = () => {
      throw shellError("failed", "engine said: channel closed");
    };
    await expect(invokeCommand("set_config", { key: "model", value: "x" })).rejects.toMatchObject({
      message: "engine said: channel closed",
      code: "failed",
    });
    expect(shell.logEvents().map((e) => e.event)).toEqual(["sidecar.invoke.failed"]);
  });

  it("a closed set_config resolves to nothing, warns once naming the key and recovers nothing", async () => {
    shell.responders.set_config = closed;
    useSessionStore.getState().appendStreamToken("live", "s");
    await expect(invokeCommand("set_config", { key: "model", value: "x" })).resolves.toBeUndefined();
    await invokeCommand("set_config", { key: "apiKey", value: "" });
    const warnings = shell.logEvents().filter((e) => e.event === "sidecar.invoke.channel_closed");
    expect(warnings).toHaveLength(1);
    expect(warnings[0].data).toEqual({ command: "set_config", extra: "key=model", recoverTriggered: false });
    expect(useSessionStore.getState().streaming.s).toBeDefined();
  });

  it.each<[CommandName, boolean]>([
    ["abort", true],
    ["send_message", true],
    ["steer", true],
    ["abort_cua", true],
    ["compact", false],
  ])("a closed %s starts the recovery: %s", async (cmd, recovers) => {
    shell.responders[cmd] = closed;
    useSessionStore.getState().appendStreamToken("live", "s");
    await invokeCommand(cmd, { sessionId: "s" });
    expect(!useSessionStore.getState().streaming.s).toBe(recovers);
  });

  it("the recovery ends every stream with the error line, clears approvals and fires once per 1200 ms", async () => {
    shell.responders.send_message = closed;
    const fired = vi.fn();
    window.addEventListener("halvon:sidecar-disconnected", fired);
    useSessionStore.getState().appendStreamToken("a", "s1");
    useSessionStore.getState().appendStreamToken("b", "s2");
    useApprovalStore.getState().addPermission({ id: "p", sessionId: "s1" });
    await invokeCommand("send_message", { message: "hi", mode: "code", attachments: [] });
    useSessionStore.getState().appendStreamToken("c", "s3");
    await invokeCommand("send_message", { message: "hi", mode: "code", attachments: [] });
    window.removeEventListener("halvon:sidecar-disconnected", fired);
    expect(fired).toHaveBeenCalledTimes(1);
    const { messages, streaming } = useSessionStore.getState();
    expect(messages.s1[0].content).toMatch(/^a\n\n\*\*Error:\*\* /);
    expect(messages.s2[0].content).toMatch(/^b\n\n\*\*Error:\*\* /);
    expect(streaming.s3).toBeDefined();
    expect(useApprovalStore.getState().pendingPermissions).toEqual([]);
  });

  it("any other failure is logged and rejected unchanged", async () => {
    shell.responders.load_session = () => {
      throw new Error("no such session");
    };
    await expect(invokeCommand("load_session", { sessionId: "x" })).rejects.toThrow("no such session");
    expect(shell.logEvents().map((e) => e.event)).toContain("sidecar.invoke.failed");
  });
});

describe("typed wrappers", () => {
  it.each([
    [42, 42],
    ["42", null],
    [0, null],
    [1, null],
    [-5, null],
    [3.5, null],
  ])("stop_background_task sends pid %j as %j", async (pid, sent) => {
    await stopBackgroundTask("t", "s", pid);
    expect(shell.calls("stop_background_task")[0].args).toEqual({ taskId: "t", sessionId: "s", pid: sent });
  });
});

describe("wrapper defaults", () => {
  it("suggest_actions fills force, mode and session", async () => {
    const { suggestActions } = await import("../sync/commands");
    await suggestActions({ workspace: "/w", profession: "pm", lang: "en", count: 3, requestId: "r1" });
    expect(shell.calls("suggest_actions")[0].args).toEqual({
      workspace: "/w",
      profession: "pm",
      lang: "en",
      count: 3,
      requestId: "r1",
      force: false,
      mode: "cowork",
      sessionId: null,
    });
  });
});

describe("reads answered through the one waiting slot per kind", () => {
  function deferredAnswers(cmd: CommandName) {
    const pending: ((value: unknown) => void)[] = [];
    shell.responders[cmd] = () => new Promise((resolve) => pending.push(resolve));
    return pending;
  }

  it.each<[CommandName, Record<string, unknown>]>([
    ["get_config", {}],
    ["python_runtime_status", {}],
  ])("callers of %s at the same time share one request; a call after it settles sends a new one", async (cmd, args) => {
    const pending = deferredAnswers(cmd);
    const call = () => invokeCommand(cmd as "get_config", args as Record<string, never>);
    const first = call();
    const second = call();
    await flush();
    expect(shell.calls(cmd)).toHaveLength(1);
    pending[0]({ answer: 1 });
    await expect(first).resolves.toEqual({ answer: 1 });
    await expect(second).resolves.toEqual({ answer: 1 });
    const third = call();
    await flush();
    expect(shell.calls(cmd)).toHaveLength(2);
    pending[1]({ answer: 2 });
    await expect(third).resolves.toEqual({ answer: 2 });
  });

  it("a shared read that fails fails for every caller, and the next call asks again", async () => {
    let fail = true;
    shell.responders.get_config = () => {
      if (fail) throw shellError("timeout", "timed out waiting for sidecar config");
      return { model: "m" };
    };
    const both = [invokeCommand("get_config", {}), invokeCommand("get_config", {})];
    for (const p of both) await expect(p).rejects.toMatchObject({ code: "timeout" });
    expect(shell.calls("get_config")).toHaveLength(1);
    fail = false;
    await expect(invokeCommand("get_config", {})).resolves.toEqual({ model: "m" });
    expect(shell.calls("get_config")).toHaveLength(2);
  });

  it("a read asked for after a change waits for the read in flight and then sends its own", async () => {
    const pending = deferredAnswers("get_config");
    const before = invokeCommand("get_config", {});
    await invokeCommand("set_config", { key: "autoDailyRollup", value: true });
    const after = invokeCommand("get_config", {});
    const alsoAfter = invokeCommand("get_config", {});
    await flush();
    expect(shell.calls("get_config")).toHaveLength(1);
    pending[0]({ autoDailyRollup: false });
    await expect(before).resolves.toEqual({ autoDailyRollup: false });
    await flush();
    expect(shell.calls("get_config")).toHaveLength(2);
    pending[1]({ autoDailyRollup: true });
    await expect(after).resolves.toEqual({ autoDailyRollup: true });
    await expect(alsoAfter).resolves.toEqual({ autoDailyRollup: true });
  });

  it("commands that act are never shared", async () => {
    const pending = deferredAnswers("run_script");
    const a = invokeCommand("run_script", { lane: "python", script: "print(1)" });
    const b = invokeCommand("run_script", { lane: "python", script: "print(1)" });
    await flush();
    expect(shell.calls("run_script")).toHaveLength(2);
    pending.forEach((resolve) => resolve({ ok: true }));
    await Promise.all([a, b]);
  });
});
