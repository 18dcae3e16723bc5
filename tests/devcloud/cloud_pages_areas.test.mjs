// The development cloud's credits, inbox, history and feedback areas: each user sees only their
// own data, and the data changes the way the app shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevCloud } from '../../devcloud/server.mjs';
import { areasDirWithToken } from './support/areas.mjs';

const areasDir = () =>
  areasDirWithToken(['identity.mjs', 'credits.mjs', 'feedback.mjs', 'history.mjs', 'inbox.mjs'], 'cloud-pages-areas-');

test('credits, notifications, history and feedback belong to the signed-in user', async () => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'devcloud-'));
  const dir = areasDir();
  const cloud = await startDevCloud({ dataDir, ports: { identity: 0, accountCentre: 0, cloud: 0 }, areasDir: dir });
  try {
    const call = async (method, p, { token, json, body, base = cloud.urls.identity } = {}) => {
      const headers = {};
      if (token) headers.authorization = `Bearer ${token}`;
      if (json) headers['content-type'] = 'application/json';
      const res = await fetch(base + p, { method, headers, body: json ? JSON.stringify(json) : body, redirect: 'manual' });
      const text = await res.text();
      let parsed = null;
      try {
        parsed = JSON.parse(text);
      } catch {
        parsed = text;
      }
      return { status: res.status, json: parsed };
    };
    const tokenOf = async (email) => (await call('POST', '/__test/token', { json: { email } })).json.token;
    const ann = await tokenOf('ann@example.com');
    const bob = await tokenOf('bob@example.com');

    // Credits: the account-centre address answers; no token, no membership.
    assert.equal((await call('GET', '/api/meterly/membership/context', { base: cloud.urls.accountCentre })).status, 401);
    const context = await call('GET', '/api/meterly/membership/context', { token: ann, base: cloud.urls.accountCentre });
    assert.equal(context.json.data.membership.plan_tier, 'free');
    assert.deepEqual(context.json.data.plans.map((p) => p.product_id).slice(1), ['halvon_app_pack_2000', 'halvon_app_pack_4000', 'halvon_app_pack_20000']);
    const ensure = async () => (await call('POST', '/api/meterly/membership/api-key/ensure', { token: ann, json: {}, base: cloud.urls.accountCentre })).json.data;
    assert.equal((await ensure()).available_points, 200);
    const plan = await call('POST', `/account/plan?access_token=${ann}`, { body: 'plan=halvon_app_pack_4000', base: cloud.urls.accountCentre });
    assert.equal(plan.status, 303);
    await call('GET', `/account/usage?access_token=${ann}`, { base: cloud.urls.accountCentre });
    assert.deepEqual([(await ensure()).available_points, (await ensure()).used_points_this_period], [4195, 5]);
    const ledger = await call('GET', '/api/meterly/membership/usage/ledger?range=30&page=1&page_size=50', { token: ann, base: cloud.urls.accountCentre });
    assert.equal(ledger.json.data.records.length, 3);
    assert.equal((await call('GET', '/account/plan?access_token=nope', { base: cloud.urls.accountCentre })).status, 401);

    // Notifications: read and delete only one's own.
    const list = async (token) => (await call('GET', '/api/bellwick/notifications?product_type=personal', { token })).json.data.items;
    const events = (await list(ann)).filter((i) => i.kind === 'event');
    assert.equal(events.length, 2);
    assert.equal((await call('PUT', `/api/bellwick/notifications/${events[0].id}/read`, { token: bob })).status, 404);
    assert.equal((await call('DELETE', `/api/bellwick/notifications/${events[0].id}`, { token: bob })).status, 404);
    await call('PUT', `/api/bellwick/notifications/${events[0].id}/read`, { token: ann });
    assert.equal((await call('GET', '/api/bellwick/notifications/unread-count', { token: ann })).json.data.count, 1);
    await call('DELETE', `/api/bellwick/notifications/${events[1].id}`, { token: ann });
    await call('PUT', '/api/bellwick/notifications/read-all', { token: ann, json: { product_type: 'personal' } });
    assert.equal((await call('GET', '/api/bellwick/notifications/unread-count', { token: ann })).json.data.count, 0);

    // History: pages, detail and delete.
    const page = (await call('GET', '/api/v1/history_nosearch?current_page=1&page_size=30', { token: ann })).json.data.chat_histories;
    assert.equal(page.length, 3);
    assert.equal(page[0].content, undefined);
    const detail = (await call('GET', `/api/v1/history/${page[0].id}`, { token: ann })).json.data;
    assert.ok(detail.content[0].command);
    assert.equal((await call('GET', `/api/v1/history/${page[0].id}`, { token: bob })).status, 404);
    await call('DELETE', `/api/v1/history/${page[0].id}`, { token: ann });
    assert.equal((await call('GET', '/api/v1/history_nosearch?current_page=1&page_size=30', { token: ann })).json.data.chat_histories.length, 2);

    // Feedback: an upload, then a report naming it, which lands in the inbox.
    const form = new FormData();
    form.append('file', new Blob([Buffer.from('PK')], { type: 'application/zip' }), '../../escape.zip');
    form.append('is_public', 'false');
    const up = await call('POST', '/api/files/upload/v2', { token: ann, body: form });
    assert.ok(up.json.data.file_id && up.json.data.url);
    assert.equal((await call('POST', '/api/gatewyn/auth/user_feedback_v2', { token: bob, json: { description: 'x', attachment_file_ids: [up.json.data.file_id] } })).status, 400);
    assert.equal((await call('POST', '/api/gatewyn/auth/user_feedback_v2', { token: ann, json: { description: ' ', attachment_file_ids: [] } })).status, 400);
    const filed = await call('POST', '/api/gatewyn/auth/user_feedback_v2', { token: ann, json: { description: 'It froze', attachment_file_ids: [up.json.data.file_id] } });
    assert.equal(filed.status, 200);
    assert.ok((await list(ann)).some((i) => i.title === 'Feedback received'));
    assert.equal((await call('GET', '/__dev/feedback', { token: bob })).json.data.length, 0);
  } finally {
    await cloud.close();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a plan or usage link opened without the app signs in at the account centre and continues to its page', async () => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'devcloud-'));
  const dir = areasDirWithToken(['identity.mjs', 'account-centre.mjs', 'credits.mjs'], 'account-pages-');
  const cloud = await startDevCloud({ dataDir, ports: { identity: 0, accountCentre: 0, cloud: 0 }, areasDir: dir });
  try {
    const base = cloud.urls.accountCentre;
    const get = (p, cookie) => fetch(base + p, { redirect: 'manual', headers: cookie ? { cookie } : {} });
    const post = (p, body, cookie) =>
      fetch(base + p, {
        method: 'POST',
        redirect: 'manual',
        body,
        headers: { 'content-type': 'application/x-www-form-urlencoded', ...(cookie ? { cookie } : {}) },
      });
    const signIn = async (page) => {
      const asked = await get(page);
      assert.equal(asked.status, 303, page);
      const login = asked.headers.get('location');
      assert.equal(login, `/account/login?continue=${encodeURIComponent(page)}`);
      const form = await (await get(login)).text();
      assert.match(form, new RegExp(`name="continue" value="${page.replace('?', '\\?')}"`));
      const done = await post('/account/login', new URLSearchParams({ email: 'ann@example.com', continue: page }));
      assert.equal(done.status, 303);
      assert.equal(done.headers.get('location'), page);
      const cookie = done.headers.get('set-cookie');
      assert.match(cookie, /HttpOnly; SameSite=Lax/);
      return cookie.split(';')[0];
    };

    const session = await signIn('/account/plan');
    const plan = await (await get('/account/plan', session)).text();
    assert.match(plan, /Current plan: Free/);
    assert.match(plan, /action="\/account\/plan"/);
    const chosen = await post('/account/plan', 'plan=halvon_app_pack_4000', session);
    assert.deepEqual([chosen.status, chosen.headers.get('location')], [303, '/account/plan']);
    assert.match(await (await get('/account/plan', session)).text(), /Current plan: 专业版/);
    assert.equal((await get('/account/usage', session)).status, 200);
    await signIn('/account/usage');

    // The page the sign-in returns to is one of the account centre's own, and only a real
    // session or the app's token count.
    for (const away of ['https://evil.example/x', '//evil.example/account/plan', '/account//evil', '/elsewhere', '/account/login?next=x']) {
      assert.equal((await get(`/account/login?continue=${encodeURIComponent(away)}`)).status, 400, away);
      const res = await post('/account/login', new URLSearchParams({ email: 'ann@example.com', continue: away }));
      assert.equal(res.status, 400, away);
      assert.equal(res.headers.get('set-cookie'), null, away);
    }
    assert.equal((await get('/account/plan', 'halvon_account_session=forged')).status, 303);
    assert.equal((await get('/account/plan?access_token=nope', session)).status, 401);
  } finally {
    await cloud.close();
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(dir, { recursive: true, force: true });
  }
});
