// The development cloud's template side of the usage service: the marketplace without a token,
// templates, assets and template requests per user, and company members' API keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevCloud } from '../../devcloud/server.mjs';
import { cloudCaller } from './support/call.mjs';
import { areasDirWithToken } from './support/areas.mjs';

const areasDir = () => areasDirWithToken(['identity.mjs', 'meterly.mjs'], 'meterly-areas-');

test('templates, assets and API keys belong to the signed-in user', async () => {
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDir(),
  });
  const base = cloud.urls.identity;
  const call = cloudCaller(base);
  try {
    const tokenOf = async (email) => (await call('POST', '/__test/token', { json: { email } })).json.token;
    const ann = await tokenOf('ann@example.com');
    const bob = await tokenOf('bob@example.com');

    const market = await call('GET', '/api/meterly/templates/marketplace.json');
    assert.equal(market.status, 200);
    assert.ok(market.json.templates.length > 0);
    assert.equal((await call('GET', '/api/meterly/templates')).status, 401);

    const created = await call('POST', '/api/meterly/templates', { token: ann, json: { name: ' Notes ', content: 'x' } });
    assert.equal(created.status, 201);
    const id = created.json.data.id;
    assert.equal(created.json.data.name, 'Notes');
    assert.equal((await call('PATCH', `/api/meterly/templates/${id}`, { token: ann, json: { content: 'y' } })).json.data.content, 'y');
    assert.equal((await call('GET', `/api/meterly/templates/${id}`, { token: bob })).status, 404);
    assert.deepEqual((await call('GET', '/api/meterly/templates', { token: bob })).json.data, []);

    const form = new FormData();
    form.append('file', new Blob([Uint8Array.from([0, 127, 255])], { type: 'image/png' }), 'a.png');
    form.append('name', 'a.png');
    form.append('mime_type', 'image/png');
    const up = await call('POST', `/api/meterly/templates/${id}/assets`, { token: ann, body: form });
    assert.equal(up.status, 201);
    assert.equal(up.json.data.size, 3);
    const asset = await call('GET', up.json.data.url, { token: ann });
    assert.deepEqual([...asset.buf], [0, 127, 255]);
    assert.equal((await call('GET', up.json.data.url, { token: bob })).status, 404);

    assert.equal((await call('POST', '/api/meterly/template-requests', { token: ann, json: { want: 'a' } })).status, 201);
    assert.equal((await call('GET', '/api/meterly/template-requests', { token: ann })).json.data.length, 1);

    // API keys go to members of the company the request names (the development company).
    const cy = await tokenOf('cy@company.dev');
    const key = { company_id: 'devco', enterprise_user_id: 'u1', monthly_limit: 300, period_key: '2026-12' };
    const ensure = (token, json) => call('POST', '/api/meterly/enterprise/users/api-key/ensure', { token, json });
    const first = await ensure(cy, key);
    const again = await ensure(cy, key);
    assert.equal(first.json.data.created, true);
    assert.equal(again.json.data.created, false);
    assert.equal(again.json.data.api_key, first.json.data.api_key);
    const refused = [
      [ann, { company_id: ' ' }, 400],
      [ann, key, 403],
      [cy, { ...key, company_id: 'c1' }, 403],
    ];
    for (const [token, json, status] of refused) assert.equal((await ensure(token, json)).status, status, JSON.stringify(json));
  } finally {
    await cloud.close();
  }
});
