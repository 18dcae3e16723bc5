// Opening the settings screen (Ctrl+,) to its first complete render with every opening read
// answered (configuration, log folder, memories, personality, rollups), in the real program,
// signed in through the development cloud. Anchor from the same run, in interleaved rounds with
// the order flipped: the conversation view's own first render after a page load (first
// contentful paint). Each opening follows an untimed one in the same page, so that it is measured
// warm whatever ran before it. Medians of BENCH_ROUNDS (20).
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startDevCloud } from '../../devcloud/server.mjs';
import { startScratchKeyring } from '../../tests/e2e/support/keyring.mjs';
import { sourceDir } from '../../tests/support/driver.mjs';
import { buildDir, startDesktop, waitFor } from '../../tests/e2e/support/webdriver.mjs';
import { figure, interleaved, median } from '../lib/rounds.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 20);
const summary = (xs) => `median ${median(xs).toFixed(1)} ms over ${xs.length} (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

const scratch = mkdtempSync(join(tmpdir(), 'halvon-bench-settings-'));
const home = join(scratch, 'home');
mkdirSync(home);
startScratchKeyring(scratch);
const cloud = await startDevCloud({ dataDir: join(scratch, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
const desktop = await startDesktop();
const engineEnv = existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))
  ? {}
  : { HALVON_ENGINE_SCRIPT: join(sourceDir, 'engine', 'dist', 'halvon-engine.js') };
const session = await desktop.newSession({
  home,
  signInGate: 'on',
  env: { ...engineEnv, PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`, HALVON_FAKE_BROWSER_LOG: join(scratch, 'browser.log') },
});
const phase = () => session.execute('return document.querySelector(\'[data-testid="signin-gate"]\')?.dataset.phase ?? "gone";');

// Runs in the page: presses Ctrl+, and waits for the frame after the screen reports every read answered.
const OPEN = `
  const t0 = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true }));
  await new Promise((resolve) => {
    const check = () => document.querySelector('[data-testid="settings-layout"][data-complete="true"]')
      ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check);
    check();
  });
  const ms = performance.now() - t0;
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
  return ms;`;

try {
  await session.waitForShell();
  await session.execute('localStorage.clear(); localStorage.setItem("halvon_auth_env_config_url", arguments[0]); localStorage.setItem("halvon-ui", JSON.stringify({ activeMode: "chat", language: "en" }));', [
    cloud.urls.identity + '/api/environments',
  ]);
  await session.navigate('halvon://app/index.html');
  await session.waitForShell();
  await waitFor(async () => (await phase()) === 'unauthenticated', { timeoutMs: 30000, what: 'the sign-in view' });
  await session.click(await session.findCss('[data-testid="signin-login"]'));
  await waitFor(async () => (await phase()) === 'gone', { timeoutMs: 30000, what: 'the sign-in' });

  let noPaintTimes = 0;
  const pageLoad = async () => {
    await session.navigate('halvon://app/index.html');
    await session.waitForShell();
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="session-content"]\');'), { what: 'the conversation view' });
    const fcp = await waitFor(
      () => session.execute('return performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? null;'),
      { timeoutMs: 5000, what: 'first contentful paint' },
    ).catch(() => null);
    if (fcp === null) noPaintTimes++;
    return fcp ?? [];
  };
  const open = async () => {
    const r = await session.executeAsync(OPEN);
    if ('error' in r) throw new Error(r.error);
    return r.ok;
  };
  const settingsOpen = async () => {
    await waitFor(async () => (await phase()) === 'gone', { timeoutMs: 30000, what: 'the signed-in window' });
    await open();
    return open();
  };
  const samples = await interleaved(
    [
      ['settings', settingsOpen],
      ['pageLoad', pageLoad],
    ],
    { rounds: ROUNDS, warmup: 1 },
  );
  const times = samples.settings;
  const anchor = samples.pageLoad;
  if (noPaintTimes) console.log(`first contentful paint not reported ${noPaintTimes} times`);
  console.log(`settings screen: Ctrl+, -> first complete render, every read answered: ${summary(times)} (target 150 ms)`);
  if (anchor.length) console.log(`anchor: conversation view first render after a page load (first contentful paint): ${summary(anchor)}`);
  else console.log('anchor: first contentful paint is not reported by this web view');
  figure({ figure: 'settings screen open, every read answered (anchor: first contentful paint of a page load) (ms)', ours: median(times), anchor: anchor.length ? median(anchor) : null, target: '<= 150 ms', met: median(times) <= 150 });
} finally {
  await session.delete({ keepHome: true });
  await desktop.stop();
  await cloud.close();
  rmSync(scratch, { recursive: true, force: true });
}
