// The supervisor: an ended engine is restarted after a growing wait, and requests made meanwhile
// reach the new engine in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { control, eventsNamed, keeperOf, started, startWithFakeEngine, waitForRecorded } from './engine_harness.mjs';

const supervisorEvents = (d) => d.events.filter((e) => ['sidecar:restarting', 'sidecar:restarted'].includes(e.event));

test('a crashed engine is restarted after 1 s and requests made meanwhile reach the new one in order', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const firstPid = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid;
  await control(d, { action: 'kill' });
  await d.waitForEvent((e) => e.event === 'sidecar:restarting');
  const crashedAt = Date.now();
  for (let i = 0; i < 5; i++) assert.equal((await d.call('set_config', { key: `k${i}`, value: i })).ok, null);
  await started(d, 2);
  assert.ok(Date.now() - crashedAt >= 700);
  await d.waitForEvent((e) => e.event === 'sidecar:restarted');
  // The crash event comes from the stdout reader and is not ordered against the supervisor's.
  assert.deepEqual(eventsNamed(d, 'sidecar:crashed').map((e) => e.payload), [{ message: 'Sidecar process exited unexpectedly' }]);
  assert.deepEqual(supervisorEvents(d), [
    { event: 'sidecar:restarting', payload: { attempt: 1, delayMs: 1000, reason: 'sidecar process exited' } },
    { event: 'sidecar:restarted', payload: { attempts: 1 } },
  ]);
  const secondPid = eventsNamed(d, 'sidecar:fakeStarted')[1].payload.pid;
  assert.notEqual(secondPid, firstPid);
  const keeper = keeperOf(secondPid);
  const lines = await waitForRecorded(d, (l) => l.filter((x) => /"k\d"/.test(x)).length >= 5);
  const keys = lines.map((l) => JSON.parse(l).params?.key).filter((k) => /^k\d$/.test(k));
  assert.deepEqual(keys, ['k0', 'k1', 'k2', 'k3', 'k4']);
  await d.close();
  assert.match(d.stderr, new RegExp(`killing sidecar PID ${keeper}\n`));
});

for (const [name, action, env] of [
  ['an engine that closes only its stderr', { action: 'close-stderr' }, {}],
  ['an engine that closes only its stdout', { action: 'close-stdout' }, {}],
  ['an engine that exits cleanly', { action: 'exit', code: 0 }, {}],
]) {
  test(`${name} counts as ended and is replaced`, async (t) => {
    const d = startWithFakeEngine({ env });
    t.after(() => d.cleanup());
    await started(d);
    await control(d, action);
    await d.waitForEvent((e) => e.event === 'sidecar:restarting');
    await d.waitForEvent((e) => e.event === 'sidecar:restarted', 5000);
    await started(d, 2);
    await d.close();
  });
}

test('invalid UTF-8 on stdout ends the engine: crashed, killed, restarted', async (t) => {
  const lines = Buffer.concat([
    Buffer.from('{"event":"before","data":1}\n{"event":"x","data":"'),
    Buffer.from([0xff]),
    Buffer.from('"}\n{"event":"after","data":1}\n'),
  ]);
  const d = startWithFakeEngine({ lines });
  t.after(() => d.cleanup());
  await d.waitForEvent((e) => e.event === 'sidecar:restarting');
  const names = d.events.map((e) => e.event).filter((n) => !['sidecar:debug', 'sidecar:fakeStarted'].includes(n));
  assert.deepEqual(names.slice(0, 3), ['sidecar:before', 'sidecar:crashed', 'sidecar:restarting']);
  // The first engine still had its streams open: the supervisor killed it before relaunching,
  // and it was reaped (no zombie left behind).
  await started(d, 2);
  const firstPid = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid;
  await waitUntilGone(firstPid, { zombieCounts: false });
  await d.close();
});

test('the engine dies with the program, even when the program is killed', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const pid = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid;
  d.child.kill('SIGKILL');
  await d.exited;
  // Its new parent may be an init that never reaps; a zombie is dead enough here.
  await waitUntilGone(pid, { zombieCounts: true });
});

// Resolves once `pid` no longer names a process (or, with zombieCounts, only a zombie).
async function waitUntilGone(pid, { zombieCounts, timeoutMs = 5000 }) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let state = null;
    try { state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0]; } catch {}
    if (state === null || (zombieCounts && state === 'Z')) return;
    if (Date.now() > end) throw new Error(`process ${pid} still alive (state ${state})`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
