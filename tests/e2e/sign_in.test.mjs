// Sign-in end to end: the real program in its window, the development cloud, a fake default
// browser and a keyring of the test's own (the test runs under tests/account/with-keyring.sh).
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDevCloud } from '../../devcloud/server.mjs';
import { closeAll, gatePhase as phaseOf, newSignInSession, signOut, skipWizard, storedSignInAccepted, useCloudEnvironments } from './support/signin.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

describe('signing in', { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;
  let browserLog;

  const gateShown = () => session.execute('return !!document.querySelector(\'[data-testid="signin-gate"]\');');
  const gatePhase = () => phaseOf(session);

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
    await session.clickOn('[data-testid="signin-login"]');
    await waitFor(async () => !(await gateShown()), { timeoutMs: 30000, what: 'the gate to go' });
    // A new user meets the first-run wizard next; skipping it leaves the app and it does not return.
    await skipWizard(session);
    const log = readFileSync(browserLog, 'utf8');
    assert.match(log, new RegExp('^open ' + cloud.urls.accountCentre.replace(/[.]/g, '\\.') + '/account/login\\?next=', 'm'));
    assert.match(log, /callback 200 (Sign-in complete|登录成功)/);
  });

  test('a conversation runs on the model endpoint the cloud handed out', async () => {
    await session.clickOn('[data-testid="mode-chat"]');
    await session.sendKeys(await session.findCss('[data-testid="composer-input"]'), 'hello from e2e');
    await session.clickOn('[data-testid="send-button"]');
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
    await session.clickOn('[data-testid="model-button"]');
    await waitFor(async () => (await button()) !== before, { what: 'the other model on the button' });
    await session.sendKeys(await session.findCss('[data-testid="composer-input"]'), 'hello expert');
    await session.clickOn('[data-testid="send-button"]');
    try {
      await waitFor(() => session.execute('return document.body.innerText.includes("You said: hello expert");'), {
        timeoutMs: 30000,
        what: 'the answer of the other model',
      });
    } catch (error) {
      // What the page shows, what is left in the composer, and which models the server was asked.
      const composer = await session.execute(
        'const el = document.querySelector(\'[data-testid="composer-input"]\'); return el ? (el.value ?? el.textContent) : null;',
      );
      error.message += `\n--- composer ---\n${JSON.stringify(composer)}\n--- models asked ---\n${JSON.stringify(await models().catch(String))}`;
      error.message += '\n--- page ---\n' + (await session.execute('return document.body.innerText.slice(-1500);'));
      throw error;
    }
    assert.equal((await models()).at(-1), 'halvon-brain');
  });

  test('after a restart the user is still signed in', async () => {
    await session.delete({ keepHome: true });
    await open();
    await storedSignInAccepted(session);
    assert.equal(await session.execute('return !!document.querySelector(\'[data-testid="signin-gate-login"]\');'), false);
  });

  test('signing out brings the gate back and ends the web session', async () => {
    // The press that opens the menu can land before the page takes it: opened again until it shows.
    await signOut(session);
    await waitFor(() => existsSync(browserLog) && /activate 200/.test(readFileSync(browserLog, 'utf8')), {
      what: 'the sign-out page to return to the app',
    });
  });
});

// When no browser will run, both flavors wait the same way. The personal one meets the fake
// browser that refuses; the enterprise one an xdg-open that exits with status 3 as it does on a
// desktop with no browser at all. A test build switches its page to the enterprise flavor in
// browser storage; HALVON_E2E_ENTERPRISE_BINARY runs the enterprise case against a program whose
// page was built as enterprise (HALVON_AUTH_FLAVOR=enterprise) instead.
const noBrowserCases = [
  { flavor: 'personal', status: 4, env: () => ({ HALVON_FAKE_BROWSER_MODE: 'fail' }) },
  {
    flavor: 'enterprise',
    status: 3,
    binary: process.env.HALVON_E2E_ENTERPRISE_BINARY,
    env: (home) => {
      const bin = join(home, 'bin');
      mkdirSync(bin);
      writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'open %s\\n\' "$1" >> "$HALVON_FAKE_BROWSER_LOG"\nexit 3\n', { mode: 0o755 });
      return { PATH: `${bin}:${process.env.PATH}`, HALVON_AUTH_FLAVOR: 'enterprise' };
    },
    storage: { halvon_dev_auth_flavor: 'enterprise' },
  },
];

