import { newId } from "../util/ids";
import { UserAbort } from "../model/modelClient";

export type PermissionDecision = "allow" | "always" | "allow_session" | "deny";

type Kind = "permission" | "question" | "plan";

interface Waiter {
  kind: Kind;
  sessionId: string;
  resolve(value: unknown): void;
}

/**
 * Questions the engine puts to the user (permission, question, plan) and waits on. Each has
 * an id that the page's answer names; an answer for an unknown or already answered id is
 * ignored, and a stop settles every open wait of its turn.
 */
export class Interactions {
  private readonly waiters = new Map<string, Waiter>();

  open<T>(kind: Kind, sessionId: string, signal: AbortSignal, announce: (id: string) => void): Promise<T> {
    if (signal.aborted) return Promise.reject(new UserAbort());
    const id = newId(kind === "permission" ? "perm" : kind === "question" ? "question" : "plan");
    return new Promise<T>((resolve, reject) => {
      const onAbort = () => {
        this.waiters.delete(id);
        reject(new UserAbort());
      };
      signal.addEventListener("abort", onAbort, { once: true });
      this.waiters.set(id, {
        kind,
        sessionId,
        resolve: (value) => {
          signal.removeEventListener("abort", onAbort);
          this.waiters.delete(id);
          resolve(value as T);
        },
      });
      announce(id);
    });
  }

  answer(kind: Kind, id: string | null, value: unknown): boolean {
    let key = id;
    // A plan answer may come without an id; it then answers the only open plan.
    if (key === null && kind === "plan") {
      const open = [...this.waiters.entries()].filter(([, w]) => w.kind === "plan");
      if (open.length === 1) key = open[0][0];
    }
    if (key === null) return false;
    const w = this.waiters.get(key);
    if (!w || w.kind !== kind) return false;
    w.resolve(value);
    return true;
  }
}
