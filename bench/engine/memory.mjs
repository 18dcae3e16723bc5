#!/usr/bin/env node
// Memories through the engine's protocol:
//   - the first search over 10,000 memories (the engine builds its index then), with a "ping"
//     sent every 5 ms while it runs: the longest a ping waits, against the median ping on the
//     same engine before the search (target: no ping waits more than 20 ms);
//   - "memoryWrite" round trips on a store of 1,000 and one of 50,000 memories, in interleaved
//     rounds with the order flipped (target: the 50,000 median within 2x the 1,000 median).
// Prints one JSON line; exits non-zero when a target is missed.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { median, requireEngine, round3, startEngine, text } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

requireEngine();
const SEARCH_ENTRIES = Number(process.env.BENCH_MEMORY_SEARCH_ENTRIES ?? 10_000);
const ROUNDS = Number(process.env.BENCH_MEMORY_ROUNDS ?? 21);
const root = mkdtempSync(join(tmpdir(), 'halvon-bench-memory-'));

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
  figure({ figure: 'memoryWrite at 50,000 (anchor: at 1,000) (ms)', ours: out.write.at50000Ms, anchor: out.write.at1000Ms, target: '<= 2x', met: out.write.ratio <= 2 });
  process.exitCode = out.firstSearch.longestPingWaitMs <= 20 && out.write.ratio <= 2 ? 0 : 1;
} finally {
  rmSync(root, { recursive: true, force: true });
}
