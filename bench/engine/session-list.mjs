#!/usr/bin/env node
// The session list through the engine's protocol: the round trip from "listSessions" to its
// "sessionList" event.
// - The first list at once after start, with 5,000 sessions (of 4 messages: the list reads
//   none of them) (sent as soon as the engine announces itself): the
//   engine answers it from its index file alone. Anchor, in interleaved rounds with the order
//   flipped: a small process started the same way that reads the same index file when asked
//   and answers the same request with the same line (whole process against whole process).
// - The first list once start-up has settled (500 ms, as when the window opens), reported.
// - Later lists on the running engine, with 1,000 sessions of 200 messages, in interleaved rounds with the order flipped, against
//   the in-memory floor: the same small process with the summaries already in memory. Beside
//   them, for reference: "ping" through the same engine (the protocol's own floor) and what a
//   list costs that reads every session file (read and parse each, in this process).
// Targets: later lists within 1.1x the in-memory floor, the first list at once at most 50 ms
// (medians). Prints one JSON line and the figures; exits non-zero when a target is missed.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleStore, FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, writeSessions } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

// The floor: the summaries from the engine's own index file (one line per session after the
// format line: [file, size, mtimeMs, summary]), read on the first request and kept in memory,
// answered as the engine answers (newest first, the same event line).
const FLOOR = `${FLOOR_REQUESTS}
const { readFileSync } = require('node:fs');
let summaries = null;
process.stdout.write(JSON.stringify({ event: 'sidecarStarted', data: {} }) + '\\n');
onRequests(() => {
  summaries ??= readFileSync(process.argv[1], 'utf8').split('\\n').slice(1).filter(Boolean).map((l) => JSON.parse(l)[3]);
  const sessions = summaries.filter((s) => s.messageCount > 0).sort((a, b) => b.updatedAt - a.updatedAt);
  process.stdout.write(JSON.stringify({ event: 'sessionList', data: { sessions, scopeWorkDir: null, includeAll: true } }) + '\\n');
});
`;

requireEngine();
const SESSIONS = Number(process.env.BENCH_LIST_SESSIONS ?? 1000);
const MESSAGES = Number(process.env.BENCH_LIST_MESSAGES ?? 200);
// A list takes about a millisecond and a half, so a few rounds are at the mercy of one slow
// scheduling; a hundred keep the median steady from run to run.
const ROUNDS = Number(process.env.BENCH_LIST_ROUNDS ?? 101);
const FIRST_ROUNDS = Number(process.env.BENCH_LIST_FIRST_ROUNDS ?? 7);
const FIRST_SESSIONS = Number(process.env.BENCH_LIST_FIRST_SESSIONS ?? 5000);
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-list-'));
const appHome = join(home, '.halvon');

