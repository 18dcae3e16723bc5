import { spawn, type ChildProcess } from "node:child_process";
import * as fs from "node:fs";
import { childEnv } from "../tools/processRunner";
import { newId } from "../util/ids";
import { killMarked, killTree, newRunMark, ownedEnv, signalGroup } from "../util/ownedProcesses";

import type { BackgroundTask, BackgroundTaskStatus } from "../protocol/generated/records";

export type TaskStatus = BackgroundTaskStatus;

export type { BackgroundTask };

// Output is kept for the user to read back; only its newest part matters for a long run.
const KEEP_BYTES = 256 * 1024;
const STOP_GRACE_MS = 3000;
// New output is told to the page at most this often, and only its newest part.
const OUTPUT_EVERY_MS = 500;
const OUTPUT_SHOWN_BYTES = 8 * 1024;

function keepTail(text: string): string {
  return text.length > KEEP_BYTES ? text.slice(text.length - KEEP_BYTES) : text;
}

export interface TaskEvents {
  started(task: BackgroundTask): void;
  completed(task: BackgroundTask): void;
  stopped(task: BackgroundTask): void;
  /** New output of a running task (its newest part), at most every `outputEveryMs`. */
  output(task: BackgroundTask): void;
}

/** Shell commands that go on beside the conversation, each in its own process group. */
export class BackgroundTasks {
  private readonly tasks = new Map<string, BackgroundTask>();
  private readonly children = new Map<string, { child: ChildProcess; mark: string }>();

  private readonly outputTimers = new Map<string, NodeJS.Timeout>();

  constructor(
    private readonly events: TaskEvents,
    private readonly outputEveryMs = OUTPUT_EVERY_MS,
  ) {}

  private noteOutput(task: BackgroundTask): void {
    if (this.outputTimers.has(task.id)) return;
    const timer = setTimeout(() => {
      this.outputTimers.delete(task.id);
      if (task.status !== "running") return;
      this.events.output({
        ...task,
        stdout: task.stdout.slice(-OUTPUT_SHOWN_BYTES),
        stderr: task.stderr.slice(-OUTPUT_SHOWN_BYTES),
      });
    }, this.outputEveryMs);
    timer.unref();
    this.outputTimers.set(task.id, timer);
  }

  start(sessionId: string, command: string, cwd: string): BackgroundTask {
    const shell = fs.existsSync("/bin/bash") ? "/bin/bash" : "/bin/sh";
    const mark = newRunMark();
    const child = spawn(shell, ["-c", command], {
      cwd,
      env: ownedEnv(childEnv(), mark),
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const task: BackgroundTask = {
      id: newId("bg"),
      sessionId,
      command,
      cwd,
      pid: child.pid ?? null,
      status: "running",
      startedAt: Date.now(),
      completedAt: null,
      exitCode: null,
      stdout: "",
      stderr: "",
    };
    this.tasks.set(task.id, task);
    this.children.set(task.id, { child, mark });
    child.stdout?.setEncoding("utf8");
    child.stderr?.setEncoding("utf8");
    child.stdout?.on("data", (c: string) => {
      task.stdout = keepTail(task.stdout + c);
      this.noteOutput(task);
    });
    child.stderr?.on("data", (c: string) => {
      task.stderr = keepTail(task.stderr + c);
      this.noteOutput(task);
    });
    child.on("error", (err) => {
      task.stderr = keepTail(`${task.stderr}${err.message}\n`);
      this.finish(task, null);
    });
    child.on("close", (code) => this.finish(task, code));
    this.events.started({ ...task });
    return { ...task };
  }

  private finish(task: BackgroundTask, code: number | null): void {
    this.children.delete(task.id);
    if (task.status !== "running") return;
    task.exitCode = code;
    task.completedAt = Date.now();
    task.status = code === 0 ? "completed" : "failed";
    this.events.completed({ ...task });
  }

  find(taskId: string | null, pid: number | null): BackgroundTask | null {
    if (taskId && this.tasks.has(taskId)) return this.tasks.get(taskId)!;
    if (pid !== null) for (const t of this.tasks.values()) if (t.pid === pid) return t;
    return null;
  }

  get(taskId: string): BackgroundTask | null {
    const t = this.tasks.get(taskId);
    return t ? { ...t } : null;
  }

  /** Stops a task's whole process group: politely first, then for good. */
  stop(task: BackgroundTask): BackgroundTask {
    const running = this.children.get(task.id);
    if (task.status === "running") {
      task.status = "stopped";
      task.completedAt = Date.now();
      if (running?.child.pid) {
        const { child, mark } = running;
        signalGroup(child.pid, "SIGTERM");
        const t = setTimeout(() => {
          // The group only while its leader lives (its id may be reused after); the mark always.
          if (this.children.has(task.id)) killTree(child.pid, mark);
          else killMarked(mark);
        }, STOP_GRACE_MS);
        t.unref();
      }
      this.events.stopped({ ...task });
    }
    return { ...task };
  }

  remove(task: BackgroundTask): void {
    if (task.status === "running") this.stop(task);
    this.tasks.delete(task.id);
  }

  ofSession(sessionId: string): BackgroundTask[] {
    return [...this.tasks.values()]
      .filter((t) => t.sessionId === sessionId)
      .sort((a, b) => b.startedAt - a.startedAt)
      .map((t) => ({ ...t }));
  }

  stopAll(): void {
    for (const t of this.tasks.values()) if (t.status === "running") this.stop(t);
  }
}
