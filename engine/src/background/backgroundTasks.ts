import * as fs from "node:fs";
import { childEnv } from "../tools/processRunner";
import { newId } from "../util/ids";
import { newRunMark, spawnOwned, type OwnedChild } from "../util/ownedProcesses";

import type { BackgroundTask } from "../protocol/generated/records";

export type { BackgroundTask };

// New output is told to the page at most this often, and only its newest part.
const OUTPUT_EVERY_MS = 500;
const OUTPUT_SHOWN_BYTES = 8 * 1024;

/** What the engine keeps of its tasks: enough to read back, not a record of every run. */
export interface TaskLimits {
  /** How often new output is told to the page, in milliseconds. */
  outputEveryMs: number;
  /** The newest part of each output stream kept for reading back, in characters. */
  keepChars: number;
  /** Finished tasks kept, newest first, beyond those the page may still be showing. */
  keepFinished: number;
  /** How many of a session's newest tasks the page lists; kept past `keepFinished` while it may show them. */
  pageShows: number;
  /** The newest part of each output stream a task kept only for the page's lists still holds. */
  listedChars: number;
  /** Finished tasks kept at all: past it the oldest go even where a page may still list them. */
  keepListed: number;
  /** How long a stopped task gets after SIGTERM before it is killed with all it started. */
  stopGraceMs: number;
}

// Only the newest output matters for a long run; a finished task's record is small once its
// output is a bounded tail, and the page lists at most its session's 20 newest tasks. Every
// scheduled run is a session of its own, so the tasks kept for the page's lists are many small
// records, and even those have a bound.
const DEFAULT_LIMITS: TaskLimits = {
  outputEveryMs: OUTPUT_EVERY_MS,
  keepChars: 64 * 1024,
  keepFinished: 50,
  pageShows: 20,
  listedChars: 4 * 1024,
  keepListed: 500,
  stopGraceMs: 3000,
};

/** Tasks by a time, newest first; of two at the same time, the one started later first. */
function newestFirst(tasks: BackgroundTask[], time: (t: BackgroundTask) => number): BackgroundTask[] {
  return [...tasks].reverse().sort((a, b) => time(b) - time(a));
}

export const DROPPED_NOTE = "[earlier output was dropped]\n";

/**
 * The newest `keepChars` of an output as a string of its own. A slice or a concatenation keeps
 * the whole string it was made from alive, which for a tail cut from a long run is several times
 * its size; a finished task's output no longer changes, so it is copied once.
 */
function keptTail(output: string, keepChars: number): string {
  const body = output.startsWith(DROPPED_NOTE) ? output.slice(DROPPED_NOTE.length) : output;
  const cut = body.length > keepChars || body !== output;
  const tail = body.length > keepChars ? body.slice(body.length - keepChars) : body;
  return Buffer.from(cut ? DROPPED_NOTE + tail : tail, "utf8").toString("utf8");
}

/** The newest part of an output stream, marked when earlier output was dropped. */
class OutputTail {
  private text = "";
  private dropped = false;

  constructor(private readonly keepChars: number) {}

  push(chunk: string): string {
    this.text += chunk;
    if (this.text.length > this.keepChars) {
      this.text = this.text.slice(this.text.length - this.keepChars);
      this.dropped = true;
    }
    return this.dropped ? DROPPED_NOTE + this.text : this.text;
  }
}

export interface TaskEvents {
  started(task: BackgroundTask): void;
  completed(task: BackgroundTask): void;
  stopped(task: BackgroundTask): void;
  /** New output of a running task (its newest part), at most every `outputEveryMs`. */
  output(task: BackgroundTask): void;
}

/**
 * Shell commands that go on beside the conversation, each in its own process group under the
 * containment helper: a stop ends all a command started, and so does the command's own end.
 */
export class BackgroundTasks {
  private readonly tasks = new Map<string, BackgroundTask>();
  private readonly children = new Map<string, OwnedChild>();

  private readonly outputTimers = new Map<string, NodeJS.Timeout>();
  private readonly limits: TaskLimits;

