// Sign-in end to end: the real program in its window, the development cloud, a fake default
// browser and a keyring of the test's own (the test runs under tests/account/with-keyring.sh).
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { sourceDir } from '../support/driver.mjs';
import { startDevCloud } from '../../devcloud/server.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

// A session of the program with the sign-in gate on and the fake browser first on PATH.
function newSignInSession(desktop, home, browserEnv) {
  return desktop.newSession({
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
async function useCloudEnvironments(session, cloud, storage = {}) {
  await session.waitForShell();
  await session.execute(
    'localStorage.clear(); localStorage.setItem("halvon_auth_env_config_url", arguments[0]);' +
      'for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v);',
    [cloud.urls.identity + '/api/environments', storage],
  );
  await session.navigate('halvon://app/index.html');
  await session.waitForShell();
}

async function closeAll({ session, desktop, cloud, home }) {
  await session?.delete();
  await desktop?.stop();
  await cloud?.close();
  rmSync(home, { recursive: true, force: true });
}

describe('signing in', { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;
  let browserLog;

  const gateShown = () => session.execute('return !!document.querySelector(\'[data-testid="signin-gate"]\');');
  const wizardShown = () => session.execute('return !!document.querySelector(\'[data-testid="onboarding-wizard"]\');');
  const gatePhase = () =>
    session.execute('return document.querySelector(\'[data-testid="signin-gate"]\')?.dataset.phase ?? "gone";');

  async function open() {
    session = await newSignInSession(desktop, home, { HALVON_FAKE_BROWSER_EMAIL: 'e2e@example.com' });
    await session.waitForShell();
  }

  before(async () => {
    home = tempHome('halvon-e2e-signin-');
    browserLog = join(home, 'browser.log');
    cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
    desktop = await startDesktop();
    await open();
    await useCloudEnvironments(session, cloud);
  });

  after(() => closeAll({ session, desktop, cloud, home }));

  test('a sign-in in the browser lets the user in', async () => {
    await waitFor(async () => (await gatePhase()) === 'unauthenticated', { what: 'the sign-in view' });
    await waitFor(() => session.execute('return document.querySelectorAll("#auth-environment option").length > 0;'), {
      what: 'the environments of the development cloud',
    });
    await session.click(await session.findCss('[data-testid="signin-login"]'));
    await waitFor(async () => !(await gateShown()), { timeoutMs: 30000, what: 'the gate to go' });
    // A new user meets the first-run wizard next; skipping it leaves the app and it does not return.
    await waitFor(() => wizardShown(), {
      what: 'the first-run wizard',
    });
    // On a loaded machine a press that lands while the wizard is still being put up can be lost:
    // press again, as a person would, until it goes.
    let pressed = 0;
    await waitFor(
      async () => {
        if (!(await wizardShown())) return true;
        if (Date.now() - pressed > 2000) {
          pressed = Date.now();
          await session.click(await session.findCss('[data-testid="onboarding-skip"]'));
        }
        return false;
      },
      { timeoutMs: 30000, what: 'the wizard to go' },
    );
    const log = readFileSync(browserLog, 'utf8');
    assert.match(log, new RegExp('^open ' + cloud.urls.accountCentre.replace(/[.]/g, '\\.') + '/account/login\\?next=', 'm'));
    assert.match(log, /callback 200 (Sign-in complete|登录成功)/);
  });

  test('a conversation runs on the model endpoint the cloud handed out', async () => {
    await session.click(await session.findCss('[data-testid="mode-chat"]'));
    await session.sendKeys(await session.findCss('[data-testid="composer-input"]'), 'hello from e2e');
    await session.click(await session.findCss('[data-testid="send-button"]'));
    try {
      await waitFor(() => session.execute('return document.body.innerText.includes("You said: hello from e2e");'), {
        timeoutMs: 30000,
        what: 'the answer of the handed-out model',
      });
    } catch (error) {
      error.message += '\n--- page ---\n' + (await session.execute('return document.body.innerText.slice(-1500);'));
      throw error;
    }
  });

  test('Fast/Expert changes the model that answers', async () => {
    // The model server is the one the membership's key answer named (an address, no secret).
    const base = await session.execute('return localStorage.getItem("halvon_test_managed_api_platform_base_url");');
    assert.ok(base, 'the routes have the base address of the key answer');
    const models = async () => {
      const seen = await (await fetch(base.replace(/\/v1$/, '') + '/__requests')).json();
      assert.ok(Array.isArray(seen), `${base}/__requests: ${JSON.stringify(seen).slice(0, 300)}`);
      return seen.map((r) => r.model);
    };
    assert.equal((await models()).at(-1), 'halvon-fleetwing', 'the first answer came from the fast model');
    const button = () => session.execute('return document.querySelector(\'[data-testid="model-button"]\')?.textContent.trim();');
    const before = await button();
    await session.click(await session.findCss('[data-testid="model-button"]'));
    await waitFor(async () => (await button()) !== before, { what: 'the other model on the button' });
    await session.sendKeys(await session.findCss('[data-testid="composer-input"]'), 'hello expert');
    await session.click(await session.findCss('[data-testid="send-button"]'));
    await waitFor(() => session.execute('return document.body.innerText.includes("You said: hello expert");'), {
      timeoutMs: 30000,
      what: 'the answer of the other model',
    });
    assert.equal((await models()).at(-1), 'halvon-brain');
  });

  test('after a restart the user is still signed in', async () => {
    await session.delete({ keepHome: true });
    await open();
    // The frame is up (the gate, when shown, sits above it) before the gate is looked at.
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="account-row"]\');'), { what: 'the frame' });
    await waitFor(async () => (await gatePhase()) === 'gone', { timeoutMs: 30000, what: 'the stored sign-in to be accepted' });
    assert.equal(await session.execute('return !!document.querySelector(\'[data-testid="signin-gate-login"]\');'), false);
  });

  test('signing out brings the gate back and ends the web session', async () => {
    await session.click(await session.findCss('[data-testid="account-row"]'));
    await session.click(await session.findCss('[data-testid="account-logout"]'));
    await waitFor(async () => (await gatePhase()) === 'unauthenticated', { what: 'the gate after signing out' });
    await waitFor(() => existsSync(browserLog) && /activate 200/.test(readFileSync(browserLog, 'utf8')), {
      what: 'the sign-out page to return to the app',
    });
  });
});

