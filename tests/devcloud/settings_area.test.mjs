// The development cloud's profile settings: a nickname change shows on the next profile read;
// bad values are refused with a clear message and change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevCloud } from '../../devcloud/server.mjs';
import { areasDirWithToken } from './support/areas.mjs';

const areasDir = () => areasDirWithToken(['identity.mjs', 'settings.mjs'], 'settings-areas-');

test('the nickname is changed for the signed-in user only, and bad values are refused', async () => {
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areasDir(),
  });
  const base = cloud.urls.identity;
  const call = async (method, p, token, json) => {
    const headers = { 'content-type': 'application/json' };
    if (token) headers.authorization = `Bearer ${token}`;
    const res = await fetch(base + p, { method, headers, body: json === undefined ? undefined : JSON.stringify(json) });
    return { status: res.status, json: await res.json().catch(() => null) };
  };
  try {
    const token = (await call('POST', '/__test/token', null, { email: 'ann@example.com' })).json.token;
    const other = (await call('POST', '/__test/token', null, { email: 'bob@example.com' })).json.token;
    const put = await call('PUT', '/api/gatewyn/auth/me', token, { nickname: '  Annie  ' });
    assert.equal(put.status, 200);
    assert.equal(put.json.data.nickname, 'Annie');
    assert.equal((await call('GET', '/api/gatewyn/auth/me', token)).json.data.nickname, 'Annie');
    assert.equal((await call('GET', '/api/gatewyn/auth/me', other)).json.data.nickname, 'bob');

    for (const [body, status, message] of [
      [{ nickname: '   ' }, 400, /must not be empty/],
      [{ nickname: 'x'.repeat(33) }, 400, /at most 32/],
      [{ nickname: 'a\nb' }, 400, /control characters/],
      [{ nickname: 42 }, 400, /must not be empty/],
      [{ ui_theme: 'neon' }, 400, /ui_theme/],
      [['nickname'], 400, /JSON object/],
    ]) {
      const r = await call('PUT', '/api/gatewyn/auth/me', token, body);
      assert.equal(r.status, status, JSON.stringify(body));
      assert.match(r.json.message, message);
    }
    assert.equal((await call('PUT', '/api/gatewyn/auth/me', 'not-a-token', { nickname: 'X' })).status, 401);
    assert.equal((await call('GET', '/api/gatewyn/auth/me', token)).json.data.nickname, 'Annie', 'refusals changed nothing');
  } finally {
    await cloud.close();
  }
});
