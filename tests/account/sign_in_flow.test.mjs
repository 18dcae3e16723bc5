// The native sign-in, identity and credential commands through build/halvon-driver, against the
// development cloud, with a fake browser and a keyring of the test's own (run by with-keyring.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Driver, sourceDir } from '../support/driver.mjs';
import { startDevCloud } from '../../devcloud/server.mjs';
import { areasDirWithToken } from '../devcloud/support/areas.mjs';

let cloud;
let scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'halvon-signin-'));
  cloud = await startDevCloud({ dataDir: join(scratch, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
});
after(async () => {
  await cloud?.close();
  rmSync(scratch, { recursive: true, force: true });
});

function driver(extraEnv = {}) {
  const log = join(scratch, `browser-${Date.now()}-${Math.random()}.log`);
  const d = new Driver({
    env: {
      PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
      HALVON_FAKE_BROWSER_LOG: log,
      ...extraEnv,
    },
  });
  return { d, browserLog: () => (existsSync(log) ? readFileSync(log, 'utf8') : '') };
}

async function waitForLog(read, pattern) {
  const deadline = Date.now() + 15000;
  while (!pattern.test(read()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.match(read(), pattern);
}

const ok = async (d, cmd, args) => {
  const r = await d.call(cmd, args, 20000);
  assert.ok(!('error' in r), `${cmd}: ${r.error}`);
  return r.ok;
};

test('a browser sign-in through the development cloud comes back as a code, then a stored token and a profile', async () => {
  const { d, browserLog } = driver({ HALVON_FAKE_BROWSER_EMAIL: 'flow@example.com' });
  try {
    const base = cloud.urls.identity;
    assert.equal(
      await ok(d, 'start_login_flow', {
        cloudWebUrl: cloud.urls.accountCentre,
        envKey: 'local',
        locale: 'en',
        authBackend: 'gatewyn',
        loginPath: '/account/login',
        gatewynAuthBase: base,
        deviceId: 'device-1',
      }),
      null,
    );
    const callback = await d.waitForEvent((e) => e.event === 'auth:login-callback', 20000, 'auth:login-callback');
    assert.match(callback.payload.traceId, /^[0-9a-f]{32}$/);
    assert.equal(callback.payload.hasGoogleToken, false);
    assert.ok(callback.payload.code);
    await waitForLog(browserLog, /callback 200 Sign-in complete/);

    const token = await ok(d, 'exchange_gatewyn_desktop_code', { gatewynAuthBase: base, code: callback.payload.code });
    await ok(d, 'save_auth_token_for_env', { envKey: 'local', token });
    assert.equal(await ok(d, 'get_auth_token_for_env', { envKey: ' LOCAL ' }), token);
    const me = await ok(d, 'gatewyn_current_user', { gatewynAuthBase: base, token });
    assert.equal(me.data.email, 'flow@example.com');
    // The code is good once only.
    const again = await d.call('exchange_gatewyn_desktop_code', { gatewynAuthBase: base, code: callback.payload.code });
    assert.match(again.error, /^Gatewyn desktop exchange failed: invalid or used sign-in code \(400 Bad Request\) @ /);

    assert.deepEqual(await ok(d, 'gatewyn_logout', { gatewynAuthBase: base, token, googleAccessToken: ' g ' }), { data: { ok: true } });
    const after = await d.call('gatewyn_current_user', { gatewynAuthBase: base, token });
    assert.match(after.error, /\(HTTP 401\) @ /);
    // Nothing secret reached the log of the program.
    assert.ok(!d.stderr.includes(token));
  } finally {
    await d.close();
  }
});

// The enterprise flavor waits for its browser the same way.
for (const flavor of ['personal', 'enterprise'])
test(`when no browser will run, the page gets the sign-in link and the error, and a cancel closes the listener (${flavor})`, async () => {
  const { d, browserLog } = driver({ HALVON_FAKE_BROWSER_MODE: 'fail', HALVON_AUTH_FLAVOR: flavor });
  try {
    const args = {
      cloudWebUrl: cloud.urls.accountCentre,
      envKey: 'local',
      authBackend: 'gatewyn',
      loginPath: '/account/login',
      gatewynAuthBase: cloud.urls.identity,
    };
    // The opener starts, so the command answers as usual; its failure follows as an event.
    assert.equal(await ok(d, 'start_login_flow', args), null);
    const failed = await d.waitForEvent((e) => e.event === 'auth:login-open-failed', 20000, 'auth:login-open-failed');
    assert.equal(failed.payload.message, 'xdg-open exited with status 4');
    const announced = d.events.filter((e) => e.event === 'auth:login-url');
    assert.equal(announced.length, 1);
    assert.ok(d.events.indexOf(announced[0]) < d.events.indexOf(failed));
    assert.equal(failed.payload.loginUrl, announced[0].payload.loginUrl);
    await waitForLog(browserLog, /^open http/m);
    assert.equal(browserLog().trim(), 'open ' + failed.payload.loginUrl);

    // The link still signs in by hand until the page cancels the wait; after that nothing listens.
    const callback = new URL(new URL(failed.payload.loginUrl).searchParams.get('next'));
    const waiting = await fetch(callback.origin + '/auth/login?trace_id=other');
    assert.equal(waiting.status, 200);
    await waiting.text();
    assert.equal(await ok(d, 'cancel_login_flow', {}), null);
    await assert.rejects(fetch(callback.href + '&code=late'));
    assert.ok(!d.events.some((e) => e.event === 'auth:login-callback' || e.event === 'auth:login-error'));
  } finally {
    await d.close();
  }
});

test('an opener that cannot start fails the command and tells the page, link included', async () => {
  const d = new Driver({ env: { PATH: scratch, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '' } });
  try {
    const r = await d.call('start_login_flow', { cloudWebUrl: cloud.urls.accountCentre, authBackend: 'gatewyn' }, 20000);
    const failed = await d.waitForEvent((e) => e.event === 'auth:login-open-failed', 20000, 'auth:login-open-failed');
    assert.equal(r.error, failed.payload.message);
    assert.equal(failed.payload.message, `failed to open ${failed.payload.loginUrl}: No such file or directory`);
    assert.equal(await ok(d, 'cancel_login_flow', {}), null);
  } finally {
    await d.close();
  }
});

test('the identity commands answer their error texts', async () => {
  const { d } = driver();
  try {
    const base = cloud.urls.identity;
    const at = (path) => ` @ ${base}${path}`;
    const cases = [
      ['exchange_gatewyn_desktop_code', { gatewynAuthBase: base, code: '  ' }, 'Gatewyn desktop login code is empty'],
      ['exchange_gatewyn_desktop_code', { gatewynAuthBase: base, code: 'nope' },
        'Gatewyn desktop exchange failed: invalid or used sign-in code (400 Bad Request)' + at('/api/gatewyn/auth/desktop/exchange')],
      ['gatewyn_current_user', { gatewynAuthBase: base, token: ' ' }, 'Gatewyn auth token is empty'],
      ['gatewyn_current_user', { gatewynAuthBase: base + '/prefix?q=1', token: 'bad' },
        'Gatewyn current user request failed: invalid or expired access token (HTTP 401)' + at('/api/gatewyn/auth/me')],
      ['gatewyn_local_login', { gatewynAuthBase: base, username: 'u', password: '' }, 'Gatewyn local login password is empty'],
      ['gatewyn_local_login', { gatewynAuthBase: base, username: ' u ', password: ' ' },
        'Gatewyn local login request failed: local login is not enabled on the development cloud (HTTP 403)' + at('/api/gatewyn/auth/local/login')],
      ['gatewyn_company_session_mutation', { gatewynAuthBase: base, token: 't', path: '/api/gatewyn/auth/company/other', body: {} },
        'unsupported Gatewyn company session path: /api/gatewyn/auth/company/other'],
      ['gatewyn_company_session_mutation', { gatewynAuthBase: 'http://exa mple', token: 't', path: '/api/gatewyn/auth/company/switch', body: {} },
        /^invalid Gatewyn auth base: /],
      ['gatewyn_current_user', { gatewynAuthBase: 'http://127.0.0.1:1', token: 't' },
        /^Gatewyn current user request failed: .+ @ http:\/\/127\.0\.0\.1:1\/api\/gatewyn\/auth\/me$/],
      ['start_logout_flow', { logoutUrl: '/gatewyn/client-logout' }, /^invalid logout url: /],
      ['start_logout_flow', { logoutUrl: 'file:///etc/passwd' }, 'invalid logout url: only http and https addresses are opened'],
    ];
    for (const [cmd, args, want] of cases) {
      const r = await d.call(cmd, args, 20000);
      if (want instanceof RegExp) assert.match(r.error ?? '', want, cmd);
      else assert.equal(r.error, want, cmd);
    }
    assert.deepEqual((await d.call('gatewyn_logout', { gatewynAuthBase: base, token: '' })).ok, {});
    assert.deepEqual((await d.call('gatewyn_logout', { gatewynAuthBase: base, token: 'unknown' })).ok, {});
  } finally {
    await d.close();
  }
});

test('sign-out opens the web sign-out page, whose return link brings the window forward once', async () => {
  const { d, browserLog } = driver();
  try {
    const page = `${cloud.urls.accountCentre}/gatewyn/client-logout?from_halvon_client_logout=true`;
    assert.equal(await ok(d, 'start_logout_flow', { logoutUrl: page }), null);
    await waitForLog(browserLog, /activate 200 \{"ok":true\}/);
    assert.match(browserLog(), /open .*from_halvon_client_logout=true&activate_url=http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fauth%2Factivate-app/);
  } finally {
    await d.close();
  }
});

test('company sign-in, invite and switch go through the native commands to the development company', async () => {
  const areas = readdirSync(join(sourceDir, 'devcloud', 'areas')).filter((f) => f.endsWith('.mjs'));
  const company = await startDevCloud({
    dataDir: join(scratch, 'company-cloud'),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDirWithToken(areas, 'halvon-company-areas-'),
    env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'admin pass', HALVON_DEVCLOUD_INVITE_CODE: 'join-devco' },
  });
  const { d } = driver();
  try {
    const base = company.urls.identity;
    const me = async (token) => (await ok(d, 'gatewyn_current_user', { gatewynAuthBase: base, token })).data;
    const admin = await ok(d, 'gatewyn_local_login', { gatewynAuthBase: base, username: 'admin', password: 'admin pass' });
    assert.deepEqual([(await me(admin)).company_id, (await me(admin)).company_role], ['devco', 'admin']);
    const wrong = await d.call('gatewyn_local_login', { gatewynAuthBase: base, username: 'admin', password: 'nope' });
    assert.match(wrong.error, /invalid username or password \(HTTP 401\)/);

    const post = await fetch(base + '/__test/token', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'outsider@example.com' }),
    });
    const outsider = (await post.json()).token;
    const mutate = (token, path, body) =>
      d.call('gatewyn_company_session_mutation', { gatewynAuthBase: base, token, path: '/api/gatewyn/auth/company/' + path, body }, 20000);
    assert.match((await mutate(outsider, 'invite/accept', { invite_code: 'wrong' })).error, /invalid invite code/);
    const joined = (await mutate(outsider, 'invite/accept', { invite_code: 'join-devco' })).ok;
    assert.equal((await me(joined)).company_id, 'devco');
    const switched = (await mutate(joined, 'switch', { company_id: 'devco' })).ok;
    assert.equal((await me(switched)).email, 'outsider@example.com');
    assert.ok(!d.stderr.includes('admin pass'), 'the password is not logged');
  } finally {
    await d.close();
    await company.close();
  }
});
