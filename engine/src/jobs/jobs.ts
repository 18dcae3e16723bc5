import * as path from "node:path";
import { Cron } from "croner";
import type { Mode } from "../sessions/types";
import { asMode } from "../sessions/types";
import { writeJsonAtomic } from "../util/atomicFile";
import { LISTED_STORE_MAX_BYTES, readTextOrSetAside } from "../util/jsonStore";
import { newId } from "../util/ids";
import { obj } from "../util/params";

import type { Job } from "../protocol/generated/records";

export type { Job };

export class JobInvalid extends Error {}

/**
 * Checks a schedule: a cron expression (five or six fields), or an ISO date and time for a
 * job that runs once. Returns the next time it is due (null when it never is again).
 */
export function nextDue(cron: string, after?: Date): Date | null {
  try {
    return new Cron(cron, { paused: true }).nextRun(after ?? null);
  } catch (err) {
    throw new JobInvalid(`Invalid schedule ${JSON.stringify(cron)}: ${(err as Error).message}`);
  }
}

export interface JobRunner {
  /** Starts the job's prompt in a session of its own; returns that session's id. */
  run(job: Job): string;
  /** Whether the session of a job's previous run is still answering. */
  busy(sessionId: string): boolean;
  onChange(jobs: Job[]): void;
  onRun(job: Job, sessionId: string): void;
  log(level: "info" | "warn", event: string, message: string): void;
}

/** Scheduled prompts, kept in one file under the app home and run while the engine runs. */
export class JobScheduler {
  private readonly file: string;
  private jobs: Job[] = [];
  private readonly timers = new Map<string, Cron>();

  constructor(
    appHome: string,
    private readonly runner: JobRunner,
  ) {
    this.file = path.join(appHome, "engine", "jobs.json");
  }

  start(): void {
    try {
      // Anything but a regular file of jobs is moved aside, so a save cannot replace it.
      const text = readTextOrSetAside(this.file, LISTED_STORE_MAX_BYTES, (file, keptAs, why) =>
        this.runner.log(
          "warn",
          "engine.jobs.load_failed",
          `Scheduled jobs could not be read: ${file} was set aside as ${keptAs}: ${(why as Error).message}`,
        ),
      );
      const data = text === null ? null : obj(JSON.parse(text));
      const list = Array.isArray(data?.jobs) ? data.jobs : [];
      this.jobs = list
        .map((j) => obj(j))
        .filter((j): j is Record<string, unknown> => !!j)
        .flatMap((j) => {
          if (typeof j.id !== "string" || typeof j.cron !== "string" || typeof j.prompt !== "string") return [];
          return [
            {
              id: j.id,
              name: typeof j.name === "string" ? j.name : j.id,
              cron: j.cron,
              mode: asMode(j.mode),
              prompt: j.prompt,
              enabled: j.enabled !== false,
              createdAt: Number(j.createdAt) || Date.now(),
              lastRunAt: typeof j.lastRunAt === "number" ? j.lastRunAt : null,
              lastSessionId: typeof j.lastSessionId === "string" ? j.lastSessionId : null,
              runCount: Number(j.runCount) || 0,
            },
          ];
        });
    } catch (err) {
      this.runner.log("warn", "engine.jobs.load_failed", `Scheduled jobs could not be read: ${(err as Error).message}`);
    }
    for (const j of this.jobs) this.schedule(j);
  }

  list(): Job[] {
    return this.jobs.map((j) => ({ ...j }));
  }

  listWithNext(): (Job & { nextRunAt: number | null })[] {
    return this.jobs.map((j) => {
      let next: Date | null = null;
      try {
        next = j.enabled ? nextDue(j.cron) : null;
      } catch {
        next = null;
      }
      return { ...j, nextRunAt: next ? next.getTime() : null };
    });
  }

  create(input: { name: string; cron: string; mode: Mode; prompt: string }): Job {
    if (!input.name.trim()) throw new JobInvalid("The job needs a name");
    if (!input.prompt.trim()) throw new JobInvalid("The job needs a prompt");
    nextDue(input.cron);
    const job: Job = {
      id: newId("job"),
      name: input.name.trim(),
      cron: input.cron.trim(),
      mode: input.mode,
      prompt: input.prompt,
      enabled: true,
      createdAt: Date.now(),
      lastRunAt: null,
      lastSessionId: null,
      runCount: 0,
    };
    this.jobs.push(job);
    this.save();
    this.schedule(job);
    return job;
  }

  delete(id: string): boolean {
    const i = this.jobs.findIndex((j) => j.id === id);
    if (i < 0) return false;
    this.unschedule(id);
    this.jobs.splice(i, 1);
    this.save();
    return true;
  }

  toggle(id: string): Job | null {
    const job = this.jobs.find((j) => j.id === id);
    if (!job) return null;
    job.enabled = !job.enabled;
    this.save();
    if (job.enabled) this.schedule(job);
    else this.unschedule(id);
    return { ...job };
  }

  stop(): void {
    for (const id of [...this.timers.keys()]) this.unschedule(id);
  }

  private save(): void {
    try {
      writeJsonAtomic(this.file, { version: 1, jobs: this.jobs });
    } catch (err) {
      this.runner.log(
        "warn",
        "engine.jobs.save_failed",
        `Scheduled jobs could not be saved: ${(err as Error).message}`,
      );
    }
    this.runner.onChange(this.list());
  }

  private unschedule(id: string): void {
    this.timers.get(id)?.stop();
    this.timers.delete(id);
  }

  private schedule(job: Job): void {
    this.unschedule(job.id);
    if (!job.enabled) return;
    let timer: Cron;
    try {
      // A one-off date that has passed is not run late: only what is due from now on runs.
      timer = new Cron(job.cron, { unref: true, protect: true, catch: true }, () => this.fire(job.id));
    } catch (err) {
      this.runner.log(
        "warn",
        "engine.jobs.invalid",
        `Job ${job.id} has an invalid schedule: ${(err as Error).message}`,
      );
      return;
    }
    this.timers.set(job.id, timer);
  }

  private fire(id: string): void {
    const job = this.jobs.find((j) => j.id === id);
    if (!job || !job.enabled) return;
    if (job.lastSessionId && this.runner.busy(job.lastSessionId)) {
      this.runner.log(
        "info",
        "engine.jobs.skipped",
        `Job ${job.id} is still running from its last time; this run is skipped`,
      );
      return;
    }
    let sessionId: string;
    try {
      sessionId = this.runner.run(job);
    } catch (err) {
      this.runner.log("warn", "engine.jobs.run_failed", `Job ${job.id} could not start: ${(err as Error).message}`);
      return;
    }
    job.lastRunAt = Date.now();
    job.lastSessionId = sessionId;
    job.runCount += 1;
    this.save();
    this.runner.onRun({ ...job }, sessionId);
  }
}
