#!/usr/bin/env node
// Line statistics of a 10,000-line file with 1,000 changed lines, as the page and the engine
// compute them for the change list, against a plain routine with the same algorithm (the common
// start and end set aside, then the middle's lines counted as a multiset, since a middle this
// large is past the exact count's limit), so that the ratio is our overhead alone; the `diff`
// package's line diff of the same texts (which the review dialog uses) is printed beside them.
// All in this process, in 21 interleaved rounds with the order flipped (medians). Our routine is
// compiled from scripts/shared/lineStats.ts with the engine's esbuild. Prints one JSON line and
// its figure; exits non-zero above 50 ms or 1.2x the plain routine.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { figure, interleaved, median } from '../lib/rounds.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const esbuild = createRequire(join(root, 'engine', 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'halvon-bench-'));
await esbuild.build({ entryPoints: [join(root, 'scripts', 'shared', 'lineStats.ts')], outfile: join(out, 'lineStats.mjs'), format: 'esm', bundle: true, logLevel: 'warning' });
const { lineStats } = await import(pathToFileURL(join(out, 'lineStats.mjs')).href);
const { diffLines } = await import(pathToFileURL(createRequire(join(root, 'ui', 'package.json')).resolve('diff')).href);
rmSync(out, { recursive: true, force: true });

const LINES = 10_000;
const CHANGES = 1_000;
const TARGET_MS = 50;
const TARGET_RATIO = 1.2;

/** The same count written plainly: split, set the common ends aside, count the middle as a multiset. */
function plainStats(beforeText, afterText) {
  const a = beforeText.split('\n');
  const b = afterText.split('\n');
  if (a[a.length - 1] === '') a.pop();
  if (b[b.length - 1] === '') b.pop();
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA--;
    endB--;
  }
  let common = start + (a.length - endA);
  const counts = new Map();
  for (let i = start; i < endA; i++) counts.set(a[i], (counts.get(a[i]) ?? 0) + 1);
  for (let j = start; j < endB; j++) {
    const c = counts.get(b[j]) ?? 0;
    if (c > 0) {
      counts.set(b[j], c - 1);
      common++;
    }
  }
  return { additions: b.length - common, deletions: a.length - common };
}
const before = Array.from({ length: LINES }, (_, i) => `line ${i}: const value${i} = compute(${i % 97}, "${(i * 7919) % 10007}");`);
const after = [...before];
// Spread changes: edits, insertions and deletions, a fixed pattern so every run is the same.
for (let k = 0; k < CHANGES; k++) {
  const at = Math.floor((k * LINES) / CHANGES) + 3;
  if (k % 3 === 0) after[at] = `${after[at]} // edited`;
  else if (k % 3 === 1) after[at] = `inserted ${k}\n${after[at]}`;
  else after[at] = '';
}
const beforeText = `${before.join('\n')}\n`;
const afterText = `${after.filter((l) => l !== '').join('\n')}\n`;

const results = {};
const samples = await interleaved(
  [
    ['ours', () => void (results.ours = lineStats('edit', beforeText, afterText))],
    ['plain', () => void (results.plain = plainStats(beforeText, afterText))],
    [
      'diff',
      () => {
        let additions = 0;
        let deletions = 0;
        for (const p of diffLines(beforeText, afterText)) {
          if (p.added) additions += p.count ?? 0;
          else if (p.removed) deletions += p.count ?? 0;
        }
        results.diff = { additions, deletions };
      },
    ],
  ],
  { rounds: 21, warmup: 1 },
);
const ours = { ms: median(samples.ours), r: results.ours };
const theirs = { ms: median(samples.diff), r: results.diff };
const plain = { ms: median(samples.plain), r: results.plain };
if (JSON.stringify(plain.r) !== JSON.stringify(ours.r)) throw new Error(`the plain routine counts ${JSON.stringify(plain.r)}, ours ${JSON.stringify(ours.r)}`);
const result = {
  bench: 'line_stats_10k_lines_1k_changes',
  lineStatsMs: +ours.ms.toFixed(2),
  plainSameAlgorithmMs: +plain.ms.toFixed(2),
  diffPackageMs: +theirs.ms.toFixed(2),
  lineStats: ours.r,
  diffPackage: theirs.r,
  targetMs: TARGET_MS,
};
console.log(JSON.stringify(result));
const met = ours.ms <= TARGET_MS && ours.ms <= TARGET_RATIO * plain.ms;
figure({ figure: 'line stats, 10,000 lines with 1,000 changes (anchor: the same algorithm written plainly) (ms)', ours: ours.ms, anchor: plain.ms, target: `<= ${TARGET_RATIO}x and <= ${TARGET_MS} ms`, met });
figure({ figure: 'line stats, 10,000 lines with 1,000 changes (anchor: diff package, another algorithm) (ms)', ours: ours.ms, anchor: theirs.ms, target: `<= ${TARGET_MS} ms`, met: ours.ms <= TARGET_MS });
if (!met) process.exit(1);
