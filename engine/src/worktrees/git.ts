import { execFile } from "node:child_process";

export interface GitResult {
  code: number;
  stdout: string;
  stderr: string;
}

/** Runs git with an argument list (never a shell) and without ever asking on a terminal. */
export function git(cwd: string, args: string[], extraEnv: Record<string, string> = {}): Promise<GitResult> {
  return new Promise((resolve) => {
    execFile(
      "git",
      args,
      {
        cwd,
        env: { ...process.env, GIT_TERMINAL_PROMPT: "0", LC_ALL: "C", ...extraEnv },
        maxBuffer: 16 * 1024 * 1024,
      },
      (err, stdout, stderr) => {
        const code = err
          ? typeof (err as { code?: unknown }).code === "number"
            ? (err as { code: number }).code
            : -1
          : 0;
        resolve({ code, stdout: String(stdout), stderr: String(stderr || (err && code === -1 ? err.message : "")) });
      },
    );
  });
}

export async function gitOk(cwd: string, args: string[], extraEnv?: Record<string, string>): Promise<string> {
  const r = await git(cwd, args, extraEnv);
  if (r.code !== 0) throw new GitFailed(`git ${args[0]} failed: ${(r.stderr || r.stdout).trim()}`, r);
  return r.stdout;
}

export class GitFailed extends Error {
  constructor(
    message: string,
    readonly result: GitResult,
  ) {
    super(message);
  }
}
