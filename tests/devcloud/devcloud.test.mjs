// The development cloud's frame: services on their own ports, areas loaded from a folder, data
// kept across restarts, errors answered as JSON.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDevCloud } from '../../devcloud/server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const areasDir = path.join(here, 'fixture-areas');
const freePorts = { identity: 0, accountCentre: 0, cloud: 0 };

async function call(url, init = {}) {
  const res = await fetch(url, init);
  return { status: res.status, json: await res.json() };
}

test('each service answers on its own port and only its own routes', async () => {
  const cloud = await startDevCloud({ dataDir: mkdtempSync(path.join(os.tmpdir(), 'devcloud-')), ports: freePorts, areasDir });
  try {
    assert.equal(new Set(Object.values(cloud.urls)).size, 3);
    for (const [service, url] of Object.entries(cloud.urls)) {
      assert.deepEqual((await call(`${url}/health`)).json, { ok: true, service });
    }
    assert.equal((await call(`${cloud.urls.identity}/counter/1`, { method: 'POST' })).status, 404);
    assert.equal((await call(`${cloud.urls.cloud}/counter/1`)).status, 405);
    const failed = await call(`${cloud.urls.identity}/fail`);
    assert.deepEqual(failed, { status: 422, json: { error: 'no such thing', message: 'no such thing', code: 'E_FIXTURE' } });
    const echoed = await call(`${cloud.urls.cloud}/echo`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer t0k' },
      body: JSON.stringify({ a: [1] }),
    });
    assert.deepEqual(echoed.json, { body: { a: [1] }, bearer: 't0k' });
    const bad = await call(`${cloud.urls.cloud}/echo`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{' });
    assert.equal(bad.status, 400);
  } finally {
    await cloud.close();
  }
});

test('an area keeps its data across a restart, and a damaged file is set aside', async () => {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'devcloud-'));
  let cloud = await startDevCloud({ dataDir, ports: freePorts, areasDir });
  await call(`${cloud.urls.cloud}/counter/2`, { method: 'POST' });
  await cloud.close();
  cloud = await startDevCloud({ dataDir, ports: freePorts, areasDir });
  assert.equal((await call(`${cloud.urls.cloud}/counter/3`, { method: 'POST' })).json.count, 5);
  await cloud.close();
  assert.equal(JSON.parse(readFileSync(path.join(dataDir, 'counter.json'), 'utf8')).count, 5);

  writeFileSync(path.join(dataDir, 'counter.json'), '{"count": ');
  cloud = await startDevCloud({ dataDir, ports: freePorts, areasDir });
  try {
    assert.equal((await call(`${cloud.urls.cloud}/counter/1`, { method: 'POST' })).json.count, 1);
  } finally {
    await cloud.close();
  }
});
