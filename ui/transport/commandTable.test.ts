import { describe, expect, it } from "vitest";
import { installFakeShell, takeRefusedCalls } from "../test-support/fakeShell";
import { COMMANDS, SHELL_BUILTINS, callProblem, isCommandName } from "./commandTable";

describe("the generated command list", () => {
  it.each([
    ["send_message", { message: "hi", mode: "chat", sessionId: "s", attachments: [] }, null],
    ["ping", {}, null],
    ["plugin:shell|open", { path: "https://example.com" }, null],
    ["rollup_proposal_update", { id: "p" }, "not a command of the native table"],
    ["Ping", {}, "not a command of the native table"],
    ["plugin:opener|open_url", { url: "x" }, "not a command of the native table"],
    ["send_message", { message: "hi", workDir: "/w" }, null],
    ["steer", { message: "hi", workDir: "/w" }, 'does not read "workDir"'],
    ["ping", { extra: 1 }, 'does not read "extra"'],
  ])("%s with %j: %s", (cmd, args, problem) => {
    const found = callProblem(cmd, args);
    if (problem === null) expect(found).toBeNull();
    else expect(found).toContain(problem);
  });

  it("names snake_case commands with camelCase keys, and built-ins by plugin", () => {
    for (const [name, info] of Object.entries(COMMANDS)) {
      expect(name).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
      for (const key of info.keys) expect(key).toMatch(/^[a-z][A-Za-z0-9]*$/);
      expect(isCommandName(name)).toBe(true);
    }
    for (const builtin of SHELL_BUILTINS) expect(builtin).toMatch(/^plugin:[a-z-]+\|[a-z_]+$/);
  });

  it("the test shell refuses a call the native side would not take, and the test notices", async () => {
    installFakeShell();
    const shell = window.halvonShell!;
    await expect(shell.invoke("ping", { extra: 1 } as never)).rejects.toThrow('does not read "extra"');
    expect(takeRefusedCalls()).toEqual(['command "ping" does not read "extra"']);
    await expect(shell.invoke("ping")).resolves.toBeNull();
    expect(takeRefusedCalls()).toEqual([]);
  });
});
