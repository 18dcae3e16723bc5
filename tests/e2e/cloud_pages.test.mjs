// The cloud pages end to end: the real program signed in to the development cloud reads a
// notification from the bell and sends feedback with its own runtime logs. Runs under
// tests/account/with-keyring.sh (the sign-in token goes to a keyring of the test's own).
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { sourceDir } from '../support/driver.mjs';
import { startDevCloud } from '../../devcloud/server.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

const { unzipSync } = createRequire(join(sourceDir, 'ui', 'package.json'))('fflate');

describe('credits, notifications and feedback in the app', { timeout: 240000 }, () => {
  let desktop;
  let cloud;
  let home;
  let session;
  let token;

  const exec = (script, args) => session.execute(script, args);
  // Found and clicked again until the click lands: a page still busy with its start may show an
  // element before it can take a click.
  const click = (selector) => session.clickOn(selector);
  const call = async (path) =>
    (await fetch(cloud.urls.identity + path, { headers: { authorization: `Bearer ${token}` } })).json();

  before(async () => {
    home = tempHome('halvon-e2e-cloudpages-');
    // The real areas, plus one that hands the test a token of the signed-in user.
    const areas = join(home, 'areas');
    mkdirSync(areas);
    const real = join(sourceDir, 'devcloud', 'areas');
    for (const name of readdirSync(real).filter((f) => f.endsWith('.mjs')))
      writeFileSync(join(areas, name), `export { default } from ${JSON.stringify(pathToFileURL(join(real, name)).href)};\n`);
    writeFileSync(
      join(areas, 'zz-token.mjs'),
      `export default (ctx) => ctx.route('identity', 'POST', '/__test/token', ({ body }) =>
         ({ json: { token: ctx.identity.issueToken(ctx.identity.userForEmail(body.email)) } }));\n`,
    );
    cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 }, areasDir: areas });
    desktop = await startDesktop();
    session = await desktop.newSession({
      home,
      signInGate: 'on',
      env: {
        PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`,
        HALVON_FAKE_BROWSER_LOG: join(home, 'browser.log'),
        HALVON_FAKE_BROWSER_EMAIL: 'pages@example.com',
      },
    });
    await session.waitForShell();
    await exec('localStorage.clear(); localStorage.setItem("halvon_auth_env_config_url", arguments[0]);', [
      cloud.urls.identity + '/api/environments',
    ]);
    await session.navigate('halvon://app/index.html');
    await session.waitForShell();
    await waitFor(() => exec('return document.querySelectorAll("#auth-environment option").length > 0;'), {
      what: 'the environments of the development cloud',
    });
    await click('[data-testid="signin-login"]');
    await waitFor(() => exec('return !document.querySelector(\'[data-testid="signin-gate"]\');'), {
      timeoutMs: 30000,
      what: 'the gate to go',
    });
    // A new user meets the first-run wizard next: skip it to reach the app.
    await waitFor(() => exec('return !!document.querySelector(\'[data-testid="onboarding-wizard"]\');'), {
      what: 'the first-run wizard',
    });
    // A press that lands while the wizard is still being put up can be lost on a loaded machine.
    let pressed = 0;
    await waitFor(
      async () => {
        if (await exec('return !document.querySelector(\'[data-testid="onboarding-wizard"]\');')) return true;
        if (Date.now() - pressed > 2000) {
          pressed = Date.now();
          await click('[data-testid="onboarding-skip"]');
        }
        return false;
      },
      { timeoutMs: 30000, what: 'the wizard to go' },
    );
    const res = await fetch(cloud.urls.identity + '/__test/token', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'pages@example.com' }),
    });
    token = (await res.json()).token;
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
    await cloud?.close();
    rmSync(home, { recursive: true, force: true });
  });

  test('the bell shows the unread notifications and the centre marks one read at the service', async () => {
    await waitFor(() => exec('return document.querySelector(\'[data-testid="notification-badge"]\')?.textContent === "3";'), {
      timeoutMs: 20000,
      what: 'the unread badge',
    });
    await click('[data-testid="notification-bell"]');
    await click('[data-testid="notification-open-center"]');
    await waitFor(() => exec('return !!document.querySelector(\'[data-testid="notification-center"]\');'), { what: 'the centre' });
    const clicked = await exec(`
      const row = [...document.querySelectorAll('[data-testid="center-notice"]')].find((n) => n.textContent.includes("Credits refreshed"));
      row?.querySelector('.notice-row')?.click();
      return !!row;`);
    assert.equal(clicked, true);
    await waitFor(async () => (await call('/api/bellwick/notifications/unread-count?product_type=personal')).data.count === 1, {
      what: 'the notification to be read at the service',
    });
    await click('[data-testid="notification-back"]');
  });

  test("the bell words its notices' times in the language the user switches to", async () => {
    const times = () =>
      exec('return [...document.querySelectorAll(\'[data-testid="notification-item"] .muted.small\')].map((e) => e.textContent).sort();');
    const bellTimes = async (want, what) => {
      await click('[data-testid="notification-bell"]');
      await waitFor(async () => JSON.stringify(await times()) === JSON.stringify([...want].sort()), {
        what: `${what}: ${want.join(', ')} (seen ${JSON.stringify(await times())})`,
      });
      await session.clickOn('[data-testid="notification-bell"]');
      await waitFor(() => exec('return !document.querySelector(\'[data-testid="notification-popup"]\');'), { what: 'the bell to close' });
    };
    // The development cloud's notices came 0.2, 2 and 30 hours ago.
    const choose = async (language) => {
      await click('[data-testid="account-row"]');
      await session.clickOn('[data-testid="open-settings"]');
      await session.clickOn(`[data-testid="settings-language"] option[value="${language}"]`);
      await session.clickOn('[data-testid="settings-back"]');
    };
    // The page starts in Chinese, the language it falls back to, and ends there again.
    await bellTimes(['刚刚', '2 小时前', '昨天'], 'the times in Chinese');
    await choose('en');
    await bellTimes(['just now', '2 h ago', 'yesterday'], 'the times in English');
    await choose('zh');
    await bellTimes(['刚刚', '2 小时前', '昨天'], 'the times in Chinese again');
  });

  test('the credits page shows the membership of the signed-in user', async () => {
    await click('[data-testid="account-row"]');
    await click('[data-testid="account-credits"]');
    await waitFor(() => exec('return document.querySelector(\'[data-testid="credits-available"]\')?.textContent === "200";'), {
      timeoutMs: 20000,
      what: 'the credits of the free plan',
    });
    await click('[data-testid="account-page-back"]');
  });

  test('feedback goes to the cloud with the runtime logs of this run', async () => {
    await click('[data-testid="account-row"]');
    await click('[data-testid="account-feedback"]');
    await session.sendKeys(await session.findCss('[data-testid="feedback-description"]'), 'Sent from the e2e test');
    await click('[data-testid="feedback-submit"]');
    await waitFor(() => exec('return document.querySelector(\'[data-testid="feedback-result"]\')?.textContent ?? "";').then((t) => t !== ''), {
      timeoutMs: 30000,
      what: 'the result line',
    });
    const result = await exec('return document.querySelector(\'[data-testid="feedback-result"]\').textContent;');
    assert.match(result, /Submitted successfully|提交成功/);
    const [report] = (await call('/__dev/feedback')).data;
    assert.equal(report.description, 'Sent from the e2e test');
    const zip = new Uint8Array(
      await (await fetch(`${cloud.urls.identity}/api/files/${report.files[0].id}`, { headers: { authorization: `Bearer ${token}` } })).arrayBuffer(),
    );
    const names = Object.keys(unzipSync(zip));
    assert.equal(names[0], 'description.txt');
    assert.ok(names.some((n) => n.startsWith('logs/')), `a runtime log in ${names.join(', ')}`);
    assert.ok(names.every((n) => /^(description\.txt|logs\/[^/]+)$/.test(n)), names.join(', '));
  });
});
