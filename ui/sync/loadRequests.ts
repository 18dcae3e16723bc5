// History loads asked of the engine and not yet answered, per session. A load answer reflects the
// engine's history at the time it was asked for; the page may have moved on since (a first message
// sent while the engine was still starting), and the answer must not take that back.
import { invokeCommand } from "../transport/invoke";

const pending = new Map<string, number[]>();

/** Asks the engine for a session's history; the answer comes as "sidecar:sessionLoaded". */
export function requestSessionLoad(sessionId: string): Promise<unknown> {
  const times = pending.get(sessionId) ?? [];
  times.push(Date.now());
  pending.set(sessionId, times);
  return invokeCommand("load_session", { sessionId });
}

/** When the oldest unanswered load of a session was asked for, taken off the list; none when none is pending. */
export function takeLoadRequestTime(sessionId: string): number | undefined {
  const times = pending.get(sessionId);
  const first = times?.shift();
  if (times && !times.length) pending.delete(sessionId);
  return first;
}
