// Window shell benchmarks, side by side with a bare GTK + WebKitGTK window:
//  - ping round trip from the page (median), against the bare window's reply handler: both windows
//    are open at once and take turns, batch by batch, so that both meet the same machine; the
//    ratio is the median of the per-turn ratios;
//  - 5,000 events pushed from a native worker thread until the page has them all;
//  - exec to first contentful paint of the same front end (the clock starts when the program is
//    exec'd, not at the WebDriver's session request);
//  - idle memory of the whole process tree (the program, its web and network processes and a
//    node child) a few seconds after the first paint, each side measured on its own: the shell's
//    node is its engine, the bare window's an idle node started as the engine is (a child with
//    its standard input on a pipe), since a node process alone weighs some 40 MB RSS.
// Every figure comes from interleaved rounds whose order flips every round, as medians; a round
// taken under load is taken again (bench/lib/rounds.mjs), and a figure whose rounds stayed under
// load or spread too far is printed as unsure, not as met.
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';

import { execStamped } from '../lib/exec-stamp.mjs';
import { figure, interleaved, median, round3 } from '../lib/rounds.mjs';
import { startScratchKeyring } from '../../tests/e2e/support/keyring.mjs';
import { halvonBinary, startDesktop, buildDir, tempHome } from '../../tests/e2e/support/webdriver.mjs';

const bare = join(buildDir, 'bench', 'shell', 'halvon_bare_window');
const eventHost = join(buildDir, 'bench', 'shell', 'halvon_shell_event_host');
// Rounds (fresh processes each) and ping turns per round: enough that the ping ratio repeats
// within 0.1 from one run to the next.
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const PING_TURNS = Number(process.env.BENCH_PING_TURNS ?? 40);

// How long a freshly started window is left alone before its memory is read: long enough for the
// shell's engine to have started and the page to have settled after its first paint.
const IDLE_SETTLE_MS = Number(process.env.BENCH_IDLE_SETTLE_MS ?? 4000);
// While working on one figure: BENCH_ONLY=memory measures only the paint and the idle memory (no
// ping turns, no event flood), and BENCH_SMAPS_DIR=<dir> keeps each measured process's
// /proc/<pid>/smaps there (<side>-<round>-<name>-<pid>.smaps) for a look by mapping.
const MEMORY_ONLY = process.env.BENCH_ONLY === 'memory';
const SMAPS_DIR = process.env.BENCH_SMAPS_DIR;
// BENCH_ONLY=paint measures exec to first paint alone (no idle memory, ping or events): a shorter
// run while working on start-up.
const PAINT_ONLY = process.env.BENCH_ONLY === 'paint';
// BENCH_SHELL_ENV (a JSON object) adds variables to the shell's environment, to compare a test
// build's switches in one run of the same build.
const SHELL_ENV = JSON.parse(process.env.BENCH_SHELL_ENV ?? '{}');


// Sequential calls timed in batches: performance.now() is coarse in WebKit, a batch is not.
const PING_LOOP = `
  const call = a[0] === 'shell'
    ? () => window.halvonShell.invoke('ping')
    : () => window.webkit.messageHandlers.halvon.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'ping', args: {} })).then(JSON.parse);
  for (let i = 0; i < 20; i++) await call();
  const perCall = [];
  for (let b = 0; b < 3; b++) {
    const t = performance.now();
    for (let i = 0; i < 200; i++) if (await call() !== 'pong') throw new Error('bad answer');
    perCall.push((performance.now() - t) / 200);
  }
  perCall.sort((x, y) => x - y);
  return perCall[Math.floor(perCall.length / 2)];
`;

const FIRST_PAINT = `
  for (let i = 0; i < 200; i++) {
    const fcp = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
    if (fcp) return performance.timeOrigin + fcp.startTime;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('no paint entry');
`;

