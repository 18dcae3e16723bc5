// The engine marks what a status line is, so the page never reads its wording to decide:
// `kind: "bookkeeping"` confirms a setting or a housekeeping step and is never shown as progress;
// `compaction` tells how a compaction went ("started", "failed", "skipped"; a finished one arrives
// as the compactSummary event).
import { str, type Payload } from "./routeTypes";

export function isStatusNoise(p: Payload): boolean {
  return str(p.kind) === "bookkeeping";
}

/** A status line that ends a compaction without a summary. */
export function endsCompaction(p: Payload): boolean {
  const outcome = str(p.compaction);
  return outcome === "failed" || outcome === "skipped";
}
