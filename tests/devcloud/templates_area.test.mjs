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
    const ann = await tokenOf('ann@company.dev');
    const bob = await tokenOf('bob@company.dev');
    const cy = await tokenOf('cy@company.dev');
    await call('POST', '/__dev/company/teams', { json: { email: 'bob@company.dev', team_ids: ['eng'] } });
    await call('POST', '/__dev/company/teams', { json: { email: 'cy@company.dev', team_ids: ['ops'] } });
    const devco = (teams) => ({ 'x-gatewyn-company-id': 'devco', 'x-gatewyn-current-team-ids': teams });
    const everybody = 'devco-onboarding';

    // Without a company the user's own templates of meterly.mjs answer, as before.
    assert.deepEqual((await call('GET', '/api/meterly/templates', { token: ann })).json.data, []);

    const payload = { title: 'Sales digest', prompt: 'Summarise ${x}', inputs: [{ name: 'x' }], department: 'Sales' };
    const pub = await call('POST', '/api/meterly/templates', {
      token: ann,
      headers: devco('eng'),
      json: { team_id: 'eng', publish: true, template_payload: payload },
    });
    assert.equal(pub.status, 201);
    const id = pub.json.data.template.template_id;
    const draft = await call('POST', '/api/meterly/templates', {
      token: ann,
      headers: devco('eng'),
      json: { team_id: 'eng', template_payload: { title: 'Draft only', prompt: 'p' } },
    });
    const draftId = draft.json.data.template.template_id;
    assert.equal(draft.json.data.template.status, 'pending_publish');

    const form = new FormData();
    form.append('file', new Blob([Buffer.from([0, 1, 255])]), 'ref.bin');
    form.append('name', 'ref.bin');
    const up = await call('POST', `/api/meterly/templates/${id}/assets`, { token: ann, headers: devco('eng'), body: form });
    assert.equal(up.status, 201);
    const download = up.json.data.download_path;

    // Bob in team eng sees the published template, not Ann's draft; Cy of team ops sees only
    // what the whole company sees.
    const published = (await call('GET', '/api/meterly/templates?status=published', { token: bob, headers: devco('eng') })).json.data;
    assert.deepEqual(published.map((t) => t.template_id), [everybody, id]);
    const ops = (await call('GET', '/api/meterly/templates?status=published', { token: cy, headers: devco('ops') })).json.data;
    assert.deepEqual(ops.map((t) => t.template_id), [everybody]);
    assert.equal((await call('GET', `/api/meterly/templates/${draftId}`, { token: bob, headers: devco('eng') })).status, 404);
    const detail = (await call('GET', `/api/meterly/templates/${id}`, { token: bob, headers: devco('eng') })).json.data;
    assert.equal(detail.template.latest_published_version.template_payload.title, 'Sales digest');
    assert.deepEqual([...(await call('GET', download, { token: bob, headers: devco('eng') })).buf], [0, 1, 255]);
    assert.equal((await call('GET', download, { token: cy, headers: devco('ops') })).status, 403);
    assert.equal((await call('GET', download, { token: bob, headers: { 'x-gatewyn-company-id': 'other', 'x-gatewyn-current-team-ids': 'eng' } })).status, 403);

    // Ann's own list holds both; a takedown request puts the template under review.
    const own = (await call('GET', '/api/meterly/templates', { token: ann, headers: devco('eng') })).json.data;
    assert.deepEqual(own.map((t) => t.template_id).sort(), [id, draftId].sort());
    assert.equal((await call('POST', '/api/meterly/template-requests', { token: bob, headers: devco('eng'), json: { template_id: id, request_type: 'unpublish' } })).status, 403);
    await call('POST', '/api/meterly/template-requests', { token: ann, headers: devco('eng'), json: { template_id: id, request_type: 'unpublish', reason: 'old' } });
    const after = (await call('GET', `/api/meterly/templates/${id}`, { token: ann, headers: devco('eng') })).json.data;
    assert.equal(after.template.status, 'pending_unpublish');
    assert.equal(after.requests[0].request_type, 'unpublish');
    assert.deepEqual((await call('GET', '/api/meterly/templates?status=published', { token: bob, headers: devco('eng') })).json.data.map((t) => t.template_id), [everybody]);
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

