// The engine's and the page's log redaction on texts of 1,000,000 characters, each kind of text
// also at 100,000: a writer linear in the text takes ten times as long for ten times the text.
// The anchor of each figure is ten times the same writer's time at 100,000 characters, measured in
// the same rounds (interleaved, order flipped each round, medians), so the ratio is 1 for a linear
// writer and grows with the length for one that backtracks ("eyJ-" and "cookies:" repeated took a
// backtracking matcher minutes at this length). The native writer's figures come from
// bench_redact_text beside it.
// Run: node bench/logging/redact.bench.mjs (needs engine/ and ui/ node_modules).
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { figure, interleaved, medians } from '../lib/rounds.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ROUNDS = 5;
const LONG = 1_000_000;
const SHORT = LONG / 10;

// The texts that made the backtracking writers stall, and ordinary prose with a few credentials.
const PROSE = 'the model answered 400: the request body was too large for the context window; ';
const KINDS = {
  'eyJ- repeated': (n) => 'eyJ-'.repeat(n / 4),
  'cookies: repeated': (n) => 'cookies:'.repeat(n / 8),
  'prose with credentials': (n) => {
    let s = '';
    for (let i = 0; s.length < n; i++) s += i % 50 === 49 ? 'Authorization: Bearer abcdef123456 token=xyz ' : PROSE;
    return s.slice(0, n);
  },
};

async function bundle(entry, resolveFrom, exportsWanted, dir) {
  const { build } = createRequire(join(root, 'engine', 'package.json'))('esbuild');
  const out = join(dir, `${exportsWanted.join('-')}.cjs`);
  await build({
    stdin: { contents: `export { ${exportsWanted.join(', ')} } from ${JSON.stringify(entry)};`, resolveDir: resolveFrom, loader: 'ts' },
    outfile: out,
    bundle: true,
    platform: 'node',
    format: 'cjs',
    logLevel: 'error',
  });
  return createRequire(import.meta.url)(out);
}

const dir = mkdtempSync(join(tmpdir(), 'halvon-bench-redact-'));
try {
  const engine = await bundle('./util/redact', join(root, 'engine', 'src'), ['redactPatterns'], dir);
  const page = await bundle('./platform/logger', join(root, 'ui'), ['redactText'], dir);
  const writers = { engine: (t) => engine.redactPatterns(t), page: (t) => page.redactText(t) };
  const busyAt = cpus().length * 0.75;
  for (const [kind, make] of Object.entries(KINDS)) {
    const long = make(LONG);
    const short = make(SHORT);
    for (const [side, redact] of Object.entries(writers)) {
      const loadBefore = loadavg()[0];
      const samples = await interleaved(
        [
          [`${side} ${LONG}`, () => void redact(long)],
          [`${side} ${SHORT}`, () => void redact(short)],
        ],
        { rounds: ROUNDS, warmup: 1 },
      );
      const m = medians(samples);
      const ours = m[`${side} ${LONG}`];
      const anchor = 10 * m[`${side} ${SHORT}`];
      const underLoad = Math.max(loadBefore, loadavg()[0]) > busyAt;
      console.log(`${side}, ${kind}: ${ours.toFixed(0)} ms at ${LONG} characters, ${(anchor / 10).toFixed(1)} ms at ${SHORT}${underLoad ? ' (under load: not counted)' : ''}`);
      figure({
        figure: `${side} log redaction, ${kind}, ms at 1,000,000 chars (anchor: 10 x at 100,000)`,
        ours,
        anchor,
        target: 'linear: ratio <= 2',
        met: underLoad ? false : ours <= 2 * anchor,
      });
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
