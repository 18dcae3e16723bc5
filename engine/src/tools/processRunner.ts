import type { ChildProcess } from "node:child_process";
import { newRunMark, spawnOwned, type OwnedChild } from "../util/ownedProcesses";

export interface RunOptions {
  command: string;
  args: string[];
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  timeoutMs: number;
  signal?: AbortSignal;
  maxOutputBytes: number;
}

export interface RunResult {
  exitCode: number | null;
  signal: string | null;
  stdout: string;
  stderr: string;
  timedOut: boolean;
  aborted: boolean;
  durationMs: number;
  spawnError: string | null;
}

// After SIGTERM a process group gets this long to exit before SIGKILL; together with the
// turn's own bookkeeping this keeps a user's stop well inside one second.
const KILL_GRACE_MS = 300;

class Capture {
  private chunks: Buffer[] = [];
  private size = 0;
  truncated = false;
  constructor(private readonly max: number) {}
  add(chunk: Buffer): void {
    this.chunks.push(chunk);
    this.size += chunk.length;
    // Keep the tail: the end of a build log says more than its beginning.
    while (this.size > this.max && this.chunks.length > 1) {
      this.size -= this.chunks.shift()!.length;
      this.truncated = true;
    }
  }
  text(): string {
    let buf = Buffer.concat(this.chunks);
    if (buf.length > this.max) {
      buf = buf.subarray(buf.length - this.max);
      this.truncated = true;
    }
    const s = buf.toString("utf8");
    return this.truncated ? `… [earlier output cut]\n${s}` : s;
  }
}

/** Environment for programs the model starts: the program's own credentials are left out. */
export function childEnv(extra: Record<string, string> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (k.startsWith("HALVON_") && /KEY|TOKEN|SECRET|PASSWORD/.test(k)) continue;
    env[k] = v;
  }
  return { ...env, ...extra };
}

/**
 * Runs a program in its own process group under the containment helper, so that a time-out or a
 * stop ends everything it started (a shell's children included, and those that left the group
 * or the session), and resolves without waiting for stubborn children. What it leaves running
 * when it ends on its own ends with it.
 */
export function runProcess(opts: RunOptions): Promise<RunResult> {
  const started = Date.now();
  return new Promise((resolve) => {
    const out = new Capture(opts.maxOutputBytes);
    const err = new Capture(opts.maxOutputBytes);
    let settled = false;
    let timedOut = false;
    let aborted = false;
    let owned: OwnedChild;
    let child: ChildProcess;
    try {
      owned = spawnOwned(
        opts.command,
        opts.args,
        { cwd: opts.cwd, env: opts.env ?? childEnv(), stdio: ["ignore", "pipe", "pipe"] },
        newRunMark(),
      );
      child = owned.child;
    } catch (e) {
      resolve({
        exitCode: null,
        signal: null,
        stdout: "",
        stderr: "",
        timedOut: false,
        aborted: false,
        durationMs: 0,
        spawnError: (e as Error).message,
      });
      return;
    }
    const finish = (exitCode: number | null, signal: string | null, spawnError: string | null = null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      opts.signal?.removeEventListener("abort", onAbort);
      resolve({
        exitCode,
        signal,
        stdout: out.text(),
        stderr: err.text(),
        timedOut,
        aborted,
        durationMs: Date.now() - started,
        spawnError,
      });
    };
    const stop = () => {
      owned.terminate();
      setTimeout(() => {
        owned.kill();
        finish(null, "SIGKILL");
      }, KILL_GRACE_MS).unref();
    };
    const onAbort = () => {
      aborted = true;
      stop();
    };
    const timer = setTimeout(() => {
      timedOut = true;
      stop();
    }, opts.timeoutMs);
    opts.signal?.addEventListener("abort", onAbort, { once: true });
    if (opts.signal?.aborted) onAbort();
    child.stdout?.on("data", (c: Buffer) => out.add(c));
    child.stderr?.on("data", (c: Buffer) => err.add(c));
    child.on("error", (e) => finish(null, null, e.message));
    child.on("close", (code, sig) => finish(code, sig));
  });
}
