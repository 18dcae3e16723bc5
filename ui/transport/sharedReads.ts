// Reads that the native side answers through a waiting slot holding one waiter per kind: a second
// request of the same kind displaces the first, whose caller then gets no answer. Several parts of
// the page read the same thing at once (opening the settings screen mounts the form and the
// daily-summary panel, which both read the configuration), so callers of one such read share the
// request in flight instead of sending their own.
import type { CommandName } from "./commandTable";

const SHARED_READS: ReadonlySet<CommandName> = new Set<CommandName>(["get_config", "python_runtime_status"]);

interface InFlight {
  answer: Promise<unknown>;
  /** A command that may change what the read answers was sent after it: later callers read anew. */
  outdated: boolean;
}

const inFlight = new Map<string, InFlight>();

function readKey(command: CommandName, args: unknown): string | null {
  if (!SHARED_READS.has(command)) return null;
  return command + "\u0000" + JSON.stringify(args ?? {});
}

/**
 * Runs `send` for `command`, or joins the same read already on its way. A read asked for after a
 * command that may have changed its answer waits for the one in flight to settle (so the slot
 * keeps one waiter) and then sends its own; that one is shared in turn.
 */
export function sharedRead<T>(command: CommandName, args: unknown, send: () => Promise<T>): Promise<T> {
  const key = readKey(command, args);
  if (key === null) {
    for (const entry of inFlight.values()) entry.outdated = true;
    return send();
  }
  const current = inFlight.get(key);
  if (current && !current.outdated) return current.answer as Promise<T>;
  const answer = current
    ? current.answer.then(
        () => send(),
        () => send(),
      )
    : send();
  const entry: InFlight = { answer, outdated: false };
  inFlight.set(key, entry);
  const settled = () => {
    if (inFlight.get(key) === entry) inFlight.delete(key);
  };
  answer.then(settled, settled);
  return answer;
}

/** Tests start without reads in flight. */
export function resetSharedReadsForTests(): void {
  inFlight.clear();
}