describe('signing in when no browser will run', { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;

  const text = (css) =>
    session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [css]);

  before(async () => {
    home = tempHome('halvon-e2e-nobrowser-');
    cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
    desktop = await startDesktop();
    session = await newSignInSession(desktop, home, { HALVON_FAKE_BROWSER_MODE: 'fail' });
    await useCloudEnvironments(session, cloud, {
      'halvon-ui': JSON.stringify({ activeMode: 'chat', language: 'en' }),
    });
  });

  after(() => closeAll({ session, desktop, cloud, home }));

  test('the gate shows the sign-in link and why the browser failed, and cancel returns to the button', async () => {
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="signin-login"]\');'), {
      what: 'the sign-in view',
    });
    await waitFor(() => session.execute('return document.querySelectorAll("#auth-environment option").length > 0;'), {
      what: 'the environments of the development cloud',
    });
    await session.click(await session.findCss('[data-testid="signin-login"]'));
    await waitFor(async () => (await text('[data-testid="signin-wait-link-error"]')) !== '', {
      timeoutMs: 30000,
      what: 'the opener error on the gate',
    });
    assert.equal(
      await text('[data-testid="signin-wait-link-error"]'),
      'No browser could be started: xdg-open exited with status 4. Open the link by hand.',
    );
    const link = await session.execute('return document.querySelector(\'[data-testid="signin-wait-link-url"]\').value;');
    assert.match(link, new RegExp('^' + cloud.urls.accountCentre.replace(/[.]/g, '\\.') + '/account/login\\?next='));
    assert.equal(readFileSync(join(home, 'browser.log'), 'utf8').trim(), 'open ' + link);

    await session.click(await session.findCss('[data-testid="signin-wait-cancel"]'));
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="signin-login"]\');'), {
      what: 'the sign-in button again',
    });
    // The native wait ended with the cancel: the link's callback no longer answers.
    const callback = new URL(new URL(link).searchParams.get('next'));
    await assert.rejects(fetch(callback.href + '&code=late'));
  });
});
