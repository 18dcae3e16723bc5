#!/usr/bin/env node
// The session list with 1,000 sessions of 200 messages, through the engine's protocol: the
// round trip from "listSessions" to its "sessionList" event. The engine reads the index (and
// checks each file's size and time) in the background at start-up; the first list is timed
// both at once after start (it does that work itself) and once start-up has settled (500 ms,
// as when the window opens), then later lists on the running engine. Side by
// side, in interleaved rounds with the order flipped: "ping" through the same engine (the
// protocol's own floor); the in-memory floor, a small process that holds the same summaries in
// memory and answers the same request with the same line over the same kind of pipe (whole
// process against whole process); and what a list costs that reads every session file (read and
// parse each, in this process).
// Target: a list of 1,000 sessions answers in at most 10 ms (median). Prints one JSON line;
// exits non-zero when the target is missed.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleStore, FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, writeSessions } from './lib/kit.mjs';

// The in-memory floor: the summaries from the engine's own index, kept in memory, answered as the
// engine answers (newest first, the same event line).
const FLOOR = `${FLOOR_REQUESTS}
const { readFileSync } = require('node:fs');
// One line per session after the format line: [file, size, mtimeMs, summary].
const summaries = readFileSync(process.argv[1], 'utf8').split('\\n').slice(1).filter(Boolean).map((l) => JSON.parse(l)[3]);
onRequests(() => {
  const sessions = summaries.filter((s) => s.messageCount > 0).sort((a, b) => b.updatedAt - a.updatedAt);
  process.stdout.write(JSON.stringify({ event: 'sessionList', data: { sessions, scopeWorkDir: null, includeAll: true } }) + '\\n');
});
`;

requireEngine();
const SESSIONS = Number(process.env.BENCH_LIST_SESSIONS ?? 1000);
const MESSAGES = Number(process.env.BENCH_LIST_MESSAGES ?? 200);
const ROUNDS = Number(process.env.BENCH_LIST_ROUNDS ?? 21);
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-list-'));
const appHome = join(home, '.halvon');

try {
  const { SessionStore } = await bundleStore();
  await writeSessions(SessionStore, appHome, Array.from({ length: SESSIONS }, (_, i) => `session_${i}`), MESSAGES);
  const dir = join(appHome, 'engine', 'sessions');

  const listParams = { includeAll: true, limit: null, mode: null, query: null, workDir: null };
  const early = startEngine({ HOME: home, HALVON_APP_HOME: appHome });
  await early.next('sidecarStarted');
  const e0 = performance.now();
  early.send('listSessions', listParams);
  const firstAtOnce = (await early.next('sessionList')).at - e0;
  await early.close();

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
  const floorChild = spawn(process.execPath, ['-e', FLOOR, join(dir, '.index.jsonl')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const floorWaiters = [];
  onJsonLines(floorChild.stdout, (ev, now) => floorWaiters.shift()?.({ ...ev, at: now }));
  const floorList = async () => {
    const t0 = performance.now();
    const answered = new Promise((r) => floorWaiters.push(r));
    floorChild.stdin.write(`${JSON.stringify({ method: 'listSessions', params: listParams })}\n`);
    const ev = await answered;
    if (ev.data.sessions.length !== SESSIONS) throw new Error(`the floor listed ${ev.data.sessions.length} sessions`);
    return ev.at - t0;
  };
  await floorList();
  const lists = [];
  const floors = [];
  const pings = [];
  const reads = [];
  for (let r = 0; r < ROUNDS; r++) {
    if (r % 2 === 0) {
      lists.push(await list());
      floors.push(await floorList());
    } else {
      floors.push(await floorList());
      lists.push(await list());
    }
    pings.push(await ping(r));
    reads.push(readEvery());
  }
  floorChild.stdin.end();
  await engine.close();
  const result = {
    sessions: SESSIONS,
    messagesEach: MESSAGES,
    listMs: { median: round3(median(lists)), firstAfterStartup: round3(first), firstAtOnceAfterStart: round3(firstAtOnce) },
    inMemoryFloorMs: round3(median(floors)),
    ratioToFloor: round3(median(lists) / median(floors)),
    pingMs: round3(median(pings)),
    readEverySessionMs: round3(median(reads)),
    rounds: ROUNDS,
    target: { listMs: 10 },
  };
  console.log(JSON.stringify(result));
  console.log(
    `FIGURE ${JSON.stringify({ figure: `list of ${SESSIONS} sessions (anchor: in-memory index process) (ms)`, ours: result.listMs.median, anchor: result.inMemoryFloorMs, ratio: result.ratioToFloor, target: '<= 1.1x', met: result.ratioToFloor <= 1.1 })}`,
  );
  console.log(
    `FIGURE ${JSON.stringify({ figure: `first list at once after start, ${SESSIONS} sessions (ms)`, ours: result.listMs.firstAtOnceAfterStart, anchor: null, ratio: null, target: '<= 50 ms', met: result.listMs.firstAtOnceAfterStart <= 50 })}`,
  );
  process.exitCode = result.listMs.median <= 10 && result.listMs.firstAfterStartup <= 10 ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}
