import { newId } from "../util/ids";
import { UserAbort } from "../model/modelClient";

// A desktop action that gets no answer in this time is reported to the model as failed
// rather than stalling the turn forever.
export const CUA_TIMEOUT_MS = 60_000;

interface Pending {
  resolve(result: unknown): void;
  reject(err: Error): void;
}

/** Sends "cuaAction" requests out and pairs the "cuaActionResult" answers by requestId. */
export class CuaBridge {
  private readonly pending = new Map<string, Pending>();

  constructor(
    private readonly send: (data: { action: string; requestId: string; params: Record<string, unknown> }) => void,
  ) {}

  request(
    action: string,
    params: Record<string, unknown>,
    signal: AbortSignal,
    timeoutMs = CUA_TIMEOUT_MS,
  ): Promise<unknown> {
    if (signal.aborted) return Promise.reject(new UserAbort());
    const requestId = newId("cua");
    return new Promise((resolve, reject) => {
      const cleanup = () => {
        clearTimeout(timer);
        signal.removeEventListener("abort", onAbort);
        this.pending.delete(requestId);
      };
      const onAbort = () => {
        cleanup();
        reject(new UserAbort());
      };
      const timer = setTimeout(() => {
        cleanup();
        resolve({ ok: false, error: `No answer from the desktop within ${Math.round(timeoutMs / 1000)} s` });
      }, timeoutMs);
      signal.addEventListener("abort", onAbort, { once: true });
      this.pending.set(requestId, {
        resolve: (r) => {
          cleanup();
          resolve(r);
        },
        reject: (e) => {
          cleanup();
          reject(e);
        },
      });
      this.send({ action, requestId, params });
    });
  }

  /** Returns false when no request waits for this id (a late or foreign answer). */
  resolve(requestId: string, result: unknown): boolean {
    const p = this.pending.get(requestId);
    if (!p) return false;
    p.resolve(result);
    return true;
  }

  get size(): number {
    return this.pending.size;
  }
}
