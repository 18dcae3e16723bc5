#!/usr/bin/env node
// The session list through the engine's protocol: the round trip from "listSessions" to its
// "sessionList" event.
// - The first list at once after start, with 5,000 sessions (of 4 messages: the list reads
//   none of them) (sent as soon as the engine announces itself): the engine answers it from its
//   index file alone. Anchor, in interleaved rounds with the order flipped: a small process
//   started the same way that reads the same index file when asked and answers the same request
//   with the same line (whole process against whole process). Its clock starts when the request
//   is sent, after the process has announced itself; beside it, spawn to answer: from the spawn
//   of each process to the same answer, start-up included.
// - The first list once start-up has settled (500 ms, as when the window opens), reported.
// - Later lists on running engines at 100, 1,000 and 5,000 sessions, every size in every
//   round (interleaved, the order flipped), each against the same small process with the
//   summaries in memory:
//   - kept: the same list again; the engine answers from the list text it kept, and so does the
//     floor (the text it answered last for the same request);
//   - made: a list the engine has not kept (each round asks with another limit that still lists
//     every session), against the floor building its answer from its summaries each time.
//   Beside them, for reference: "ping" through the same engine (the protocol's own floor) and
//   what a list costs that reads every session file (read and parse each, in this process).
// Targets: the first list at once within 1.2x its floor (the aim of 50 ms holds only where the
// floor allows it: a machine whose floor alone takes 67 ms cannot answer in 50, so the target is
// stated against the floor measured in the same run, and the figure says which applied); later
// lists within 1.2x their floor (medians). Prints one JSON line and the figures; exits non-zero when a target
// is missed.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleStore, FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, writeSessions } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

// The floor: the summaries from the engine's own index file (one line per session after the
// format line: [file, size, mtimeMs, summary]), read on the first request and kept in memory,
// answered as the engine answers (newest first, the same event line). The answer to a request
// it has answered before is the text it kept, as the engine keeps a few.
const FLOOR = `${FLOOR_REQUESTS}
const { readFileSync } = require('node:fs');
let summaries = null;
const kept = new Map();
process.stdout.write(JSON.stringify({ event: 'sidecarStarted', data: {} }) + '\\n');
onRequests(({ params }) => {
  const key = JSON.stringify(params);
  let line = kept.get(key);
  if (line === undefined) {
    summaries ??= readFileSync(process.argv[1], 'utf8').split('\\n').slice(1).filter(Boolean).map((l) => JSON.parse(l)[3]);
    let sessions = summaries.filter((s) => s.messageCount > 0).sort((a, b) => b.updatedAt - a.updatedAt);
    if (params.limit !== null && params.limit >= 0) sessions = sessions.slice(0, params.limit);
    line = JSON.stringify({ event: 'sessionList', data: { sessions, scopeWorkDir: null, includeAll: true } }) + '\\n';
    if (kept.size >= 4) kept.delete(kept.keys().next().value);
    kept.set(key, line);
  }
  process.stdout.write(line);
});
`;

requireEngine();
const SIZES = (process.env.BENCH_LIST_SIZES ?? '100,1000,5000,20000').split(',').map(Number);
// The list reads no message, so a few per session keep writing 20,000 sessions quick.
const MESSAGES = Number(process.env.BENCH_LIST_MESSAGES ?? 4);
// A kept list takes about a millisecond and a half, so a few rounds are at the mercy of one slow
// scheduling; some thirty (each visiting every size) keep the median steady from run to run.
const ROUNDS = Number(process.env.BENCH_LIST_ROUNDS ?? 31);
const FIRST_ROUNDS = Number(process.env.BENCH_LIST_FIRST_ROUNDS ?? 7);
const FIRST_SESSIONS = Number(process.env.BENCH_LIST_FIRST_SESSIONS ?? 5000);
const TARGET = 1.2;
// The first list's aim on a machine fast enough for it; below 1.2x the floor it adds nothing.
const FIRST_TARGET_MS = 50;
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-list-'));

const listParams = { includeAll: true, limit: null, mode: null, query: null, workDir: null };