try {
  const { SessionStore } = await bundleStore();
  const firstHome = join(home, 'first');
  const firstAppHome = join(firstHome, '.halvon');
  await writeSessions(SessionStore, firstAppHome, Array.from({ length: FIRST_SESSIONS }, (_, i) => `session_${i}`), 4);
  await writeSessions(SessionStore, appHome, Array.from({ length: SESSIONS }, (_, i) => `session_${i}`), MESSAGES);
  const dir = join(appHome, 'engine', 'sessions');

  const listParams = { includeAll: true, limit: null, mode: null, query: null, workDir: null };
  /** A process that speaks the engine's protocol, as far as these lists need it. */
  const startFloor = (sessionsDir = dir, count = SESSIONS) => {
    const child = spawn(process.execPath, ['-e', FLOOR, join(sessionsDir, '.index.jsonl')], { stdio: ['pipe', 'pipe', 'inherit'] });
    const waiters = [];
    onJsonLines(child.stdout, (ev, now) => waiters.shift()?.({ ...ev, at: now }));
    const next = () => new Promise((r) => waiters.push(r));
    const started = next();
    return {
      started,
      list: async () => {
        const t0 = performance.now();
        const answered = next();
        child.stdin.write(`${JSON.stringify({ method: 'listSessions', params: listParams })}\n`);
        const ev = await answered;
        if (ev.data.sessions.length !== count) throw new Error(`the floor listed ${ev.data.sessions.length} sessions`);
        return ev.at - t0;
      },
      close: () => child.stdin.end(),
    };
  };
  const firstOfEngine = async () => {
    const early = startEngine({ HOME: firstHome, HALVON_APP_HOME: firstAppHome });
    await early.next('sidecarStarted');
    const t0 = performance.now();
    early.send('listSessions', listParams);
    const ev = await early.next('sessionList');
    if (ev.data.sessions.length !== FIRST_SESSIONS) throw new Error(`listed ${ev.data.sessions.length} sessions`);
    await early.close();
    return ev.at - t0;
  };
  const firstOfFloor = async () => {
    const floor = startFloor(join(firstAppHome, 'engine', 'sessions'), FIRST_SESSIONS);
    await floor.started;
    const ms = await floor.list();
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

  const engine = startEngine({ HOME: home, HALVON_APP_HOME: appHome });
  await engine.next('sidecarStarted');
  await new Promise((r) => setTimeout(r, 500));

  const list = async () => {
    const t0 = performance.now();
    engine.send('listSessions', listParams);
    const ev = await engine.next('sessionList');
    if (ev.data.sessions.length !== SESSIONS) throw new Error(`listed ${ev.data.sessions.length} sessions`);
    return ev.at - t0;
  };
  const ping = async (i) => {
    const t0 = performance.now();
    engine.send('ping', { requestId: `p${i}` });
    const ev = await engine.next('pong');
    return ev.at - t0;
  };
  const readEvery = () => {
    const t0 = performance.now();
    let count = 0;
    for (const name of readdirSync(dir)) {
      if (name.startsWith('.')) continue;
      const lines = readFileSync(join(dir, name), 'utf8').split('\n');
      for (const l of lines) if (l) JSON.parse(l);
      count++;
    }
    if (count !== SESSIONS) throw new Error(`read ${count} sessions`);
    return performance.now() - t0;
  };

  const first = await list();
  const floor = startFloor();
  await floor.started;
  await floor.list();
  const later = await interleaved(
    [
      ['list', list],
      ['floor', floor.list],
    ],
    { rounds: ROUNDS },
  );
  const lists = later.list;
  const floors = later.floor;
  const pings = [];
  const reads = [];
  for (let r = 0; r < ROUNDS; r++) {
    pings.push(await ping(r));
    reads.push(readEvery());
  }
  floor.close();
  await engine.close();
  const result = {
    sessions: SESSIONS,
    messagesEach: MESSAGES,
    listMs: { median: round3(median(lists)), firstAfterStartup: round3(first) },
    firstAtOnce: { sessions: FIRST_SESSIONS, ms: round3(firstAtOnce), floorMs: round3(firstFloor) },
    inMemoryFloorMs: round3(median(floors)),
    ratioToFloor: round3(median(lists) / median(floors)),
    pingMs: round3(median(pings)),
    readEverySessionMs: round3(median(reads)),
    rounds: ROUNDS,
    target: { ratioToFloor: 1.1, firstAtOnceMs: 50 },
  };
  console.log(JSON.stringify(result));
  figure({ figure: `list of ${SESSIONS} sessions (anchor: in-memory index process) (ms)`, ours: result.listMs.median, anchor: result.inMemoryFloorMs, target: '<= 1.1x', met: result.ratioToFloor <= 1.1 });
  figure({ figure: `first list at once after start, ${FIRST_SESSIONS} sessions (anchor: process reading the index) (ms)`, ours: firstAtOnce, anchor: firstFloor, target: '<= 50 ms', met: firstAtOnce <= 50 });
  process.exitCode = result.ratioToFloor <= 1.1 && firstAtOnce <= 50 ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}
