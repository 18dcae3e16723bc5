import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { UserAbort } from "../model/modelClient";
import { runSearch, type SearchJob, type SearchResult } from "./searchJob";

// Runs a search in a worker thread of this same program with a time limit. The event loop
// stays free for other sessions and for "abort", which ends the worker at once (even in the
// middle of a regular expression that backtracks without end).

const JOB_KEY = "halvonSearchJob";

export class TimeLimitExceeded extends Error {}

export function runSearchOffLoop(job: SearchJob, signal: AbortSignal, limitMs: number): Promise<SearchResult> {
  if (signal.aborted) return Promise.reject(new UserAbort());
  return new Promise((resolve, reject) => {
    let settled = false;
    const worker = new Worker(__filename, {
      workerData: { [JOB_KEY]: job },
      resourceLimits: { maxOldGenerationSizeMb: 256 },
      stdout: false,
      stderr: false,
    });
    const settle = (fn: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal.removeEventListener("abort", onAbort);
      void worker.terminate();
      fn();
    };
    const onAbort = () => settle(() => reject(new UserAbort()));
    const timer = setTimeout(
      () =>
        settle(() =>
          reject(
            new TimeLimitExceeded(
              `The search took longer than ${Math.round(limitMs / 1000)} s and was stopped; use a simpler pattern or a smaller folder`,
            ),
          ),
        ),
      limitMs,
    );
    signal.addEventListener("abort", onAbort, { once: true });
    worker.once("message", (msg: { ok: boolean; result?: SearchResult; error?: string }) =>
      settle(() => (msg.ok && msg.result ? resolve(msg.result) : reject(new Error(msg.error ?? "The search failed")))),
    );
    worker.once("error", (err) => settle(() => reject(err)));
    worker.once("exit", () => settle(() => reject(new Error("The search stopped unexpectedly"))));
  });
}

/** True (and the job done) when this thread is a search worker rather than the engine. */
export function runAsSearchWorker(): boolean {
  if (isMainThread || !parentPort) return false;
  const job = (workerData as Record<string, unknown> | null)?.[JOB_KEY] as SearchJob | undefined;
  if (!job) return false;
  try {
    parentPort.postMessage({ ok: true, result: runSearch(job) });
  } catch (err) {
    parentPort.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
  return true;
}
