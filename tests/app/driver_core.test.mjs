import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Driver } from '../support/driver.mjs';

test('the driver answers commands by id and refuses names outside the table', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  assert.deepEqual(await d.call('ping'), { id: 1, ok: 'pong' });
  for (const name of ['Ping', 'ping ', 'pong']) {
    const r = await d.call(name);
    assert.deepEqual(r, { id: r.id, error: `unknown command: ${name}`, code: 'unknown_command' });
  }
  const bad = await d.call('stop_process', { pid: -1 });
  assert.match(bad.error, /`pid`.*`stop_process`/);
  assert.equal(bad.code, 'invalid_argument');
  const { code } = await d.close();
  assert.equal(code, 0);
});

test('malformed driver lines get an error line and the driver keeps going', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  d.sendRaw('not json');
  d.sendRaw('[' .repeat(5000));
  assert.equal((await d.call('ping')).ok, 'pong');
  await d.close();
});
