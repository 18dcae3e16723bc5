// The development cloud's frame: services on their own ports, areas loaded from a folder, data
// kept across restarts, errors answered as JSON.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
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

// The process form: in the background (standard input closed or a terminal it may not read) it
// keeps serving; only when asked does the end of standard input stop it.
test('as a process it keeps serving without standard input unless told to exit with it', async () => {
  const server = path.join(here, '..', '..', 'devcloud', 'server.mjs');
  const cases = [
    { args: [], keepsServing: true },
    { args: ['--exit-with-stdin'], keepsServing: false },
  ];
  for (const c of cases) {
    const dataDir = mkdtempSync(path.join(os.tmpdir(), 'devcloud-'));
    const portArgs = ['--identity-port', '0', '--account-port', '0', '--cloud-port', '0'];
    const child = spawn(process.execPath, [server, '--data-dir', dataDir, ...portArgs, ...c.args], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, HOME: dataDir },
    });
    const exited = once(child, 'exit');
    let out = '';
    child.stdout.setEncoding('utf8');
    const ready = await Promise.race([
      new Promise((resolve) =>
        child.stdout.on('data', (chunk) => {
          out += chunk;
          if (out.includes('\n')) resolve(JSON.parse(out.slice(0, out.indexOf('\n'))));
        }),
      ),
      exited.then(() => null),
    ]);
    assert.ok(ready?.ready, `ready line for ${c.args}`);
    if (c.keepsServing) {
      const health = await call(`${ready.urls.identity}/health`);
      assert.equal(health.status, 200);
      assert.equal(child.exitCode, null);
      child.kill('SIGTERM');
      assert.deepEqual(await exited, [0, null]);
    } else {
      assert.deepEqual(await exited, [0, null]);
    }
  }
});
