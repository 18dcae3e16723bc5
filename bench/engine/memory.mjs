#!/usr/bin/env node
// Memories through the engine's protocol:
//   - the first search over 10,000 memories (the engine builds its index then), with a "ping"
//     sent every 5 ms while it runs: the longest a ping waits, against the median ping on the
//     same engine before the search (target: no ping waits more than 20 ms);
//   - the first search over 10,000 memories from a started engine, against a small process
//     started the same way that, at its first search as the engine does, reads the same file
//     and builds the same index (FlexSearch, the same options and the engine's own word
//     splitter, bundled from its source) in one go and answers the same event: the same work,
//     so the ratio is the engine's overhead (new processes every round, interleaved, the order
//     flipped; target <= 1.2x);
//   - "memoryWrite" round trips on a store of 1,000 and one of 50,000 memories, in interleaved
//     rounds with the order flipped (target: the 50,000 median within 2x the 1,000 median).
// Prints one JSON line; exits non-zero when a target is missed.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleEngineSource, FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, text } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

requireEngine();
const SEARCH_ENTRIES = Number(process.env.BENCH_MEMORY_SEARCH_ENTRIES ?? 10_000);
const ROUNDS = Number(process.env.BENCH_MEMORY_ROUNDS ?? 21);
const FIRST_ROUNDS = Number(process.env.BENCH_MEMORY_FIRST_ROUNDS ?? 5);
const FIRST_TARGET = 1.2;
const root = mkdtempSync(join(tmpdir(), 'halvon-bench-memory-'));

/**
 * The search floor's program: FlexSearch with the engine's options and word splitter, bundled
 * from the engine's source, reading the store's file and answering "memorySearch" lines.
 */
async function floorProgram() {
  const out = join(root, 'memory-floor.cjs');
  await bundleEngineSource(
    'import FlexSearch from "flexsearch"; import { searchTerms } from "./memory/memoryStore"; globalThis.FlexSearch = FlexSearch; globalThis.searchTerms = searchTerms;',
    out,
  );
  return `${FLOOR_REQUESTS}
require(${JSON.stringify(out)});
const fs = require('node:fs');
const { isAscii } = require('node:buffer');
let entries = null;
let index = null;
process.stdout.write(JSON.stringify({ event: 'sidecarStarted', data: {} }) + '\\n');
onRequests(({ params }) => {
  const query = params.query;
  if (!index) {
    // The store's file is read at the first search, as the engine reads it, and decoded the
    // quickest way that gives the same text.
    const bytes = fs.readFileSync(process.argv[1]);
    const text = isAscii(bytes) ? bytes.toString('latin1') : bytes.toString('utf8');
    entries = new Map(JSON.parse(text).memories.map((m) => [m.slug, m]));
    index = new FlexSearch.Document({ document: { id: 'slug', index: ['name', 'description', 'body', 'type'] }, tokenize: 'forward', fastupdate: true, encode: searchTerms });
    for (const e of entries.values()) index.add(e);
  }
  const found = index.search(query, { limit: 20, merge: true, suggest: true });
  const results = found.flatMap((r, i) => { const e = entries.get(String(r.id)); return e ? [{ ...e, score: found.length - i }] : []; });
  process.stdout.write(JSON.stringify({ event: 'memorySearchResult', data: { query, results } }) + '\\n');
});
`;
}

/** A home whose memory store holds `n` memories. */
function homeWith(n) {
  const home = join(root, `home-${n}`);
  const dir = join(home, '.halvon', 'memory');
  mkdirSync(dir, { recursive: true });
  const memories = Array.from({ length: n }, (_, i) => ({
    slug: `memory-${i}`,
    name: `Memory ${i}`,
    type: 'note',
    description: '',
    body: text(300),
    createdAt: 1_700_000_000_000 + i,
    updatedAt: 1_700_000_000_000 + i,
  }));
  writeFileSync(join(dir, 'memories.json'), JSON.stringify({ version: 1, memories }));
  return home;
}

