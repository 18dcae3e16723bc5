// Side-by-side measurement for the benchmarks. Each contender (ours and its anchor, or more) runs
// once per round, and the order flips every round, so that none always runs first (warm caches,
// a compiler that has just optimised, the scheduler); each contender's samples are summed up by
// their median. Every benchmark that compares goes through `interleaved`, and reports each
// comparison as one "FIGURE" line for `bench/figures-table.mjs`.
//
// A figure is only as good as the rounds behind it. A round taken while the machine's load
// average stood above its core count measured other work too: it is taken again (up to as many
// extra rounds as were asked for), and if the load does not let up, every figure of the run is
// printed as unsure ("met": null, with a "flag" saying why) instead of met. So is a figure whose
// samples, when given, spread past SPREAD_BOUND of their median.
import { cpus, loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
export const round3 = (x) => Math.round(x * 1000) / 1000;

// Samples whose middle half spreads wider than this share of their median did not measure one
// steady thing: on a quiet machine the benchmarks' middle rounds lie within a tenth or so of
// their median. The middle half, so that one slow round among many does not count.
export const SPREAD_BOUND = 0.3;

/**
 * The spread of `xs`: their interquartile range (nearest ranks; the whole range for fewer than
 * five) as a share of their median, 0 for fewer than two samples.
 */
export const spread = (xs) => {
  if (xs.length < 2) return 0;
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  const lo = n < 5 ? s[0] : s[Math.floor((n - 1) / 4)];
  const hi = n < 5 ? s[n - 1] : s[Math.ceil((3 * (n - 1)) / 4)];
  const m = median(s);
  return m > 0 ? (hi - lo) / m : 0;
};

/** The machine's one-minute load average and its number of cores; `busy` when above them. */
export const loadNow = () => {
  const average = loadavg()[0];
  const cores = cpus().length || 1;
  return { average, cores, busy: average > cores };
};

/** What the counted rounds of this run met. */
export const conditions = { rounds: 0, loaded: 0, maxLoad: 0, cores: 0 };

/**
 * Runs `contenders` ([name, fn] pairs) in `rounds` interleaved rounds after `warmup` rounds that
 * are not counted. `fn(round)` may return the measure it took itself (a number: a time between
 * two events, a rate) or nothing, in which case its whole call is timed in milliseconds. A
 * contender that returns an array contributes each of its numbers as a sample. Warm-up rounds
 * are numbered below zero. A counted round that began or ended with the machine under load is
 * taken again, up to `rounds` times in all; one still under load after that is kept and noted in
 * `conditions`. `load` is how the load is read (tests give their own).
 * Returns the samples by name.
 */
export async function interleaved(contenders, { rounds, warmup = 0, load = loadNow }) {
  const samples = Object.fromEntries(contenders.map(([name]) => [name, []]));
  const reversed = [...contenders].reverse();
  let repeatsLeft = rounds;
  for (let r = 0; r < warmup + rounds; ) {
    const before = load();
    const taken = [];
    for (const [name, fn] of r % 2 === 0 ? contenders : reversed) {
      const t0 = performance.now();
      const v = await fn(r - warmup);
      taken.push([name, v, performance.now() - t0]);
    }
    const after = load();
    const worst = after.average > before.average ? after : before;
    if (r >= warmup) {
      if (worst.busy && repeatsLeft > 0) {
        repeatsLeft--;
        console.log(`round ${r - warmup + 1} under load (${worst.average.toFixed(1)} on ${worst.cores} cores): taken again`);
        continue;
      }
      conditions.rounds++;
      conditions.cores = worst.cores;
      conditions.maxLoad = Math.max(conditions.maxLoad, worst.average);
      if (worst.busy) conditions.loaded++;
      for (const [name, v, took] of taken) {
        if (Array.isArray(v)) samples[name].push(...v);
        else samples[name].push(typeof v === 'number' ? v : took);
      }
    }
    r++;
  }
  return samples;
}

/** The medians of `interleaved`'s samples, by name. */
export const medians = (samples) => Object.fromEntries(Object.entries(samples).map(([k, xs]) => [k, median(xs)]));

/**
 * Why a figure cannot be taken as met: rounds under load in this run, or `samples` (an array of
 * sample arrays, or `interleaved`'s samples by name) spread past SPREAD_BOUND. Null when nothing
 * stands against it.
 */
export function unsureBecause(samples = [], load = loadNow) {
  if (conditions.rounds === 0) {
    // Measured without `interleaved`: the load now stands for that of the rounds.
    const now = load();
    Object.assign(conditions, { rounds: 1, loaded: now.busy ? 1 : 0, maxLoad: now.average, cores: now.cores });
  }
  if (conditions.loaded > 0) {
    return `${conditions.loaded} of ${conditions.rounds} rounds under load (up to ${conditions.maxLoad.toFixed(1)} on ${conditions.cores} cores)`;
  }
  for (const xs of Array.isArray(samples) ? samples : Object.values(samples)) {
    const s = spread(xs);
    if (s > SPREAD_BOUND) return `rounds spread over ${Math.round(s * 100)}% of their median (middle half)`;
  }
  return null;
}

/**
 * Prints one "FIGURE" line: what was measured (with its unit), ours, the anchor measured in the
 * same run (null when there is none), the target as text and whether it was met, with the
 * highest load average the rounds met. The ratio is ours over the anchor unless one is given (a
 * median of per-turn ratios). A figure that
 * `unsureBecause(samples)` speaks against is printed with "met": null and the reason as "flag",
 * whatever `met` says; one without a `met` (reported only) is printed as it is.
 */
export function figure({ figure: name, ours, anchor = null, ratio: given = null, target, met, samples = [] }) {
  const ratio = given !== null ? round3(given) : typeof ours === 'number' && typeof anchor === 'number' && anchor > 0 ? round3(ours / anchor) : null;
  const flag = met === undefined ? null : unsureBecause(samples);
  const line = { figure: name, ours: round3(ours), anchor: typeof anchor === 'number' ? round3(anchor) : null, ratio, target, met: flag ? null : met, load: round3(conditions.maxLoad) };
  if (flag) line.flag = flag;
  console.log(`FIGURE ${JSON.stringify(line)}`);
}
