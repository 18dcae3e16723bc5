// The development cloud's templates: the marketplace with whole templates, and team spaces where
// members see published templates of their teams and their own drafts, with reference files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevCloud } from '../../devcloud/server.mjs';
import { areasDirWithToken } from './support/areas.mjs';
import { cloudCaller } from './support/call.mjs';

const areasDir = () => areasDirWithToken(['company.mjs', 'identity.mjs', 'meterly.mjs', 'templates.mjs'], 'templates-areas-');

test('marketplace templates are whole, team templates stay inside their company and teams', async () => {
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDir(),
  });
  const base = cloud.urls.identity;
  const call = cloudCaller(base);
  try {
    const market = (await call('GET', '/api/meterly/templates/marketplace.json')).json;
    assert.ok(market.templates.length >= 2);
    for (const t of market.templates) assert.ok(t.id && t.title && t.prompt, `whole template ${t.id}`);

    const tokenOf = async (email) => (await call('POST', '/__test/token', { json: { email } })).json.token;
    const ann = await tokenOf('ann@example.com');
    const bob = await tokenOf('bob@example.com');
    const acme = (teams) => ({ 'x-gatewyn-company-id': 'acme', 'x-gatewyn-current-team-ids': teams });

    // Without a company the user's own templates of meterly.mjs answer, as before.
    assert.deepEqual((await call('GET', '/api/meterly/templates', { token: ann })).json.data, []);

    const payload = { title: 'Sales digest', prompt: 'Summarise ${x}', inputs: [{ name: 'x' }], department: 'Sales' };
    const pub = await call('POST', '/api/meterly/templates', {
      token: ann,
      headers: acme('t1'),
      json: { team_id: 't1', publish: true, template_payload: payload },
    });
    assert.equal(pub.status, 201);
    const id = pub.json.data.template.template_id;
    const draft = await call('POST', '/api/meterly/templates', {
      token: ann,
      headers: acme('t1'),
      json: { team_id: 't1', template_payload: { title: 'Draft only', prompt: 'p' } },
    });
    const draftId = draft.json.data.template.template_id;
    assert.equal(draft.json.data.template.status, 'pending_publish');

    const form = new FormData();
    form.append('file', new Blob([Buffer.from([0, 1, 255])]), 'ref.bin');
    form.append('name', 'ref.bin');
    const up = await call('POST', `/api/meterly/templates/${id}/assets`, { token: ann, headers: acme('t1'), body: form });
    assert.equal(up.status, 201);
    const download = up.json.data.download_path;

    // Bob in team t1 sees the published template, not Ann's draft; in another team he sees nothing.
    const published = (await call('GET', '/api/meterly/templates?status=published', { token: bob, headers: acme('t1') })).json.data;
    assert.deepEqual(published.map((t) => t.template_id), [id]);
    assert.deepEqual((await call('GET', '/api/meterly/templates?status=published', { token: bob, headers: acme('t2') })).json.data, []);
    assert.equal((await call('GET', `/api/meterly/templates/${draftId}`, { token: bob, headers: acme('t1') })).status, 404);
    const detail = (await call('GET', `/api/meterly/templates/${id}`, { token: bob, headers: acme('t1') })).json.data;
    assert.equal(detail.template.latest_published_version.template_payload.title, 'Sales digest');
    assert.deepEqual([...(await call('GET', download, { token: bob, headers: acme('t1') })).buf], [0, 1, 255]);
    assert.equal((await call('GET', download, { token: bob, headers: acme('t2') })).status, 404);
    assert.equal((await call('GET', download, { token: bob, headers: { 'x-gatewyn-company-id': 'other', 'x-gatewyn-current-team-ids': 't1' } })).status, 404);

    // Ann's own list holds both; a takedown request puts the template under review.
    const own = (await call('GET', '/api/meterly/templates', { token: ann, headers: acme('t1') })).json.data;
    assert.deepEqual(own.map((t) => t.template_id).sort(), [id, draftId].sort());
    assert.equal((await call('POST', '/api/meterly/template-requests', { token: bob, headers: acme('t1'), json: { template_id: id, request_type: 'unpublish' } })).status, 403);
    await call('POST', '/api/meterly/template-requests', { token: ann, headers: acme('t1'), json: { template_id: id, request_type: 'unpublish', reason: 'old' } });
    const after = (await call('GET', `/api/meterly/templates/${id}`, { token: ann, headers: acme('t1') })).json.data;
    assert.equal(after.template.status, 'pending_unpublish');
    assert.equal(after.requests[0].request_type, 'unpublish');
    assert.equal((await call('GET', '/api/meterly/templates?status=published', { token: bob, headers: acme('t1') })).json.data.length, 0);
  } finally {
    await cloud.close();
  }
});

test('accounts of the development company domain sign in as its members and see its team template', async () => {
  const cases = [
    { env: {}, email: 'cy@company.dev', member: true },
    { env: {}, email: 'cy@example.com', member: false },
    { env: { HALVON_DEVCLOUD_COMPANY_DOMAIN: 'acme.test' }, email: 'cy@acme.test', member: true },
    { env: { HALVON_DEVCLOUD_COMPANY_DOMAIN: 'off' }, email: 'cy@company.dev', member: false },
  ];
  for (const c of cases) {
    const cloud = await startDevCloud({
      dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
      ports: { identity: 0, accountCentre: 0, cloud: 0 },
      areasDir: areasDir(),
      env: c.env,
    });
    try {
      const base = cloud.urls.identity;
      const post = await fetch(base + '/__test/token', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ email: c.email }),
      });
      const token = (await post.json()).token;
      const me = (await (await fetch(base + '/api/gatewyn/auth/me', { headers: { authorization: `Bearer ${token}` } })).json()).data;
      assert.equal(me.email, c.email, JSON.stringify(c));
      if (!c.member) {
        assert.equal(me.company_id, undefined, JSON.stringify(c));
        continue;
      }
      assert.equal(me.company_id, 'devco');
      assert.deepEqual(me.current_company.team_ids, ['eng', 'ops']);
      assert.deepEqual(me.current_team_ids, ['eng', 'ops']);
      const headers = { authorization: `Bearer ${token}`, 'x-gatewyn-company-id': me.company_id, 'x-gatewyn-current-team-ids': 'eng' };
      const list = (await (await fetch(base + '/api/meterly/templates?status=published', { headers })).json()).data;
      assert.deepEqual(
        list.map((t) => t.title),
        ['Team onboarding checklist'],
      );
      const detail = (await (await fetch(base + '/api/meterly/templates/' + list[0].template_id, { headers })).json()).data;
      assert.equal(detail.template.latest_published_version.template_payload.prompt.includes('${role}'), true);
    } finally {
      await cloud.close();
    }
  }
});
