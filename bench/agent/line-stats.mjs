#!/usr/bin/env node
// Line statistics of a 10,000-line file with 1,000 changed lines, as the page computes them for
// the change list, against the `diff` package's line diff of the same texts (which the review
// dialog uses), both in this process, in 21 interleaved rounds with the order flipped (medians).
// The page's routine is compiled from ui/stores/lineStats.ts with the engine's esbuild. Prints
// one JSON line and its figure; exits non-zero above 50 ms.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { figure, interleaved, median } from '../lib/rounds.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const esbuild = createRequire(join(root, 'engine', 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'halvon-bench-'));
await esbuild.build({ entryPoints: [join(root, 'ui', 'stores', 'lineStats.ts')], outfile: join(out, 'lineStats.mjs'), format: 'esm', bundle: true, logLevel: 'warning' });
const { lineDiffStats } = await import(pathToFileURL(join(out, 'lineStats.mjs')).href);
const { diffLines } = await import(pathToFileURL(createRequire(join(root, 'ui', 'package.json')).resolve('diff')).href);
rmSync(out, { recursive: true, force: true });

const LINES = 10_000;
const CHANGES = 1_000;
const TARGET_MS = 50;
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
    ['ours', () => void (results.ours = lineDiffStats('edit', beforeText, afterText))],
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
const result = {
  bench: 'line_stats_10k_lines_1k_changes',
  lineStatsMs: +ours.ms.toFixed(2),
  diffPackageMs: +theirs.ms.toFixed(2),
  lineStats: ours.r,
  diffPackage: theirs.r,
  targetMs: TARGET_MS,
};
console.log(JSON.stringify(result));
figure({ figure: 'line stats, 10,000 lines with 1,000 changes (anchor: diff package) (ms)', ours: ours.ms, anchor: theirs.ms, target: `<= ${TARGET_MS} ms`, met: ours.ms <= TARGET_MS });
if (result.lineStatsMs > TARGET_MS) process.exit(1);
