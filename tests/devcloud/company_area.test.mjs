// The development company: password sign-in of its administrator, joining by invite code,
// switching to it, and the company administration pages of the account centre.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { resolvePorts, startDevCloud } from '../../devcloud/server.mjs';
import { areasDirWithToken } from './support/areas.mjs';
import { cloudCaller } from './support/call.mjs';

const start = (env, ports = {}) =>
  startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0, ...ports },
    areasDir: areasDirWithToken(['account-centre.mjs', 'company.mjs', 'identity.mjs'], 'company-areas-'),
    env,
  });

test('the administrator signs in with the configured password, and only with it', async () => {
  const cases = [
    { env: {}, username: 'admin@company.dev', password: 'x', status: 403 },
    { env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'open sesame' }, username: 'admin@company.dev', password: 'open', status: 401 },
    { env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'open sesame' }, username: 'ann@company.dev', password: 'open sesame', status: 401 },
    { env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'open sesame' }, username: ' Admin ', password: 'open sesame', status: 200 },
    { env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'pw', HALVON_DEVCLOUD_COMPANY_DOMAIN: 'off' }, username: 'admin', password: 'pw', status: 403 },
  ];
  for (const c of cases) {
    const cloud = await start(c.env);
    try {
      const call = cloudCaller(cloud.urls.identity);
      const login = await call('POST', '/api/gatewyn/auth/local/login', {
        json: { username: c.username, password: c.password, login_context: 'enterprise_member' },
      });
      assert.equal(login.status, c.status, JSON.stringify(c));
      if (c.status !== 200) continue;
      const me = (await call('GET', '/api/gatewyn/auth/me', { token: login.json.data.access_token })).json.data;
      assert.deepEqual([me.email, me.company_id, me.company_role], ['admin@company.dev', 'devco', 'admin']);
      assert.ok(me.current_company.capabilities.includes('company.admin'));
    } finally {
      await cloud.close();
    }
  }
});

test('only the password sign-in makes the administrator: the same address signed in by e-mail is a member', async () => {
  const cloud = await start({ HALVON_DEVCLOUD_ADMIN_PASSWORD: 'open sesame' });
  try {
    const call = cloudCaller(cloud.urls.identity);
    const me = async (t) => (await call('GET', '/api/gatewyn/auth/me', { token: t })).json.data;
    const switched = async (t) =>
      (await call('POST', '/api/gatewyn/auth/company/switch', { token: t, json: { company_id: 'devco' } })).json.data.access_token;
    const byEmail = (await call('POST', '/__test/token', { json: { email: 'admin@company.dev' } })).json.token;
    const byPassword = (
      await call('POST', '/api/gatewyn/auth/local/login', { json: { username: 'admin', password: 'open sesame' } })
    ).json.data.access_token;
    const cases = [
      ['e-mail sign-in', byEmail, 'member'],
      ['e-mail sign-in, switched', await switched(byEmail), 'member'],
      ['password sign-in', byPassword, 'admin'],
      ['password sign-in, switched', await switched(byPassword), 'admin'],
    ];
    for (const [what, token, role] of cases) {
      const profile = await me(token);
      assert.deepEqual(
        [profile.email, profile.company_role, profile.current_company.capabilities.includes('company.admin')],
        ['admin@company.dev', role, role === 'admin'],
        what,
      );
    }
  } finally {
    await cloud.close();
  }
});

test('an outside account joins by invite code and may then switch to the company', async () => {
  const cloud = await start({ HALVON_DEVCLOUD_INVITE_CODE: 'join-devco' });
  try {
    const call = cloudCaller(cloud.urls.identity);
    const token = (await call('POST', '/__test/token', { json: { email: 'eve@example.com' } })).json.token;
    const me = async (t) => (await call('GET', '/api/gatewyn/auth/me', { token: t })).json.data;
    const mutate = (p, json, t = token) => call('POST', '/api/gatewyn/auth/company/' + p, { token: t, json });
    assert.equal((await me(token)).company_id, undefined);
    assert.equal((await mutate('switch', { company_id: 'devco' })).status, 403, 'not a member yet');
    assert.equal((await mutate('invite/accept', { invite_code: 'wrong' })).status, 400);
    assert.equal((await mutate('invite/accept', { invite_code: 'join-devco' }, 'bad-token')).status, 401);
    const joined = await mutate('invite/accept', { invite_code: ' join-devco ' });
    assert.equal(joined.status, 200);
    assert.equal((await me(joined.json.data.access_token)).company_id, 'devco');
    assert.equal((await mutate('switch', { company_id: 'other' })).status, 403);
    const switched = await mutate('switch', { company_id: 'devco' });
    assert.equal((await me(switched.json.data.access_token)).company_role, 'member');
    assert.equal((await call('GET', '/__dev/invite-code')).json.code, 'join-devco');
  } finally {
    await cloud.close();
  }
});

test('the account centre and the administration site beside it serve the company administration pages', async () => {
  const cloud = await start({}, { companyAdmin: 0 });
  try {
    for (const base of [cloud.urls.accountCentre, cloud.urls.companyAdmin])
      for (const p of ['/meterly/usage', '/meterly/audit', '/gatewyn/account']) {
        const res = await fetch(base + p);
        assert.equal(res.status, 200, base + p);
        assert.match(await res.text(), new RegExp(`data-admin-page="${p}"`));
      }
    // The administration site is not a second account centre.
    assert.equal((await fetch(cloud.urls.companyAdmin + '/account/login')).status, 404);
  } finally {
    await cloud.close();
  }
});

test('the administration site listens where the app sends company members', () => {
  // The app goes from the account centre's default port 18081 to 18080, and stays on any other.
  const cases = [
    { ports: {}, env: {}, admin: 18080 },
    { ports: { accountCentre: 28081 }, env: {}, admin: undefined },
    { ports: {}, env: { HALVON_DEVCLOUD_ACCOUNT_PORT: '28081' }, admin: undefined },
    { ports: { accountCentre: 0 }, env: {}, admin: undefined },
    { ports: {}, env: { HALVON_DEVCLOUD_ADMIN_PORT: '28080' }, admin: 28080 },
    { ports: { accountCentre: 0, companyAdmin: 0 }, env: {}, admin: 0 },
  ];
  for (const c of cases) assert.equal(resolvePorts(c.ports, c.env).companyAdmin, c.admin, JSON.stringify(c));
});
