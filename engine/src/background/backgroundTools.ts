import type { ToolDef } from "../tools/types";
import { fail, ok, requireWorkDir } from "../tools/types";
import type { BackgroundTasks } from "./backgroundTasks";

/** Starts a command in the background; the wording of the result is what the page looks for. */
export function startInBackground(tasks: BackgroundTasks, sessionId: string, command: string, cwd: string) {
  const t = tasks.start(sessionId, command, cwd);
  return ok(`Background process started (${t.id}, PID: ${t.pid ?? "unknown"})\nRead its output with BashOutput.`, {
    taskId: t.id,
    pid: t.pid,
    background: true,
    _cwd: cwd,
  });
}

export function bashOutputTool(tasks: BackgroundTasks): ToolDef {
  return {
    name: "BashOutput",
    description: "Read the output so far, and the state, of a command started with Bash in the background.",
    parameters: {
      type: "object",
      properties: { task_id: { type: "string", description: "The id given when the command started" } },
      required: ["task_id"],
    },
    needsPermission: false,
    describe: (args) => `Output of ${String(args.task_id ?? "")}`,
    async run(args, ctx) {
      requireWorkDir(ctx);
      const t = typeof args.task_id === "string" ? tasks.get(args.task_id) : null;
      if (!t || t.sessionId !== ctx.session.id)
        return fail(`No background task ${String(args.task_id)} in this session`);
      const parts = [`Status: ${t.status}${t.exitCode !== null ? ` (exit code ${t.exitCode})` : ""}`];
      if (t.stdout) parts.push(t.stdout.slice(-16_000));
      if (t.stderr) parts.push(`[stderr]\n${t.stderr.slice(-8_000)}`);
      return ok(parts.join("\n"), { taskId: t.id, status: t.status });
    },
  };
}
