// The engine marks what a status line is: `kind: "bookkeeping"` confirms a setting or a
// housekeeping step and is never shown as progress; `compaction` tells how a compaction went
// ("started", "failed", "skipped"; a finished one arrives as the compactSummary event).
// A line that comes without a mark (an engine of another build, a line written before the mark
// existed) is still read for the agreed bookkeeping wordings, so that a confirmation never shows
// as the progress of a turn.
import { str, type Payload } from "./routeTypes";

// Every pattern is anchored at the start and has no nested repetition, so a long line costs
// one pass.
const BOOKKEEPING_WORDINGS: readonly RegExp[] = [
  /^config updated(:|\s+for\s+key\b)/i,
  /^engine initialized$/i,
  /^halvon engine ready$/i,
  /^invalid model selection$/i,
  /^model config is locked in this build$/i,
  /^all permissions reset to defaults$/i,
  /^saas cua is disabled by feature flag$/i,
  /^python runtime ready$/i,
  /^new conversation started$/i,
  /^model switched to\b/i,
  /^permission mode:/i,
  /^auto-safe mode:/i,
  /^planning mode\s+(on|off)\b/i,
  /^cua\s+(mode|profile|provider)\s*:/i,
  /^cua provider is locked/i,
  /^saas\s+cua\s+(mode|task\s+model|display)\s*:/i,
  /^saas\s+cua\s+feature:/i,
  /^search engine:/i,
  /^file logging:/i,
  /^session deleted:/i,
];

/** Whether a status line is bookkeeping: marked so, or worded as one of the agreed confirmations. */
export function isStatusNoise(p: Payload): boolean {
  if (str(p.kind) === "bookkeeping") return true;
  const text = str(p.message).trim();
  return BOOKKEEPING_WORDINGS.some((re) => re.test(text));
}

/** A status line that ends a compaction without a summary. */
export function endsCompaction(p: Payload): boolean {
  const outcome = str(p.compaction);
  return outcome === "failed" || outcome === "skipped";
}