test("the company, teams and role of a request come from the cloud's records, whatever the headers claim", async () => {
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDir(),
  });
  const call = cloudCaller(cloud.urls.identity);
  try {
    const tokenOf = async (email) => (await call('POST', '/__test/token', { json: { email } })).json.token;
    const [ann, cy, eve] = await Promise.all(['ann@company.dev', 'cy@company.dev', 'eve@example.com'].map(tokenOf));
    await call('POST', '/__dev/company/teams', { json: { email: 'cy@company.dev', team_ids: ['ops'] } });
    const as = (company, teams) => ({ 'x-gatewyn-company-id': company, 'x-gatewyn-current-team-ids': teams });
    const publish = (token, headers, team_id) =>
      call('POST', '/api/meterly/templates', {
        token,
        headers,
        json: { team_id, publish: true, template_payload: { title: `by ${team_id}`, prompt: 'p' } },
      });
    const engOnly = (await publish(ann, as('devco', 'eng'), 'eng')).json.data.template.template_id;

    const cases = [
      ['an outsider publishes into the company', () => publish(eve, as('devco', 'eng'), 'all'), 'not a member of company devco'],
      ['an outsider lists its templates', () => call('GET', '/api/meterly/templates?status=published', { token: eve, headers: as('devco', 'eng') }), 'not a member of company devco'],
      ['a member names another company', () => call('GET', '/api/meterly/templates', { token: ann, headers: as('other', '') }), 'not a member of company other'],
      ['a member names a team of another member', () => call('GET', '/api/meterly/templates?status=published', { token: cy, headers: as('devco', 'eng') }), 'not a member of team eng'],
      ['a member reads a template of another team', () => call('GET', `/api/meterly/templates/${engOnly}`, { token: cy, headers: as('devco', '') }), 'not a member of team eng'],
      ['a member publishes into another team', () => publish(cy, as('devco', 'ops'), 'eng'), 'not a member of team eng'],
    ];
    for (const [what, run, message] of cases) {
      const res = await run();
      assert.deepEqual([res.status, res.json?.message], [403, message], what);
    }
    const seen = await call('GET', '/api/meterly/templates?status=published', { token: ann, headers: as('devco', '') });
    assert.deepEqual(seen.json.data.map((t) => t.title).sort(), ['Team onboarding checklist', 'by eng'], 'nothing refused was stored');
    assert.equal((await call('POST', '/__dev/company/teams', { json: { email: 'eve@example.com', team_ids: ['eng'] } })).status, 403);
    assert.equal((await call('POST', '/__dev/company/teams', { json: { email: 'cy@company.dev', team_ids: ['sales'] } })).status, 400);
  } finally {
    await cloud.close();
  }
});