/** The floor program as a process, behind the same small interface as the engine. */
function startFloor(source, file) {
  const child = spawn(process.execPath, ['-e', source, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiters = [];
  onJsonLines(child.stdout, (ev, now) => {
    ev.at = now;
    const i = waiters.findIndex((w) => w.event === ev.event);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(ev);
  });
  return {
    send: (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`),
    next: (event) => new Promise((resolve) => waiters.push({ event, resolve })),
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
}

async function started(home) {
  const engine = startEngine({ HOME: home, HALVON_APP_HOME: join(home, '.halvon') });
  await engine.next('sidecarStarted');
  return engine;
}

async function ping(engine) {
  const t0 = performance.now();
  engine.send('ping', {});
  const ev = await engine.next('pong');
  return ev.at - t0;
}

try {
  // First search, with pings alongside.
  const searchEngine = await started(homeWith(SEARCH_ENTRIES));
  searchEngine.send('memoryList', {});
  await searchEngine.next('memoryList');
  const quiet = [];
  for (let i = 0; i < ROUNDS; i++) quiet.push(await ping(searchEngine));
  const t0 = performance.now();
  searchEngine.send('memorySearch', { query: 'report budget' });
  let searchDone = null;
  const result = searchEngine.next('memorySearchResult').then((ev) => (searchDone = ev.at));
  const waits = [];
  while (searchDone === null) {
    const sent = performance.now();
    searchEngine.send('ping', {});
    const ev = await searchEngine.next('pong');
    waits.push(ev.at - sent);
    await new Promise((r) => setTimeout(r, 5));
  }
  await result;
  const firstSearchMs = searchDone - t0;
  await searchEngine.close();

  // The first search against the same algorithm in a plain process, both started anew each round.
  const searchHome = join(root, `home-${SEARCH_ENTRIES}`);
  const floorSource = await floorProgram();
  const firstOf = async (proc) => {
    await proc.next('sidecarStarted');
    const t = performance.now();
    proc.send('memorySearch', { query: 'report budget' });
    const ev = await proc.next('memorySearchResult');
    if (ev.data.results.length === 0) throw new Error('the search found nothing');
    await proc.close();
    return ev.at - t;
  };
  const firstSearches = await interleaved(
    [
      ['engine', () => firstOf(startEngine({ HOME: searchHome, HALVON_APP_HOME: join(searchHome, '.halvon') }))],
      ['floor', () => firstOf(startFloor(floorSource, join(searchHome, '.halvon', 'memory', 'memories.json')))],
    ],
    { rounds: FIRST_ROUNDS },
  );
  const firstEngineMs = median(firstSearches.engine);
  const firstFloorMs = median(firstSearches.floor);

  // Writes on a small and a large store.
  const small = await started(homeWith(1_000));
  const large = await started(homeWith(50_000));
  for (const e of [small, large]) {
    e.send('memoryList', {});
    await e.next('memoryList');
  }
  const write = async (engine, i) => {
    const t = performance.now();
    engine.send('memoryWrite', { name: `Bench ${i % 5}`, body: text(300), type: 'note', description: '' });
    const ev = await engine.next('memoryWriteResult');
    if (!ev.data.ok) throw new Error(`write failed: ${ev.data.error}`);
    return ev.at - t;
  };
  const writes = await interleaved(
    [
      ['small', (r) => write(small, r)],
      ['large', (r) => write(large, r)],
    ],
    { rounds: ROUNDS },
  );
  const smallWrites = writes.small;
  const largeWrites = writes.large;
  await small.close();
  await large.close();

  const out = {
    firstSearch: {
      entries: SEARCH_ENTRIES,
      ms: round3(firstSearchMs),
      pingsDuring: waits.length,
      longestPingWaitMs: round3(Math.max(...waits)),
      top: waits.map(round3).sort((a, b) => b - a).slice(0, 6),
      quietPingMs: round3(median(quiet)),
      engineMsMedian: round3(firstEngineMs),
      sameAlgorithmFloorMs: round3(firstFloorMs),
      target: { longestPingWaitMs: 20 },
    },
    write: {
      at1000Ms: round3(median(smallWrites)),
      at50000Ms: round3(median(largeWrites)),
      ratio: round3(median(largeWrites) / median(smallWrites)),
      target: { ratio: 2 },
    },
    rounds: ROUNDS,
  };
  console.log(JSON.stringify(out));
  const fs0 = out.firstSearch;
  figure({ figure: 'first memory search, 10,000 entries: longest ping wait (anchor: quiet ping) (ms)', ours: fs0.longestPingWaitMs, anchor: fs0.quietPingMs, target: '<= 20 ms', met: fs0.longestPingWaitMs <= 20 });
  const firstMet = firstEngineMs <= FIRST_TARGET * firstFloorMs;
  figure({ figure: `first memory search, ${SEARCH_ENTRIES.toLocaleString('en-US')} entries (anchor: process with the same index and splitter) (ms)`, ours: firstEngineMs, anchor: firstFloorMs, target: `<= ${FIRST_TARGET}x`, met: firstMet });
  figure({ figure: 'memoryWrite at 50,000 (anchor: at 1,000) (ms)', ours: out.write.at50000Ms, anchor: out.write.at1000Ms, target: '<= 2x', met: out.write.ratio <= 2 });
  process.exitCode = out.firstSearch.longestPingWaitMs <= 20 && out.write.ratio <= 2 && firstMet ? 0 : 1;
} finally {
  rmSync(root, { recursive: true, force: true });
}