const EVENTS = `
  const n = a[0];
  let seen = 0;
  const done = new Promise((resolve) => {
    window.halvonShell.listen('bench:event', () => { if (++seen === n) resolve(performance.now()); });
  });
  const t0 = performance.now();
  await window.halvonShell.invoke('get_recent_runtime_logs', { limit: n });
  return (await done) - t0;
`;

// The processes below `root` (its children, their children, ...), not `root` itself.
function descendants(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, ppid] of parent) if (ppid === pid) { found.push(child); walk(child); }
  };
  walk(root);
  return found;
}

// Resident and proportional set size (MB) of every process a session's driver started, in all and
// by process name (processes of one name summed).
function treeMemory(session, keepAs) {
  let rss = 0;
  let pss = 0;
  const names = [];
  const byProcess = {};
  for (const pid of descendants(session.driver.pid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const one = { rss: Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0), pss: Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0) };
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (keepAs) writeFileSync(join(SMAPS_DIR, `${keepAs}-${name}-${pid}.smaps`), readFileSync(`/proc/${pid}/smaps`, 'utf8'));
      rss += one.rss;
      pss += one.pss;
      names.push(name);
      const sum = (byProcess[name] ??= { pssMb: 0, rssMb: 0 });
      sum.pssMb += one.pss / 1024;
      sum.rssMb += one.rss / 1024;
    } catch { /* ended meanwhile, or a kernel thread */ }
  }
  return { rssMb: rss / 1024, pssMb: pss / 1024, processes: names.sort().join(','), byProcess };
}

// The median by process name over the rounds, a name missing from a round counting 0 there (a
// compiler run at start that had ended), largest first.
function memoryByProcess(rounds) {
  const names = new Set(rounds.flatMap((m) => Object.keys(m.byProcess)));
  const rows = [...names].map((name) => {
    const of = (key) => median(rounds.map((m) => m.byProcess[name]?.[key] ?? 0));
    return { name, pss: of('pssMb'), rss: of('rssMb') };
  });
  return rows.sort((a, b) => b.pss - a.pss);
}

async function measure(desktop, binary, fn, args = [], env = {}) {
  const session = await desktop.newSession({ binary, args, env });
  try {
    await waitReady(session);
    return await fn(session);
  } finally {
    await session.delete();
  }
}

async function openReady(binary) {
  const session = await desktop.newSession({ binary });
  await waitReady(session);
  return session;
}

async function waitReady(session) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (await session.execute('return document.readyState === "complete";')) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('page did not load');
}

async function run(session, body, args) {
  const r = await session.executeAsync(body, args);
  if (r.error) throw new Error(r.error);
  return r.ok;
}

