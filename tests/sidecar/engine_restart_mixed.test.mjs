// Restart paths that mix engine ends, failed launches and broken stdin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';

import {
  control, fakeEngine, logged, started, startWithFakeEngine, waitForRecorded, waitUntil,
} from './engine_harness.mjs';
import { tempHome } from '../support/driver.mjs';

test('the engine ends, the first relaunch fails, the second succeeds: restarted with attempts 2', async (t) => {
  const dir = tempHome('halvon-engine-');
  const script = join(dir, 'halvon-engine.js');
  copyFileSync(fakeEngine, script);
  const d = startWithFakeEngine({ script });
  t.after(() => d.cleanup());
  await started(d);
  await control(d, { action: 'exit', code: 3 });
  await d.waitForEvent((e) => e.event === 'sidecar:restarting');
  renameSync(script, script + '.away');
  await d.waitForEvent((e) => e.event === 'sidecar:restarting' && e.payload.attempt === 2, 5000);
  renameSync(script + '.away', script);
  await d.waitForEvent((e) => e.event === 'sidecar:restarted', 5000);
  const seen = d.events.filter((e) => ['sidecar:restarting', 'sidecar:restarted'].includes(e.event));
  assert.deepEqual(seen, [
    { event: 'sidecar:restarting', payload: { attempt: 1, delayMs: 1000, reason: 'sidecar process exited' } },
    {
      event: 'sidecar:restarting',
      payload: {
        attempt: 2,
        delayMs: 2000,
        reason: `start failed: Sidecar engine not found at "${script}". Ensure bundle.resources includes ../sidecar/halvon-engine.js`,
      },
    },
    { event: 'sidecar:restarted', payload: { attempts: 2 } },
  ]);
  await started(d, 2);
  await d.close();
});

test('a request that finds the engine stdin closed is kept for the next engine', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const { pid } = d.events.find((e) => e.event === 'sidecar:fakeStarted').payload;
  await control(d, { action: 'close-stdin' });
  await waitUntil(() => !existsSync(`/proc/${pid}/fd/0`), 10000, 'the engine to close its stdin');
  // The first request after that dies in the failed write; the stdin queue then closes.
  await d.call('set_config', { key: 'lost-in-write', value: 1 });
  await waitUntil(() => logged(d, 'Failed to write to sidecar stdin'), 10000, 'the failed write');
  await d.call('set_config', { key: 'kept', value: 2 });
  const restarting = await d.waitForEvent((e) => e.event === 'sidecar:restarting');
  assert.deepEqual(restarting.payload, {
    attempt: 1,
    delayMs: 1000,
    reason: 'failed to forward to sidecar stdin: channel closed',
  });
  await started(d, 2);
  const lines = await waitForRecorded(d, (l) => l.some((x) => x.includes('"kept"')));
  assert.ok(!lines.some((x) => x.includes('lost-in-write')));
  await d.close();
});