for (const c of noBrowserCases)
describe(`signing in when no browser will run (${c.flavor})`, { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;

  const text = (css) =>
    session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [css]);
  const opened = () => readFileSync(join(home, 'browser.log'), 'utf8').trim().split('\n');

  before(async () => {
    home = tempHome(`halvon-e2e-nobrowser-${c.flavor}-`);
    cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
    desktop = await startDesktop();
    session = await newSignInSession(desktop, home, c.env(home), c.binary);
    await useCloudEnvironments(session, cloud, {
      'halvon-ui': JSON.stringify({ activeMode: 'chat', language: 'en' }),
      ...c.storage,
    });
  });

  after(() => closeAll({ session, desktop, cloud, home }));

  test('the gate shows the sign-in link and why the browser failed, opens it again on request, and cancel returns to the button', async () => {
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="signin-login"]\');'), {
      what: 'the sign-in view',
    });
    await waitFor(() => session.execute('return document.querySelectorAll("#auth-environment option").length > 0;'), {
      what: 'the environments of the development cloud',
    });
    await session.clickOn('[data-testid="signin-login"]');
    await waitFor(async () => (await text('[data-testid="signin-wait-link-error"]')) !== '', {
      timeoutMs: 30000,
      what: 'the opener error on the gate',
    });
    assert.equal(
      await text('[data-testid="signin-wait-link-error"]'),
      `No browser could be started: xdg-open exited with status ${c.status}. Open the link by hand.`,
    );
    const link = await session.execute('return document.querySelector(\'[data-testid="signin-wait-link-url"]\').value;');
    assert.match(link, new RegExp('^' + cloud.urls.accountCentre.replace(/[.]/g, '\\.') + '/account/login\\?next='));
    assert.deepEqual(opened(), ['open ' + link]);
    // The page that waits is of the flavor under test: its sign-in says so in the runtime log.
    const { appLogPath } = (await session.invoke('get_log_paths', {})).ok;
    const flavorLogged = () =>
      readFileSync(appLogPath, 'utf8')
        .split('\n')
        .some((line) => line.includes('"event":"login.open"') && line.includes(`"authFlavor":"${c.flavor}"`));
    await waitFor(flavorLogged, { what: `the ${c.flavor} sign-in in ${appLogPath}` });

    await session.clickOn('[data-testid="signin-wait-link-open"]');
    await waitFor(() => opened().length === 2, { what: 'the link opened again' });
    assert.deepEqual(opened(), ['open ' + link, 'open ' + link]);
    // The browser's log shows the opener started; the page hears how it ended only after that. The
    // next click waits for that answer, which the page logs before it shows it: a click aimed
    // while the answer was still on its way could land where the buttons were before it.
    // The page hears the opener's failure when it comes within the opener's answer wait (1.5 s);
    // an opener slower than that (a loaded machine) answers the page first and its failure is only
    // noted by the program ("shell.open.failed"). Either record means the page has its answer.
    const answered = () =>
      readFileSync(appLogPath, 'utf8')
        .split('\n')
        .some(
          (line) =>
            (line.includes('"event":"open_url.failed"') || line.includes('"event":"shell.open.failed"')) &&
            line.includes(`status ${c.status}`),
        );
    // As long as the first opening's answer is given: both run the opener and come back through the page.
    await waitFor(answered, { timeoutMs: 30000, what: `the answer to opening the link again in ${appLogPath}` });
    assert.equal(await session.execute('return !!document.querySelector(\'[data-testid="signin-wait"]\');'), true);
    // The reason keeps its form, the link being right below it.
    assert.equal(
      await text('[data-testid="signin-wait-link-error"]'),
      `No browser could be started: xdg-open exited with status ${c.status}. Open the link by hand.`,
    );

    await session.clickOn('[data-testid="signin-wait-cancel"]');
    await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="signin-login"]\');'), {
      what: 'the sign-in button again',
    });
    // The native wait ended with the cancel: the link's callback no longer answers.
    const callback = new URL(new URL(link).searchParams.get('next'));
    await assert.rejects(fetch(callback.href + '&code=late'));
  });
});
