// bench/lib/rounds.mjs and bench/figures-table.mjs: a round taken under load is taken again, and
// a figure whose rounds stayed under load or spread too far is shown as unsure, never as met.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { conditions, figure, interleaved } from '../../bench/lib/rounds.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// A load reading that follows a script, one value per reading (two per round: before, after).
const scripted = (averages) => {
  let next = 0;
  return () => {
    const average = averages[Math.min(next++, averages.length - 1)];
    return { average, cores: 8, busy: average > 8 };
  };
};
const reset = (values = {}) => Object.assign(conditions, { rounds: 0, loaded: 0, maxLoad: 0, cores: 0 }, values);

// The FIGURE line figure() prints.
function printed(args) {
  const lines = [];
  const log = console.log;
  console.log = (line) => lines.push(line);
  try {
    figure(args);
  } finally {
    console.log = log;
  }
  return JSON.parse(lines.find((l) => l.startsWith('FIGURE ')).slice('FIGURE '.length));
}

test('a round under load is taken again and not counted', async () => {
  reset();
  const ran = [];
  const samples = await interleaved([['a', (r) => (ran.push(r), 10 + r)]], { rounds: 3, load: scripted([1, 1, 1, 9, 2, 2, 3, 3]) });
  assert.deepEqual(ran, [0, 1, 1, 2]);
  assert.deepEqual(samples.a, [10, 11, 12]);
  assert.equal(conditions.loaded, 0);
  assert.equal(printed({ figure: 'f', ours: 1, anchor: 2, target: 'x', met: true }).met, true);
});

test('a figure whose rounds stayed under load is unsure, not met', async () => {
  reset();
  let runs = 0;
  const samples = await interleaved([['a', () => (runs++, 1)]], { rounds: 3, warmup: 1, load: scripted([12]) });
  assert.equal(runs, 7); // a warm-up, three rounds, three more tries
  assert.equal(samples.a.length, 3);
  const line = printed({ figure: 'f', ours: 1, anchor: 2, target: 'x', met: true });
  assert.equal(line.met, null);
  assert.equal(line.flag, '3 of 3 rounds under load (up to 12.0 on 8 cores)');
  assert.equal(line.load, 12);
  // A figure only reported (no verdict) stays as it is.
  assert.equal('met' in printed({ figure: 'r', ours: 1, anchor: 2, target: 'reported' }), false);
});

test('samples that spread too far make a figure unsure', () => {
  const cases = [
    { samples: [100, 104, 97, 110, 102], met: true },
    { samples: [100, 104, 97, 400, 102, 99, 101], met: true }, // one slow round among several
    { samples: [100, 150, 97, 160, 102, 140, 70], met: null }, // the middle half over 30 %
    { samples: { shell: [2000, 17000, 9000], bare: [1000, 1010, 990] }, met: null },
    { samples: [[5]], met: true },
  ];
  for (const c of cases) {
    reset({ rounds: 5, cores: 8 });
    const samples = Array.isArray(c.samples) && typeof c.samples[0] === 'number' ? [c.samples] : c.samples;
    assert.equal(printed({ figure: 'f', ours: 1, anchor: 2, target: 'x', met: true, samples }).met, c.met, JSON.stringify(c.samples));
  }
});

test('the figures table shows an unsure figure with its reason and the load', () => {
  const input = [
    'FIGURE {"figure":"quiet","ours":1,"anchor":2,"ratio":0.5,"target":"x","met":true,"load":1.5}',
    'FIGURE {"figure":"busy","ours":1,"anchor":2,"ratio":0.5,"target":"x","met":null,"load":14.2,"flag":"3 of 7 rounds under load"}',
    'FIGURE {"figure":"missed","ours":3,"anchor":2,"ratio":1.5,"target":"x","met":false,"load":1}',
  ].join('\n');
  const run = spawnSync('node', [path.join(root, 'bench', 'figures-table.mjs')], { input, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const rows = run.stdout.split('\n').filter(Boolean).map((l) => l.split('|').map((c) => c.trim()));
  assert.deepEqual(rows[0].slice(1, -1), ['figure', 'ours', 'anchor', 'ratio', 'target', 'met', 'load']);
  assert.deepEqual(rows.slice(1).map((r) => [r[1], r[6], r[7]]), [
    ['quiet', 'yes', '1.5'],
    ['busy', 'unsure: 3 of 7 rounds under load', '14.2'],
    ['missed', 'NO', '1'],
  ]);
});