/** A process that speaks the engine's protocol, as far as these lists need it. */
function startFloor(sessionsDir) {
  const child = spawn(process.execPath, ['-e', FLOOR, join(sessionsDir, '.index.jsonl')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiters = [];
  onJsonLines(child.stdout, (ev, now) => waiters.shift()?.({ ...ev, at: now }));
  const next = () => new Promise((r) => waiters.push(r));
  const started = next();
  return {
    started,
    list: async (count, params = listParams) => {
      const t0 = performance.now();
      const answered = next();
      child.stdin.write(`${JSON.stringify({ method: 'listSessions', params })}\n`);
      const ev = await answered;
      if (ev.data.sessions.length !== count) throw new Error(`the floor listed ${ev.data.sessions.length} sessions`);
      return ev.at - t0;
    },
    close: () => child.stdin.end(),
  };
}

/** The engine's list round trip. */
async function engineList(engine, count, params = listParams) {
  const t0 = performance.now();
  engine.send('listSessions', params);
  const ev = await engine.next('sessionList');
  // With no count expected, the answer is how many were listed.
  if (count === null) return ev.data.sessions.length;
  if (ev.data.sessions.length !== count) throw new Error(`listed ${ev.data.sessions.length} sessions`);
  return ev.at - t0;
}

try {
  const { SessionStore } = await bundleStore();
  const firstHome = join(home, 'first');
  const firstAppHome = join(firstHome, '.halvon');
  await writeSessions(SessionStore, firstAppHome, Array.from({ length: FIRST_SESSIONS }, (_, i) => `session_${i}`), 4);

  // Spawn to answer of each first list, by contender (the same rounds as the lists themselves).
  const fromSpawn = { engine: [], floor: [] };
  const firstOfEngine = async () => {
    const spawnedAt = performance.now();
    const early = startEngine({ HOME: firstHome, HALVON_APP_HOME: firstAppHome });
    await early.next('sidecarStarted');
    const sentAt = performance.now();
    const ms = await engineList(early, FIRST_SESSIONS);
    fromSpawn.engine.push(sentAt + ms - spawnedAt);
    await early.close();
    return ms;
  };
  const firstOfFloor = async () => {
    const spawnedAt = performance.now();
    const floor = startFloor(join(firstAppHome, 'engine', 'sessions'));
    await floor.started;
    const sentAt = performance.now();
    const ms = await floor.list(FIRST_SESSIONS);
    fromSpawn.floor.push(sentAt + ms - spawnedAt);
    floor.close();
    return ms;
  };
  const firsts = await interleaved(
    [
      ['engine', firstOfEngine],
      ['floor', firstOfFloor],
    ],
    { rounds: FIRST_ROUNDS },
  );
  const firstAtOnce = median(firsts.engine);
  const firstFloor = median(firsts.floor);

  // One engine and one floor per size, all running, so every round visits every size.
  const bySize = [];
  for (const n of SIZES) {
    const sizeHome = join(home, `s${n}`);
    const appHome = join(sizeHome, '.halvon');
    await writeSessions(SessionStore, appHome, Array.from({ length: n }, (_, i) => `session_${i}`), MESSAGES);
    const dir = join(appHome, 'engine', 'sessions');
    const engine = startEngine({ HOME: sizeHome, HALVON_APP_HOME: appHome });
    await engine.next('sidecarStarted');
    await new Promise((r) => setTimeout(r, 500));
    // The first list after start-up is answered from the index alone; one that lacks sessions
    // is reported (its files are checked right after it), and the later lists wait for the check.
    const t0 = performance.now();
    engine.send('listSessions', listParams);
    const firstEv = await engine.next('sessionList');
    const first = firstEv.at - t0;
    if (firstEv.data.sessions.length !== n) console.log(`first list after start-up at ${n} sessions listed ${firstEv.data.sessions.length}`);
    for (let tries = 0; (await engineList(engine, null)) !== n && tries < 100; tries++) await new Promise((r) => setTimeout(r, 100));
    // The floor reads the index as the engine has written it after that check.
    const indexed = () => readFileSync(join(dir, '.index.jsonl'), 'utf8').split('\n').filter(Boolean).length - 1;
    for (let tries = 0; indexed() !== n && tries < 100; tries++) await new Promise((r) => setTimeout(r, 100));
    const floor = startFloor(dir);
    await floor.started;
    await floor.list(n);
    bySize.push({ n, dir, engine, floor, first });
  }
  // A limit no round asked for before, still above the count: the answer is the whole list, made anew.
  const unkept = (n, r) => ({ ...listParams, limit: n + 1 + (r + 1000) });
  const contenders = bySize.flatMap(({ n, engine, floor }) => [
    [`kept ${n}`, () => engineList(engine, n)],
    [`kept floor ${n}`, () => floor.list(n)],
    [`made ${n}`, (r) => engineList(engine, n, unkept(n, r))],
    [`made floor ${n}`, (r) => floor.list(n, unkept(n, r))],
  ]);
  const later = await interleaved(contenders, { rounds: ROUNDS, warmup: 1 });

  const reference = bySize.find((b) => b.n === 1000) ?? bySize[0];
  const pings = [];
  const reads = [];
  const readEvery = () => {
    const t0 = performance.now();
    let count = 0;
    for (const name of readdirSync(reference.dir)) {
      if (name.startsWith('.')) continue;
      const lines = readFileSync(join(reference.dir, name), 'utf8').split('\n');
      for (const l of lines) if (l) JSON.parse(l);
      count++;
    }
    if (count !== reference.n) throw new Error(`read ${count} sessions`);
    return performance.now() - t0;
  };
  for (let r = 0; r < ROUNDS; r++) {
    const t0 = performance.now();
    reference.engine.send('ping', { requestId: `p${r}` });
    pings.push((await reference.engine.next('pong')).at - t0);
    reads.push(readEvery());
  }
  for (const b of bySize) {
    b.floor.close();
    await b.engine.close();
  }

  const perSize = Object.fromEntries(
    bySize.map(({ n, first }) => {
      const m = (name) => round3(median(later[`${name} ${n}`]));
      return [n, { keptMs: m('kept'), keptFloorMs: m('kept floor'), madeMs: m('made'), madeFloorMs: m('made floor'), firstAfterStartupMs: round3(first) }];
    }),
  );
  const result = {
    sessions: SIZES,
    messagesEach: MESSAGES,
    later: perSize,
    firstAtOnce: { sessions: FIRST_SESSIONS, ms: round3(firstAtOnce), floorMs: round3(firstFloor), fromSpawnMs: round3(median(fromSpawn.engine)), floorFromSpawnMs: round3(median(fromSpawn.floor)) },
    pingMs: round3(median(pings)),
    readEverySessionMs: { sessions: reference.n, ms: round3(median(reads)) },
    rounds: ROUNDS,
    target: { ratioToFloor: TARGET, firstAtOnceMs: FIRST_TARGET_MS, firstAtOnceFloorMs: round3(firstFloor) },
  };
  console.log(JSON.stringify(result));
  let met = true;
  const report = (name, ours, anchor, extra = true) => {
    const ok = ours <= TARGET * anchor && extra;
    met &&= ok;
    return ok;
  };
  for (const { n } of bySize) {
    const p = perSize[n];
    const sessions = n.toLocaleString('en-US');
    figure({ figure: `later list, ${sessions} sessions, kept (anchor: in-memory index process, kept answer) (ms)`, ours: p.keptMs, anchor: p.keptFloorMs, target: `<= ${TARGET}x`, met: report('kept', p.keptMs, p.keptFloorMs), samples: [later[`kept ${n}`], later[`kept floor ${n}`]] });
    figure({ figure: `later list, ${sessions} sessions, made anew (anchor: in-memory index process building it) (ms)`, ours: p.madeMs, anchor: p.madeFloorMs, target: `<= ${TARGET}x`, met: report('made', p.madeMs, p.madeFloorMs), samples: [later[`made ${n}`], later[`made floor ${n}`]] });
  }
  figure({
    figure: `first list at once after start, ${FIRST_SESSIONS.toLocaleString('en-US')} sessions (anchor: process reading the index) (ms)`,
    ours: firstAtOnce,
    anchor: firstFloor,
    target: firstFloor * TARGET <= FIRST_TARGET_MS
      ? `<= ${TARGET}x its floor (so <= ${FIRST_TARGET_MS} ms)`
      : `<= ${TARGET}x its floor (${FIRST_TARGET_MS} ms lies below this machine's floor of ${Math.round(firstFloor)} ms)`,
    met: report('first', firstAtOnce, firstFloor),
    samples: firsts,
  });
  // The same answers timed from each process's spawn: node's start and the engine's own start-up
  // are in it, which the figure above leaves out. Reported, with no target of its own.
  figure({
    figure: `first list at once, spawn to answer, ${FIRST_SESSIONS.toLocaleString('en-US')} sessions (anchor: process reading the index, spawned the same way) (ms)`,
    ours: median(fromSpawn.engine),
    anchor: median(fromSpawn.floor),
    target: 'reported',
  });
  process.exitCode = met ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}
