import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import { asMode } from "../sessions/types";
import { str, type KeyFor, type Unchecked } from "../util/params";
import { RequestError } from "../util/requestError";
import { JobInvalid } from "./jobs";

/** What this area's handlers use of the engine. */
type JobContext = Pick<HandlerContext, "emitter" | "jobs">;

function required<P>(params: Unchecked<P>, key: NoInfer<KeyFor<P, string>>): string {
  const v = str(params, key);
  if (v === null) throw new RequestError("invalid_params", `"${key}" must be text`);
  return v;
}

export function emitJobList(engine: JobContext): void {
  engine.emitter.emit("jobList", { jobs: engine.jobs.listWithNext() });
}

/**
 * A job the user described wrongly (a schedule that is no schedule, an empty prompt) is answered
 * once, by "jobCreated" with the reason, which the dialog waits on and shows. A request that is
 * not what the page sends (a key that is not text) is a failed request, as for any method.
 */
const createJob: Handler<"createJob", JobContext> = (engine, params) => {
  const wanted = {
    name: required(params, "name"),
    cron: required(params, "cron"),
    mode: asMode(params.mode, "cowork"),
    prompt: required(params, "prompt"),
  };
  try {
    engine.emitter.emit("jobCreated", { ok: true, job: engine.jobs.create(wanted) });
  } catch (err) {
    if (!(err instanceof JobInvalid)) throw err;
    engine.emitter.emit("jobCreated", { ok: false, error: err.message, job: null });
  }
};

const deleteJob: Handler<"deleteJob", JobContext> = (engine, params) => {
  const id = required(params, "id");
  if (!engine.jobs.delete(id)) throw new RequestError("not_found", `Unknown job: ${id}`, { id });
  engine.emitter.emit("jobDeleted", { id });
};

const toggleJob: Handler<"toggleJob", JobContext> = (engine, params) => {
  const id = required(params, "id");
  const job = engine.jobs.toggle(id);
  if (!job) throw new RequestError("not_found", `Unknown job: ${id}`, { id });
  engine.emitter.emit("jobToggled", { id, enabled: job.enabled });
};

const listJobs: Handler<"listJobs", JobContext> = (engine) => emitJobList(engine);

export const JOB_HANDLERS = { createJob, deleteJob, toggleJob, listJobs } satisfies AreaHandlers<JobContext>;
