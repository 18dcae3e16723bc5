// The window's size in the real window: the sign-in screen and the
// first-run wizard each have their own size while they show, and the size the user gave the
// window comes back after them, also after a reload of the page. Sizes are read from the X
// server, as the user sees them, on a bare display and under a window manager (openbox), which
// holds the window to its minimum size and answers resizes on its own time. Runs with a keyring
// of its own (tests/account/with-keyring.sh).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDevCloud } from '../../devcloud/server.mjs';
import {
  closeAll,
  logInThroughGate,
  newSignInSession,
  signOut,
  skipWizard,
  storedSignInAccepted,
  useCloudEnvironments,
} from './support/signin.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

const GATE = { width: 800, height: 600 };
const WIZARD = { width: 900, height: 660 };
// A size of the user's own that differs from every screen's, the app's minimum (960 x 640) and
// the size the window opens with (1280 x 900).
const USERS = { width: 1100, height: 720 };
// The size the window opens with, which is the user's until they give another.
const OPENED = { width: 1280, height: 900 };

for (const windowManager of [false, true])
describe(`the window keeps the user's size across the sign-in screen, the wizard and reloads${windowManager ? ' under a window manager' : ''}`, { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;
  let windowId;

  const geometry = () => {
    const out = desktop.x('xwininfo', ['-id', windowId]);
    return { width: Number(/Width: (\d+)/.exec(out)[1]), height: Number(/Height: (\d+)/.exec(out)[1]) };
  };
  const sizeBecomes = (want, what) =>
    waitFor(() => {
      const now = geometry();
      return now.width === want.width && now.height === want.height;
    }, { timeoutMs: 20000, what: `${what}: ${want.width} x ${want.height} (last ${JSON.stringify(geometry())})` });
  const reload = async (storage = {}) => {
    await session.reload(
      'for (const [k, v] of Object.entries(arguments[0])) v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v)',
      [storage],
    );
  };

  before(async () => {
    home = tempHome('halvon-e2e-winsize-');
    cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
    desktop = await startDesktop({ screen: '1600x1200x24', windowManager });
    session = await newSignInSession(desktop, home, { HALVON_FAKE_BROWSER_EMAIL: 'size@example.com' });
    await useCloudEnvironments(session, cloud, { 'halvon-ui': JSON.stringify({ activeMode: 'chat', language: 'en' }) });
    windowId = desktop.x('xdotool', ['search', '--onlyvisible', '--name', '^Halvon$']).trim().split('\n')[0];
  });

  after(() => closeAll({ session, desktop, cloud, home }));

  test('a new user meets the sign-in screen and the wizard at their own sizes', async () => {
    await sizeBecomes(GATE, 'the sign-in screen');
    await logInThroughGate(session);
    await sizeBecomes(WIZARD, 'the wizard');
    await skipWizard(session);
    // The whole way back: a window manager first raises the window to the app's minimum, and the
    // page's own resize follows; a resize by the user made in between would be replaced by it.
    await sizeBecomes(OPENED, 'the size the window opened with, after the wizard');
  });

  test('the size the user gives the window comes back after a reload and after the wizard', async () => {
    desktop.x('xdotool', ['windowsize', '--sync', windowId, String(USERS.width), String(USERS.height)]);
    await sizeBecomes(USERS, "the user's size");
    // The stored sign-in is checked under the gate at each start; the wizard comes again when the
    // page no longer knows it was passed.
    await reload({ halvon_onboarded: null });
    await sizeBecomes(WIZARD, 'the wizard after the reload');
    await skipWizard(session);
    await sizeBecomes(USERS, "the user's size after the wizard");
    await reload();
    await storedSignInAccepted(session);
    await sizeBecomes(USERS, "the user's size after a reload");
  });

  test('signing out shows the sign-in screen at its size, also after a reload under it, and signing in again restores the size', async () => {
    await signOut(session);
    await sizeBecomes(GATE, 'the sign-in screen');
    await reload();
    await sizeBecomes(GATE, 'the sign-in screen after a reload');
    await logInThroughGate(session);
    await sizeBecomes(USERS, "the user's size after signing in again");
    assert.deepEqual(geometry(), USERS);
  });
});
