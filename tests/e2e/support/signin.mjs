// The sign-in side of the end-to-end tests: a session of the real program with the sign-in gate
// on and the fake default browser first on PATH, pointed at a development cloud of the test's
// own, and a sign-in through the gate as a user makes it.
import { rmSync } from 'node:fs';
import { join } from 'node:path';

import { sourceDir } from '../../support/driver.mjs';
import { waitFor } from './webdriver.mjs';

// `browserEnv` reaches the fake browser (HALVON_FAKE_BROWSER_*) and the program; `binary` runs
// another build of the program.
export function newSignInSession(desktop, home, browserEnv = {}, binary) {
  return desktop.newSession({
    ...(binary ? { binary } : {}),
    home,
    signInGate: 'on',
    env: {
      PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`,
      HALVON_FAKE_BROWSER_LOG: join(home, 'browser.log'),
      ...browserEnv,
    },
  });
}

// Points the page at this development cloud's environment list, then starts it afresh.
export async function useCloudEnvironments(session, cloud, storage = {}) {
  await session.waitForShell();
  await session.execute(
    'localStorage.clear(); localStorage.setItem("halvon_auth_env_config_url", arguments[0]);' +
      'for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v);',
    [cloud.urls.identity + '/api/environments', storage],
  );
  await session.navigate('halvon://app/index.html');
  await session.waitForShell();
}

export async function closeAll({ session, desktop, cloud, home }) {
  await session?.delete();
  await desktop?.stop();
  await cloud?.close();
  rmSync(home, { recursive: true, force: true });
}

export const gatePhase = (session) =>
  session.execute('return document.querySelector(\'[data-testid="signin-gate"]\')?.dataset.phase ?? "gone";');
export const wizardShown = (session) =>
  session.execute('return !!document.querySelector(\'[data-testid="onboarding-wizard"]\');');

// After a start or a reload, the stored sign-in is accepted: the frame is up first (the gate, when
// shown, sits above it, drawn in the same render), so that a page not yet drawn, which has no
// gate either, is not taken for one whose gate has gone.
export async function storedSignInAccepted(session) {
  await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="account-row"]\');'), {
    timeoutMs: 30000,
    what: 'the frame',
  });
  await waitFor(async () => (await gatePhase(session)) === 'gone', { timeoutMs: 30000, what: 'the stored sign-in to be accepted' });
}

// Presses "Log in" on the gate once the cloud's environments are there; the fake browser signs in.
export async function logInThroughGate(session) {
  await waitFor(async () => (await gatePhase(session)) === 'unauthenticated', { timeoutMs: 30000, what: 'the sign-in view' });
  await waitFor(() => session.execute('return document.querySelectorAll("#auth-environment option").length > 0;'), {
    what: 'the environments of the development cloud',
  });
  await session.clickOn('[data-testid="signin-login"]');
  await waitFor(async () => (await gatePhase(session)) === 'gone', { timeoutMs: 30000, what: 'the gate to go' });
}

// Skips the first-run wizard. On a loaded machine a press that lands while the wizard is still
// being put up can be lost: press again, as a person would, until it goes.
export async function skipWizard(session) {
  await waitFor(() => wizardShown(session), { what: 'the first-run wizard' });
  let pressed = 0;
  await waitFor(
    async () => {
      if (!(await wizardShown(session))) return true;
      if (Date.now() - pressed > 2000) {
        pressed = Date.now();
        await session.click(await session.findCss('[data-testid="onboarding-skip"]'));
      }
      return false;
    },
    { timeoutMs: 30000, what: 'the wizard to go' },
  );
}

// Signs out from the account menu. Under a window manager the press that should open the menu
// can land while the window is still taking the focus: the menu is opened again until it shows.
export async function signOut(session) {
  const logout = () => session.findCss('[data-testid="account-logout"]').catch(() => null);
  let pressed = 0;
  const item = await waitFor(
    async () => {
      const found = await logout();
      if (!found && Date.now() - pressed > 2000) {
        pressed = Date.now();
        await session.click(await session.findCss('[data-testid="account-row"]'));
      }
      return found;
    },
    { what: 'the account menu' },
  );
  await session.click(item);
  await waitFor(async () => (await gatePhase(session)) === 'unauthenticated', { what: 'the gate after signing out' });
}
