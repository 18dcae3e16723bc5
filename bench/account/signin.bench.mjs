// From the click on "log in" to the sign-in gate gone, through the development cloud, a fake
// default browser and a keyring on the run's session bus: the real program in its window.
// Reports the median of 10 sign-ins (BENCH_ROUNDS changes the count), each after a sign-out.
// The native share of a sign-in is measured by build/bench/account/bench_signin_callback.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startDevCloud } from '../../devcloud/server.mjs';
import { startScratchKeyring } from '../../tests/e2e/support/keyring.mjs';
import { sourceDir } from '../../tests/support/driver.mjs';
import { startDesktop, waitFor } from '../../tests/e2e/support/webdriver.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const scratch = mkdtempSync(join(tmpdir(), 'halvon-bench-signin-'));
const home = join(scratch, 'home');
mkdirSync(home);
// A keyring of the run's own on the session bus bench.sh gives us.
startScratchKeyring(scratch);
const cloud = await startDevCloud({ dataDir: join(scratch, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
const desktop = await startDesktop();
const session = await desktop.newSession({
  home,
  signInGate: 'on',
  env: { PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`, HALVON_FAKE_BROWSER_LOG: join(scratch, 'browser.log') },
});
// What a person would click: the element once nothing covers its middle. A new user meets the
// first-run wizard after the first sign-in, over the whole frame, and a person skips it first; a
// menu still sliding in is waited for. The screen's size changes what covers what, not this.
const UNCOVERED = `const el = document.querySelector(arguments[0]);
if (!el) return false;
const r = el.getBoundingClientRect();
if (r.width === 0 || r.height === 0) return false;
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === el || el.contains(hit));`;
async function clickWhatUserSees(selector) {
  let skipped = 0;
  await waitFor(
    async () => {
      if (await session.execute(UNCOVERED, [selector])) return true;
      const wizard = '[data-testid="onboarding-skip"]';
      if (Date.now() - skipped > 2000 && (await session.execute(UNCOVERED, [wizard]))) {
        skipped = Date.now();
        await session.click(await session.findCss(wizard));
      }
      return false;
    },
    { timeoutMs: 30000, intervalMs: 20, what: `${selector} to be uncovered` },
  );
  await session.click(await session.findCss(selector));
}
const phase = () => session.execute('return document.querySelector(\'[data-testid="signin-gate"]\')?.dataset.phase ?? "gone";');
try {
  await session.waitForShell();
  await session.execute('localStorage.clear(); localStorage.setItem("halvon_auth_env_config_url", arguments[0]);', [
    cloud.urls.identity + '/api/environments',
  ]);
  await session.navigate('halvon://app/index.html');
  await session.waitForShell();
  await waitFor(() => session.execute('return document.querySelectorAll("#auth-environment option").length > 0;'), { what: 'environments' });
  const times = [];
  for (let i = 0; i < ROUNDS; i++) {
    await waitFor(async () => (await phase()) === 'unauthenticated', { what: 'the sign-in view' });
    await waitFor(() => session.execute(UNCOVERED, ['[data-testid="signin-login"]']), { what: 'the log-in button' });
    const button = await session.findCss('[data-testid="signin-login"]');
    const start = performance.now();
    await session.click(button);
    await waitFor(async () => (await phase()) === 'gone', { timeoutMs: 30000, intervalMs: 5, what: 'the gate to go' });
    times.push(performance.now() - start);
    await clickWhatUserSees('[data-testid="account-row"]');
    await clickWhatUserSees('[data-testid="account-logout"]');
  }
  console.log(`click on "log in" -> gate gone, through the development cloud: median ${median(times).toFixed(0)} ms over ${ROUNDS} (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)})`);
} finally {
  await session.delete({ keepHome: true });
  await desktop.stop();
  await cloud.close();
  rmSync(scratch, { recursive: true, force: true });
}
