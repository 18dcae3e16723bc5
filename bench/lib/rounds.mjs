// Side-by-side measurement for the benchmarks. Each contender (ours and its anchor, or more) runs
// once per round, and the order flips every round, so that none always runs first (warm caches,
// a compiler that has just optimised, the scheduler); each contender's samples are summed up by
// their median. Every benchmark that compares goes through `interleaved`, and reports each
// comparison as one "FIGURE" line for `bench/figures-table.mjs`.
import { performance } from 'node:perf_hooks';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const round3 = (x) => Math.round(x * 1000) / 1000;

/**
 * Runs `contenders` ([name, fn] pairs) in `rounds` interleaved rounds after `warmup` rounds that
 * are not counted. `fn(round)` may return the measure it took itself (a number: a time between
 * two events, a rate) or nothing, in which case its whole call is timed in milliseconds. A
 * contender that returns an array contributes each of its numbers as a sample. Warm-up rounds
 * are numbered below zero.
 * Returns the samples by name.
 */
export async function interleaved(contenders, { rounds, warmup = 0 }) {
  const samples = Object.fromEntries(contenders.map(([name]) => [name, []]));
  const reversed = [...contenders].reverse();
  for (let r = 0; r < warmup + rounds; r++) {
    for (const [name, fn] of r % 2 === 0 ? contenders : reversed) {
      const t0 = performance.now();
      const v = await fn(r - warmup);
      const took = performance.now() - t0;
      if (r < warmup) continue;
      if (Array.isArray(v)) samples[name].push(...v);
      else samples[name].push(typeof v === 'number' ? v : took);
    }
  }
  return samples;
}

/** The medians of `interleaved`'s samples, by name. */
export const medians = (samples) => Object.fromEntries(Object.entries(samples).map(([k, xs]) => [k, median(xs)]));

/**
 * Prints one "FIGURE" line: what was measured (with its unit), ours, the anchor measured in the
 * same run (null when there is none), the target as text and whether it was met. The ratio is
 * ours over the anchor.
 */
export function figure({ figure: name, ours, anchor = null, target, met }) {
  const ratio = typeof ours === 'number' && typeof anchor === 'number' && anchor > 0 ? round3(ours / anchor) : null;
  const line = { figure: name, ours: round3(ours), anchor: typeof anchor === 'number' ? round3(anchor) : null, ratio, target, met };
  console.log(`FIGURE ${JSON.stringify(line)}`);
}