test('the company administrator approves or rejects what members submit, with a note the author reads', async () => {
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDir(),
    env: { HALVON_DEVCLOUD_ADMIN_PASSWORD: 'review-pass' },
  });
  const call = cloudCaller(cloud.urls.identity);
  try {
    const devco = { 'x-gatewyn-company-id': 'devco' };
    const tokenOf = async (email) => (await call('POST', '/__test/token', { json: { email } })).json.token;
    const ann = await tokenOf('ann@company.dev');
    // The administrator's address signed in by e-mail proves the address only, not the role.
    const adminByMail = await tokenOf('admin@company.dev');
    const login = await call('POST', '/api/gatewyn/auth/local/login', { json: { username: 'admin', password: 'review-pass' } });
    const admin = login.json.data.access_token;

    const submit = async (title, template_id) =>
      (
        await call('POST', '/api/meterly/templates', {
          token: ann,
          headers: devco,
          json: { ...(template_id ? { template_id } : {}), team_id: 'all', change_log: `why ${title}`, template_payload: { title, prompt: 'p' } },
        })
      ).json.data;
    const takedown = (template_id) =>
      call('POST', '/api/meterly/template-requests', { token: ann, headers: devco, json: { template_id, request_type: 'unpublish', reason: 'old' } });
    const review = (token, id, json) =>
      call('POST', `/api/meterly/template-requests/${id}/review`, { token, headers: devco, json });
    const detailOf = async (id) => (await call('GET', `/api/meterly/templates/${id}`, { token: ann, headers: devco })).json.data;
    const published = async () =>
      (await call('GET', '/api/meterly/templates?status=published', { token: ann, headers: devco })).json.data.map((t) => t.title);

    const kept = await submit('Kept');
    const refused = await submit('Refused');
    const pending = (await call('GET', '/api/meterly/template-requests', { token: admin, headers: devco })).json.data;
    assert.deepEqual(pending.map((r) => [r.template.title, r.request_type, r.request_status, r.reason]).sort(), [
      ['Kept', 'publish', 'pending', 'why Kept'],
      ['Refused', 'publish', 'pending', 'why Refused'],
    ]);

    const refusals = [
      ['a member', ann, devco, { decision: 'approve' }, 403, 'only the company administrator may review template requests'],
      ['the administrator signed in by e-mail', adminByMail, devco, { decision: 'approve' }, 403, 'only the company administrator may review template requests'],
      ['another company', admin, { 'x-gatewyn-company-id': 'other' }, { decision: 'approve' }, 403, 'not a member of company other'],
      ['no decision', admin, devco, { decision: 'maybe' }, 400, 'decision must be "approve" or "reject"'],
      ['a note that is not text', admin, devco, { decision: 'reject', resolution_note: { x: 1 } }, 400, 'resolution_note must be text of at most 2000 characters'],
      ['a note too long', admin, devco, { decision: 'reject', resolution_note: 'x'.repeat(2001) }, 400, 'resolution_note must be text of at most 2000 characters'],
    ];
    const id = kept.requests[0].request_id;
    for (const [what, token, headers, json, status, message] of refusals) {
      const res = await call('POST', `/api/meterly/template-requests/${id}/review`, { token, headers, json });
      assert.deepEqual([res.status, res.json?.message], [status, message], what);
    }
    assert.equal((await call('GET', '/api/meterly/template-requests', { token: ann, headers: devco })).status, 403);
    assert.equal((await review(admin, 'no-such-request', { decision: 'approve' })).status, 404);
    assert.equal((await detailOf(kept.template.template_id)).template.status, 'pending_publish', 'nothing refused was applied');

    // Approved: the version is the published one and the whole company sees it.
    assert.equal((await review(admin, id, { decision: 'approve', resolution_note: 'fine' })).status, 200);
    const approved = await detailOf(kept.template.template_id);
    assert.equal(approved.template.status, 'published');
    assert.equal(approved.template.latest_published_version.template_payload.title, 'Kept');
    assert.equal(approved.template.latest_draft_version, null);
    assert.deepEqual([approved.requests[0].request_status, approved.requests[0].resolution_note], ['approved', 'fine']);
    assert.deepEqual((await review(admin, id, { decision: 'reject' })).json?.message, 'request already approved');

    // Rejected: never published, so the template is "rejected"; the author still reads the draft and the note.
    await review(admin, refused.requests[0].request_id, { decision: 'reject', resolution_note: 'Name the audience' });
    const rejected = await detailOf(refused.template.template_id);
    assert.equal(rejected.template.status, 'rejected');
    assert.equal(rejected.template.latest_published_version, null);
    assert.equal(rejected.template.latest_draft_version.template_payload.title, 'Refused');
    assert.deepEqual([rejected.requests[0].request_status, rejected.requests[0].resolution_note], ['rejected', 'Name the audience']);
    assert.deepEqual((await published()).sort(), ['Kept', 'Team onboarding checklist']);

    // A new version of a published template that is rejected leaves the published one in place.
    const second = await submit('Kept v2', kept.template.template_id);
    await review(admin, second.requests[0].request_id, { decision: 'reject', resolution_note: 'no' });
    const afterReject = await detailOf(kept.template.template_id);
    assert.equal(afterReject.template.status, 'published');
    assert.equal(afterReject.template.latest_published_version.template_payload.title, 'Kept');

    // Takedowns: a rejected one leaves the template published, an approved one takes it down.
    const outcomes = [
      ['reject', 'published', ['Kept', 'Team onboarding checklist']],
      ['approve', 'unpublished', ['Team onboarding checklist']],
    ];
    for (const [decision, status, titles] of outcomes) {
      const request = (await takedown(kept.template.template_id)).json.data;
      assert.equal((await detailOf(kept.template.template_id)).template.status, 'pending_unpublish');
      assert.equal((await review(admin, request.request_id, { decision })).status, 200);
      assert.equal((await detailOf(kept.template.template_id)).template.status, status, decision);
      assert.deepEqual((await published()).sort(), titles, decision);
    }
    assert.deepEqual((await call('GET', '/api/meterly/template-requests', { token: admin, headers: devco })).json.data, []);
  } finally {
    await cloud.close();
  }
});