// An unlocked keyring, as on a user's desktop: without one, the program's first keyring call
// starts the keyring's password prompt, work no user's start-up does.
if (SMAPS_DIR) mkdirSync(SMAPS_DIR, { recursive: true });
const keyringDir = tempHome('halvon-bench-keyring-');
startScratchKeyring(keyringDir);
const desktop = await startDesktop({ screen: '1600x1000x24' });
const stamped = { shell: execStamped(halvonBinary), bare: execStamped(bare) };
// Each round's measures, by round: a round taken again under load replaces its own.
const byRound = [];
const loadBefore = loadavg();
try {
  await interleaved([['round', async (round) => {
    const r = { paint: {}, memory: {}, ping: { shell: [], bare: [], ratio: [] } };
    // The two sides take turns going first, so that neither always meets a machine still busy
    // with the other's exit.
    const order = [['shell', stamped.shell, [], SHELL_ENV], ['bare', stamped.bare, ['--idle-node'], {}]];
    if (round % 2 === 1) order.reverse();
    for (const [name, start, args, env] of order) {
      await measure(desktop, start.binary, async (session) => {
        r.paint[name] = (await run(session, FIRST_PAINT)) - start.execAt();
        if (PAINT_ONLY) return;
        await new Promise((resolve) => setTimeout(resolve, IDLE_SETTLE_MS));
        const memory = treeMemory(session, SMAPS_DIR && `${name}-${round}`);
        // Without its node (the shell's engine not placed beside the program, or not started yet)
        // a tree is some 40 MB lighter, and the figure says nothing about the program as it runs.
        if (!memory.processes.split(',').includes('node'))
          throw new Error(`the ${name} window's node was not running when its memory was read (processes: ${memory.processes}); build with "make native" so that the engine sits beside the program`);
        r.memory[name] = memory;
      }, args, env);
    }
    if (PAINT_ONLY || MEMORY_ONLY) {
      byRound[round] = r;
      return;
    }
    const [shell, bareSession] = await Promise.all([openReady(halvonBinary), openReady(bare)]);
    try {
      // Both settle after start-up (the shell starts its engine) before the calls.
      await new Promise((resolve) => setTimeout(resolve, 500));
      for (let turn = 0; turn < PING_TURNS; turn++) {
        const pair = {};
        for (const [name, session] of turn % 2 ? [['bare', bareSession], ['shell', shell]] : [['shell', shell], ['bare', bareSession]])
          pair[name] = await run(session, PING_LOOP, [name]);
        r.ping.shell.push(pair.shell);
        r.ping.bare.push(pair.bare);
        r.ping.ratio.push(pair.shell / pair.bare);
      }
    } finally {
      await shell.delete();
      await bareSession.delete();
    }
    await measure(desktop, eventHost, async (session) => {
      await run(session, 'await new Promise((resolve) => setTimeout(resolve, 200));');
      r.shellNoEngine = await run(session, PING_LOOP, ['shell']);
      r.events = await run(session, EVENTS, [5000]);
    });
    byRound[round] = r;
  }]], { rounds: ROUNDS });
} finally {
  await desktop.stop();
  stamped.shell.remove();
  stamped.bare.remove();
  rmSync(keyringDir, { recursive: true, force: true });
}

