import * as fs from "node:fs";
import { childEnv, runProcess } from "./processRunner";
import { fail, ok, requireWorkDir, type ToolDef } from "./types";

const DEFAULT_TIMEOUT_MS = 120_000;
const MAX_TIMEOUT_MS = 600_000;
const MAX_OUTPUT_BYTES = 64 * 1024;

function shell(): string {
  return fs.existsSync("/bin/bash") ? "/bin/bash" : "/bin/sh";
}

export const bashTool: ToolDef = {
  name: "Bash",
  description:
    "Run a shell command in the work directory and return its output and exit code. Commands run non-interactively; avoid ones that wait for input.",
  parameters: {
    type: "object",
    properties: {
      command: { type: "string", description: "The command line" },
      description: { type: "string", description: "A few words saying what the command does" },
      timeout_ms: {
        type: "integer",
        description: `Time limit in milliseconds (default ${DEFAULT_TIMEOUT_MS}, at most ${MAX_TIMEOUT_MS})`,
      },
      run_in_background: {
        type: "boolean",
        description:
          "Start a long-running command (a server, a watcher) and return at once; read its output with BashOutput",
      },
    },
    required: ["command"],
  },
  needsPermission: true,
  // The permission prompt shows the exact command, not the model's own account of it.
  describe: (args) => String(args.command ?? ""),
  async run(args, ctx) {
    const command = typeof args.command === "string" ? args.command : "";
    if (command.trim() === "") return fail('"command" is required');
    const cwd = requireWorkDir(ctx);
    if (!fs.existsSync(cwd)) return fail(`The work directory does not exist: ${cwd}`);
    if (args.run_in_background === true && ctx.startBackground) return ctx.startBackground(command, cwd);
    const requested = Number(args.timeout_ms);
    const timeoutMs =
      Number.isFinite(requested) && requested > 0 ? Math.min(requested, MAX_TIMEOUT_MS) : DEFAULT_TIMEOUT_MS;
    const r = await runProcess({
      command: shell(),
      args: ["-c", command],
      cwd,
      env: childEnv(),
      timeoutMs,
      signal: ctx.signal,
      maxOutputBytes: MAX_OUTPUT_BYTES,
    });
    if (r.spawnError) return fail(`Could not start the shell: ${r.spawnError}`);
    const parts: string[] = [];
    if (r.stdout) parts.push(r.stdout.replace(/\n$/, ""));
    if (r.stderr) parts.push(`[stderr]\n${r.stderr.replace(/\n$/, "")}`);
    if (r.aborted) parts.push("Stopped by the user.");
    else if (r.timedOut) parts.push(`Timed out after ${timeoutMs} ms.`);
    else parts.push(`Exit code: ${r.exitCode ?? r.signal}`);
    const metadata = { exitCode: r.exitCode, durationMs: r.durationMs, cwd, timedOut: r.timedOut };
    const output = parts.join("\n");
    return r.exitCode === 0 ? ok(output, metadata) : fail(output, metadata);
  },
};
