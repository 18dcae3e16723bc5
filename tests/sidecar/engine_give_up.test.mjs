// The supervisor gives up after five consecutive failed launches; engine-bound commands then
// answer "channel closed". The waits add up to 28 s, so this file runs on its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { startWithFakeEngine } from './engine_harness.mjs';

test('a missing engine script: five restarting events with growing waits, then give-up and channel closed', async (t) => {
  const script = '/nonexistent/sidecar/halvon-engine.js';
  const d = startWithFakeEngine({ script });
  t.after(() => d.cleanup());
  const began = Date.now();
  // Queued while the engine is down; discarded when the supervisor gives up.
  assert.equal((await d.call('set_config', { key: 'k', value: 1 })).ok, null);
  await d.waitForEvent((e) => e.event === 'sidecar:error', 40000, 'sidecar:error');
  const elapsed = Date.now() - began;
  assert.ok(elapsed >= 27000, `gave up after ${elapsed} ms`);

  const reason = `start failed: Sidecar engine not found at "${script}". Ensure bundle.resources includes ../sidecar/halvon-engine.js`;
  const restarting = d.events.filter((e) => e.event === 'sidecar:restarting').map((e) => e.payload);
  assert.deepEqual(restarting, [1000, 2000, 5000, 10000, 10000].map((delayMs, i) => ({ attempt: i + 1, delayMs, reason })));
  const message = `Sidecar restart failed after 5 attempts: ${reason}`;
  const tail = d.events.filter((e) => ['sidecar:restartFailed', 'sidecar:error'].includes(e.event));
  assert.deepEqual(tail, [
    { event: 'sidecar:restartFailed', payload: { attempts: 5, message, reason } },
    { event: 'sidecar:error', payload: { message } },
  ]);
  assert.ok(d.events.some((e) => e.event === 'sidecar:debug' && e.payload.message === 'Engine file exists: false'));
  assert.equal(d.events.filter((e) => e.event === 'sidecar:restarted').length, 0);

  for (const [cmd, args] of [['set_config', { key: 'k', value: 1 }], ['get_config', {}], ['install_git', {}], ['run_script', { lane: 'py' }]])
    assert.deepEqual(await d.call(cmd, args), { id: d.nextId - 1, error: 'channel closed', code: 'channel_closed' }, cmd);
  await d.close();
  assert.equal((d.stderr.match(/Failed to start sidecar: Sidecar engine not found/g) ?? []).length, 6);
});
