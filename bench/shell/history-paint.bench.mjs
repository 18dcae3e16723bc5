// Start-up with history: from the exec of build/halvon to the first frame showing the active
// conversation with its 200 messages, against a bare GTK + WebKitGTK window's first paint of the
// same front end, from its own exec. Median of BENCH_ROUNDS (10) starts each, in interleaved rounds
// with the order flipped every round (bench/lib/rounds.mjs: a round under load is taken again, and
// a figure of rounds that stayed under load or spread too far is printed as unsure); target at
// most 1.15x.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { execStamped } from '../lib/exec-stamp.mjs';
import { figure, interleaved, median } from '../lib/rounds.mjs';
import { startScratchKeyring } from '../../tests/e2e/support/keyring.mjs';
import { halvonBinary, startDesktop, buildDir, tempHome } from '../../tests/e2e/support/webdriver.mjs';

const bare = join(buildDir, 'bench', 'shell', 'halvon_bare_window');
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 10);
// BENCH_SHELL_ENV (a JSON object) adds variables to the shell's environment, to compare a test
// build's switches in one run of the same build.
const SHELL_ENV = JSON.parse(process.env.BENCH_SHELL_ENV ?? '{}');
const MESSAGES = 200;
const SESSION = 'session_bench_history';


// The engine's saved session: 100 questions and 100 answers with some markdown in them.
function writeEngineSession(home) {
  const messages = Array.from({ length: MESSAGES }, (_, i) => i % 2 === 0
    ? { role: 'user', content: `Question ${i / 2}: how do I do step ${i / 2}?`, timestamp: 1700000000000 + i * 1000 }
    : { role: 'assistant', content: `Step ${(i - 1) / 2} works like this:\n\n- first, **check** the input\n- then \`run\` it\n\nThat is all.`, timestamp: 1700000000000 + i * 1000 });
  const now = Date.now();
  // The app home is ".halvon" in a release build and ".halvon-test" in any other.
  for (const appHome of ['.halvon', '.halvon-test']) {
    const dir = join(home, appHome, 'engine', 'sessions');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, SESSION + '.json'), JSON.stringify({ version: 1, id: SESSION, mode: 'chat', title: 'Bench history', workDir: null, createdAt: now, updatedAt: now, planningMode: false, messages, changes: [] }));
  }
}

const WAIT_MARK = `
  const name = a[0];
  for (let i = 0; i < 600; i++) {
    const e = performance.getEntriesByName(name)[0];
    if (e) return performance.timeOrigin + e.startTime;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no ' + name + ' mark');
`;

const FIRST_PAINT = `
  for (let i = 0; i < 400; i++) {
    const fcp = performance.getEntriesByName('first-contentful-paint')[0] ?? performance.getEntriesByName('first-paint')[0];
    if (fcp) return performance.timeOrigin + fcp.startTime;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('no paint entry');
`;

// How many messages the conversation shows once it has settled: the page draws the latest ones
// first and the earlier ones a moment later, so a count taken at the mark may see only the first.
const SHOWN_MESSAGES = `
  const count = () => document.querySelectorAll('[data-testid="user-message"],[data-testid="assistant-message"]').length;
  for (let i = 0; i < 100 && count() < a[0]; i++) await new Promise((r) => setTimeout(r, 50));
  return count();
`;

// The page's list of sessions lives in its own storage: one start writes it, the next ones read it.
const SEED = `
  localStorage.setItem('halvon-ui', JSON.stringify({ activeMode: 'chat', language: 'en' }));
  const key = Object.keys(localStorage).find((k) => k.startsWith('halvon-sessions:')) ?? 'halvon-sessions:dev';
  const now = Date.now();
  localStorage.setItem(key, JSON.stringify({
    sessions: { chat: [{ id: a[0], mode: 'chat', title: 'Bench history', createdAt: now, updatedAt: now, messageCount: a[1], workDir: null, pinned: false }], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: a[0] },
  }));
  return key;
`;

async function run(session, body, args) {
  const r = await session.executeAsync(body, args);
  if (r.error) throw new Error(r.error);
  return r.ok;
}

// Polled gently: every script run through the driver takes the page's main thread for a moment.
async function waitReady(session) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (await session.execute('return document.readyState === "complete";')) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('page did not load');
}

const desktop = await startDesktop({ screen: '1600x1000x24' });
const home = tempHome('halvon-bench-history-');
// An unlocked keyring, as on a user's desktop: without one, the program's first keyring call
// starts the keyring's password prompt, work no user's start-up does.
const keyringDir = tempHome('halvon-bench-keyring-');
startScratchKeyring(keyringDir);
const results = { shell: [], bare: [], shownMessages: null };
let samples = null;
const stamped = { shell: execStamped(halvonBinary), bare: execStamped(bare) };
try {
  writeEngineSession(home);
  const seed = await desktop.newSession({ home });
  await waitReady(seed);
  // After the page's own start-up writes, which would otherwise replace the seeded list.
  await new Promise((r) => setTimeout(r, 2000));
  await run(seed, SEED, [SESSION, MESSAGES]);
  // WebKit writes page storage to disk a moment later; closing at once would lose it.
  await new Promise((r) => setTimeout(r, 3000));
  await seed.delete({ keepHome: true });

  // Interleaved rounds with the order flipped every round, so that neither side always starts on
  // a machine still busy with the other's exit.
  const sides = {
    shell: async () => {
      const shell = await desktop.newSession({ home, binary: stamped.shell.binary, env: SHELL_ENV });
      try {
        await waitReady(shell);
        const ms = (await run(shell, WAIT_MARK, ['halvon:history-painted'])) - stamped.shell.execAt();
        if (results.shownMessages === null) results.shownMessages = await run(shell, SHOWN_MESSAGES, [MESSAGES]);
        return ms;
      } finally {
        await shell.delete({ keepHome: true });
      }
    },
    bare: async () => {
      const window = await desktop.newSession({ binary: stamped.bare.binary });
      try {
        await waitReady(window);
        return (await run(window, FIRST_PAINT)) - stamped.bare.execAt();
      } finally {
        await window.delete();
      }
    },
  };
  samples = await interleaved(Object.entries(sides), { rounds: ROUNDS });
  results.shell = samples.shell;
  results.bare = samples.bare;
} finally {
  await desktop.stop();
  rmSync(home, { recursive: true, force: true });
  stamped.shell.remove();
  stamped.bare.remove();
  rmSync(keyringDir, { recursive: true, force: true });
}

const shell = median(results.shell);
const bareMs = median(results.bare);
const TARGET = 1.15;
const ok = results.shownMessages === MESSAGES && shell <= TARGET * bareMs;
console.log(`exec to first paint with a ${MESSAGES}-message history (median of ${ROUNDS}, ms from exec): ` +
  `halvon ${shell.toFixed(0)}, bare window first paint ${bareMs.toFixed(0)}, ratio ${(shell / bareMs).toFixed(2)}` +
  `  [target <= ${TARGET}x] ${ok ? 'ok' : 'OVER TARGET'}  (messages shown: ${results.shownMessages})`);
figure({ figure: `exec to first paint with a ${MESSAGES}-message history (anchor: bare window first paint) (ms)`, ours: Math.round(shell), anchor: Math.round(bareMs), target: `<= ${TARGET}x`, met: ok, samples });
console.log(JSON.stringify({ rounds: ROUNDS, ...results }));
