#!/usr/bin/env node
// Measures the engine's memory search and script runs against their plain counterparts:
// - memory search over 10,000 memories (median of a request's round trip through the
//   engine; target <= 5 ms), beside a floor process that holds the same entries, scans them
//   linearly for each request and answers over the same kind of pipe;
// - an empty Python script run through "runScript" in the native lane (median wall time;
//   target <= 1.3 times `python3 -c pass` started directly).
// Each pair runs in interleaved rounds with the order flipped every round (medians).
// Needs engine/dist/halvon-engine.js. Prints one JSON line; exits non-zero on a missed target.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { FLOOR_REQUESTS, onJsonLines } from './lib/kit.mjs';
import { figure, interleaved, median } from '../lib/rounds.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ENGINE = join(root, 'engine', 'dist', 'halvon-engine.js');
const ENTRIES = Number(process.env.BENCH_MEMORY_ENTRIES ?? 10_000);
const SEARCHES = Number(process.env.BENCH_MEMORY_SEARCHES ?? 200);
const SCRIPT_RUNS = Number(process.env.BENCH_SCRIPT_RUNS ?? 30);
if (!existsSync(ENGINE)) {
  console.error(`missing ${ENGINE}: run "cd engine && npm ci && npm run build" first`);
  process.exit(2);
}

// Deterministic text: a small vocabulary mixed by a linear congruential generator.
const WORDS = 'budget report invoice meeting roadmap contract travel lisbon berlin quarterly chart revenue forecast hiring design review release customer support pricing'.split(' ');
let seed = 7;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const sentence = (n) => Array.from({ length: n }, () => WORDS[Math.floor(rnd() * WORDS.length)]).join(' ');
const memories = Array.from({ length: ENTRIES }, (_, i) => ({
  slug: `m-${i}`,
  name: `Memory ${i} ${sentence(3)}`,
  type: 'note',
  description: sentence(6),
  body: `${sentence(30)} token${i} ${sentence(30)}`,
  createdAt: i,
  updatedAt: i,
}));

const home = mkdtempSync(join(tmpdir(), 'halvon-bench-'));
const appHome = join(home, '.halvon');
mkdirSync(join(appHome, 'memory'), { recursive: true });
const memoriesFile = join(appHome, 'memory', 'memories.json');
writeFileSync(memoriesFile, JSON.stringify({ version: 1, memories }));
const child = spawn(process.execPath, [ENGINE], {
  env: { PATH: process.env.PATH, HOME: home, HALVON_APP_HOME: appHome },
  stdio: ['pipe', 'pipe', 'inherit'],
});
let waiter = null;
onJsonLines(child.stdout, (ev) => {
  if (waiter && ev.event === waiter.event) {
    const w = waiter;
    waiter = null;
    w.resolve(ev.data);
  }
});
const call = (method, params, event) =>
  new Promise((resolve) => {
    waiter = { event, resolve };
    child.stdin.write(`${JSON.stringify({ method, params })}\n`);
  });

// The floor: the same entries in memory, a linear scan per request, one answer line.
const FLOOR = `${FLOOR_REQUESTS}
const { memories } = JSON.parse(require('node:fs').readFileSync(process.argv[1], 'utf8'));
onRequests(({ params }) => {
  const terms = params.query.toLowerCase().split(/\\s+/);
  const results = memories.filter((m) => {
    const text = (m.name + ' ' + m.description + ' ' + m.body).toLowerCase();
    return terms.some((t) => text.includes(t));
  }).slice(0, 10);
  process.stdout.write(JSON.stringify({ event: 'memorySearchResult', data: { results } }) + '\\n');
});
`;
const floorChild = spawn(process.execPath, ['-e', FLOOR, memoriesFile], { stdio: ['pipe', 'pipe', 'inherit'] });
let floorWaiter = null;
onJsonLines(floorChild.stdout, (ev) => {
  const w = floorWaiter;
  floorWaiter = null;
  w?.(ev.data);
});
const floorCall = (query) =>
  new Promise((resolve) => {
    floorWaiter = resolve;
    floorChild.stdin.write(`${JSON.stringify({ method: 'memorySearch', params: { query } })}\n`);
  });

// The first request loads the store and builds the index; it is reported, not counted.
let t0 = performance.now();
const first = await call('memorySearch', { query: 'token1' }, 'memorySearchResult');
const indexBuildMs = performance.now() - t0;
if (!first.results.some((r) => r.slug === 'm-1')) throw new Error('search did not find token1');

const queries = Array.from({ length: SEARCHES }, (_, i) => (i % 2 ? `token${(i * 37) % ENTRIES}` : `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]}`));
const search = await interleaved(
  [
    ['engine', (r) => call('memorySearch', { query: queries[(r + SEARCHES) % SEARCHES] }, 'memorySearchResult')],
    ['floor', (r) => floorCall(queries[(r + SEARCHES) % SEARCHES])],
  ],
  { rounds: SEARCHES, warmup: 1 },
);
const searchMs = search.engine;
const scanMs = search.floor;
floorChild.stdin.end();

const run = { args: [], deps: [], env: {}, file_path: '', lane: 'python', script: '', timeout: 0, traceId: '' };
await call('runScript', { ...run, script: 'pass' }, 'runScriptResponse'); // warm: finds python3
const scripts = await interleaved(
  [
    [
      'runScript',
      async () => {
        const r = await call('runScript', { ...run, script: 'pass' }, 'runScriptResponse');
        if (!r.ok) throw new Error(r.error);
      },
    ],
    ['direct', () => void execFileSync('python3', ['-c', 'pass'])],
  ],
  { rounds: SCRIPT_RUNS, warmup: 1 },
);
const scriptMs = scripts.runScript;
const directMs = scripts.direct;
child.stdin.end();
rmSync(home, { recursive: true, force: true });

const result = {
  memoryEntries: ENTRIES,
  memoryIndexBuildMs: +indexBuildMs.toFixed(1),
  memorySearchMedianMs: +median(searchMs).toFixed(3),
  linearScanFloorMedianMs: +median(scanMs).toFixed(3),
  runScriptMedianMs: +median(scriptMs).toFixed(2),
  python3DirectMedianMs: +median(directMs).toFixed(2),
};
result.runScriptRatio = +(result.runScriptMedianMs / result.python3DirectMedianMs).toFixed(2);
console.log(JSON.stringify(result));
figure({ figure: `memory search, ${ENTRIES} memories (anchor: linear-scan floor process) (ms)`, ours: result.memorySearchMedianMs, anchor: result.linearScanFloorMedianMs, target: '<= 5 ms', met: result.memorySearchMedianMs <= 5 });
figure({ figure: 'empty Python script through runScript (anchor: python3 -c pass) (ms)', ours: result.runScriptMedianMs, anchor: result.python3DirectMedianMs, target: '<= 1.3x', met: result.runScriptRatio <= 1.3 });
const missed = [];
if (result.memorySearchMedianMs > 5) missed.push('memory search median > 5 ms');
if (result.runScriptRatio > 1.3) missed.push('runScript > 1.3x python3 -c pass');
if (missed.length) {
  console.error(`missed: ${missed.join('; ')}`);
  process.exit(1);
}