if (PAINT_ONLY) {
  const paint = { shell: byRound.map((r) => r.paint.shell), bare: byRound.map((r) => r.paint.bare) };
  const ours = median(paint.shell);
  const anchor = median(paint.bare);
  console.log(`exec to first paint (ms): shell ${ours.toFixed(0)}, bare ${anchor.toFixed(0)}, ratio ${(ours / anchor).toFixed(2)}; load ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  figure({ figure: 'exec to first paint (anchor: bare window, same page) (ms)', ours: Math.round(ours), anchor: Math.round(anchor), target: '<= 1.15x', met: ours <= 1.15 * anchor, samples: paint });
  console.log(JSON.stringify({ rounds: ROUNDS, paint }));
  process.exit(0);
}

const results = {
  ping: { shell: byRound.flatMap((r) => r.ping.shell), bare: byRound.flatMap((r) => r.ping.bare), ratio: byRound.flatMap((r) => r.ping.ratio), shellNoEngine: byRound.map((r) => r.shellNoEngine) },
  paint: { shell: byRound.map((r) => r.paint.shell), bare: byRound.map((r) => r.paint.bare) },
  memory: { shell: byRound.map((r) => r.memory.shell), bare: byRound.map((r) => r.memory.bare) },
  events: byRound.map((r) => r.events),
};
const ping = { shell: median(results.ping.shell), bare: median(results.ping.bare), ratio: median(results.ping.ratio), core: median(results.ping.shellNoEngine) };
const paint = { shell: median(results.paint.shell), bare: median(results.paint.bare) };
const memory = {
  shell: { pss: median(results.memory.shell.map((m) => m.pssMb)), rss: median(results.memory.shell.map((m) => m.rssMb)) },
  bare: { pss: median(results.memory.bare.map((m) => m.pssMb)), rss: median(results.memory.bare.map((m) => m.rssMb)) },
};
const events = median(results.events);
const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
const verdict = (ok) => (ok ? 'ok' : 'OVER TARGET');
console.log(`load average before: ${load(loadBefore)}, after: ${load(loadavg())}`);
if (!MEMORY_ONLY) {
  console.log(`ping round trip (median ms/call): shell ${ping.shell.toFixed(3)}, bare ${ping.bare.toFixed(3)}, ratio ${ping.ratio.toFixed(2)} (median of ${results.ping.ratio.length} turns)` +
    `  [targets <= 0.5 ms, <= 1.1x] ${verdict(ping.shell <= 0.5 && ping.ratio <= 1.1)}`);
  console.log(`ping round trip of the shell without an engine running (median ms/call): ${ping.core.toFixed(3)}, ratio ${(ping.core / ping.bare).toFixed(2)}`);
  console.log(`5000 events to the page (ms): ${events.toFixed(1)}  [target <= 150] ${verdict(events <= 150)}`);
}
console.log(`exec to first paint (ms): shell ${paint.shell.toFixed(0)}, bare ${paint.bare.toFixed(0)}, ratio ${(paint.shell / paint.bare).toFixed(2)}` +
  `  [target <= 1.15x] ${verdict(paint.shell <= 1.15 * paint.bare)}`);
console.log(`idle memory of the whole process tree (median MB): shell PSS ${memory.shell.pss.toFixed(0)} RSS ${memory.shell.rss.toFixed(0)}, ` +
  `bare window with an idle node PSS ${memory.bare.pss.toFixed(0)} RSS ${memory.bare.rss.toFixed(0)}, ratio PSS ${(memory.shell.pss / memory.bare.pss).toFixed(2)} RSS ${(memory.shell.rss / memory.bare.rss).toFixed(2)}` +
  `  [target <= 1.1x] ${verdict(memory.shell.pss <= 1.1 * memory.bare.pss && memory.shell.rss <= 1.1 * memory.bare.rss)}`);
for (const side of ['shell', 'bare']) {
  const rows = memoryByProcess(results.memory[side]).filter((r) => r.pss >= 0.05 || r.rss >= 0.05);
  console.log(`  ${side} by process (median MB): ${rows.map((r) => `${r.name} PSS ${r.pss.toFixed(1)} RSS ${r.rss.toFixed(1)}`).join(', ')}`);
}
// The ping's ratio is the median of the per-turn ratios, not the ratio of the medians.
if (!MEMORY_ONLY)
  figure({ figure: 'page ping round trip (anchor: bare window) (ms/call)', ours: round3(ping.shell), anchor: round3(ping.bare), ratio: round3(ping.ratio), target: '<= 1.1x quiet, <= 1.2x under load', met: ping.ratio <= 1.1, samples: [results.ping.ratio] });
figure({ figure: 'exec to first paint (anchor: bare window, same page) (ms)', ours: Math.round(paint.shell), anchor: Math.round(paint.bare), target: '<= 1.15x', met: paint.shell <= 1.15 * paint.bare, samples: results.paint });
// PSS splits shared pages among whoever maps them (other programs' web processes too); RSS does
// not, so it moves less with what else runs on the machine. Both are reported.
const memorySamples = (key) => [results.memory.shell.map((m) => m[key]), results.memory.bare.map((m) => m[key])];
figure({ figure: 'idle memory, whole process tree, PSS (anchor: bare window and an idle node) (MB)', ours: round3(memory.shell.pss), anchor: round3(memory.bare.pss), target: '<= 1.1x', met: memory.shell.pss <= 1.1 * memory.bare.pss, samples: memorySamples('pssMb') });
figure({ figure: 'idle memory, whole process tree, RSS (anchor: bare window and an idle node) (MB)', ours: round3(memory.shell.rss), anchor: round3(memory.bare.rss), target: '<= 1.1x', met: memory.shell.rss <= 1.1 * memory.bare.rss, samples: memorySamples('rssMb') });
console.log(JSON.stringify({ rounds: ROUNDS, loadBefore, loadAfter: loadavg(), ...results }));