  constructor(
    private readonly events: TaskEvents,
    limits: Partial<TaskLimits> = {},
  ) {
    this.limits = { ...DEFAULT_LIMITS, ...limits };
  }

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
    }, this.limits.outputEveryMs);
    timer.unref();
    this.outputTimers.set(task.id, timer);
  }

  start(sessionId: string, command: string, cwd: string): BackgroundTask {
    const shell = fs.existsSync("/bin/bash") ? "/bin/bash" : "/bin/sh";
    const owned = spawnOwned(
      shell,
      ["-c", command],
      { cwd, env: childEnv(), stdio: ["ignore", "pipe", "pipe"] },
      newRunMark(),
    );
    const { child } = owned;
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
    this.children.set(task.id, owned);
    const stdout = new OutputTail(this.limits.keepChars);
    const stderr = new OutputTail(this.limits.keepChars);
    child.stdout?.setEncoding("utf8");
    child.stderr?.setEncoding("utf8");
    child.stdout?.on("data", (c: string) => {
      task.stdout = stdout.push(c);
      this.noteOutput(task);
    });
    child.stderr?.on("data", (c: string) => {
      task.stderr = stderr.push(c);
      this.noteOutput(task);
    });
    child.on("error", (err) => {
      task.stderr = stderr.push(`${err.message}\n`);
      this.finish(task, null);
    });
    child.on("close", (code) => this.finish(task, code));
    this.events.started({ ...task });
    return { ...task };
  }

  private finish(task: BackgroundTask, code: number | null): void {
    this.children.delete(task.id);
    if (task.status !== "running") {
      // A stopped task may still have written its last words since.
      if (this.tasks.get(task.id) === task) {
        this.compact(task, this.limits.keepChars);
        this.release();
      }
      return;
    }
    task.exitCode = code;
    task.completedAt = Date.now();
    task.status = code === 0 ? "completed" : "failed";
    this.compact(task, this.limits.keepChars);
    this.events.completed({ ...task });
    this.release();
  }

  /** Keeps the newest `keepChars` of a finished task's output, as strings of their own. */
  private compact(task: BackgroundTask, keepChars: number): void {
    task.stdout = keptTail(task.stdout, keepChars);
    task.stderr = keptTail(task.stderr, keepChars);
  }

  /**
   * Lets go of the oldest finished tasks past the limit. A task the page may be showing stays:
   * the page lists a session's newest tasks, in the order they last changed, and a list sent to
   * it holds them in the order they started; a task among the first of either order is kept, with
   * a short tail of its output, until finished tasks number `keepListed`.
   */
  private release(): void {
    const all = [...this.tasks.values()];
    const finished = all.filter((t) => t.status !== "running");
    if (finished.length <= this.limits.keepFinished) return;
    const shown = this.mayBeShown(all);
    const oldestFirst = finished.sort((x, y) => (x.completedAt ?? 0) - (y.completedAt ?? 0));
    let over = finished.length - this.limits.keepFinished;
    const kept: BackgroundTask[] = [];
    for (const t of oldestFirst) {
      if (over > 0 && !shown.has(t.id)) {
        this.tasks.delete(t.id);
        over--;
      } else kept.push(t);
    }
    const listedOnly = kept.slice(0, Math.max(0, kept.length - this.limits.keepFinished));
    const gone = kept.length - Math.max(this.limits.keepListed, this.limits.keepFinished);
    listedOnly.forEach((t, i) => {
      if (i < gone) this.tasks.delete(t.id);
      else if (Math.max(t.stdout.length, t.stderr.length) > DROPPED_NOTE.length + this.limits.listedChars)
        this.compact(t, this.limits.listedChars);
    });
  }

  /** The tasks among the first that the page lists of their session, in either order. */
  private mayBeShown(all: BackgroundTask[]): Set<string> {
    const shown = new Set<string>();
    const bySession = new Map<string, BackgroundTask[]>();
    for (const t of all) {
      const list = bySession.get(t.sessionId);
      if (list) list.push(t);
      else bySession.set(t.sessionId, [t]);
    }
    // A running task may change at any moment, so it counts as the latest change.
    const changed = (t: BackgroundTask) =>
      t.status === "running" ? Number.MAX_SAFE_INTEGER : (t.completedAt ?? t.startedAt);
    for (const tasks of bySession.values()) {
      for (const order of [(t: BackgroundTask) => t.startedAt, changed]) {
        const first = newestFirst(tasks, order).slice(0, this.limits.pageShows);
        for (const t of first) shown.add(t.id);
      }
    }
    return shown;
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
      this.compact(task, this.limits.keepChars);
      if (running?.child.pid) {
        running.terminate();
        const t = setTimeout(() => running.kill(), this.limits.stopGraceMs);
        t.unref();
      }
      this.events.stopped({ ...task });
      this.release();
    }
    return { ...task };
  }

  remove(task: BackgroundTask): void {
    if (task.status === "running") this.stop(task);
    this.tasks.delete(task.id);
  }

  /** Forgets a deleted session's finished tasks; the page has dropped them from its lists. */
  forgetSession(sessionId: string): void {
    for (const t of [...this.tasks.values()])
      if (t.sessionId === sessionId && t.status !== "running") this.tasks.delete(t.id);
  }

  ofSession(sessionId: string): BackgroundTask[] {
    const tasks = [...this.tasks.values()].filter((t) => t.sessionId === sessionId);
    return newestFirst(tasks, (t) => t.startedAt).map((t) => ({ ...t }));
  }

  stopAll(): void {
    for (const t of this.tasks.values()) if (t.status === "running") this.stop(t);
  }
}
