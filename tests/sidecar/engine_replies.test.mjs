// Reply slots: one waiter per kind, the newest wins, answers are paired by kind, each command has
// its own time-out.
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { control, eventsNamed, started, startWithFakeEngine, waitForRecorded } from './engine_harness.mjs';

const reply = (d, event, data) =>
  control(d, { action: 'emit', lines: [JSON.stringify(data === undefined ? { event } : { event, data })] });

test('a newer get_config displaces the older waiter, and the next answer goes to the newer one', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const first = d.call('get_config');
  await waitForRecorded(d, (l) => l.length >= 1);
  const second = d.call('get_config');
  assert.deepEqual(await first, { id: 1, error: 'sidecar config response channel closed', code: 'channel_closed' });
  await waitForRecorded(d, (l) => l.length >= 2);
  await reply(d, 'config', { model: 'm' });
  assert.deepEqual((await second).ok, { model: 'm' });
  await d.close();
});

test('the three runtime-dependency commands share one slot', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const ensure = d.call('runtime_deps_ensure', { lane: 'py', deps: [] });
  await waitForRecorded(d, (l) => l.length >= 1);
  const status = d.call('runtime_deps_status', { lane: 'py' });
  const displaced = await ensure;
  assert.deepEqual([displaced.error, displaced.code], ['runtime deps ensure response channel closed', 'channel_closed']);
  await waitForRecorded(d, (l) => l.length >= 2);
  await reply(d, 'runtimeDepsResponse', { answering: 'whatever' });
  assert.deepEqual((await status).ok, { answering: 'whatever' });
  // An answer without data is null, for the command and for the page alike.
  const run = d.call('run_script', { lane: 'py' });
  await waitForRecorded(d, (l) => l.length >= 4);
  await reply(d, 'runScriptResponse');
  assert.equal((await run).ok, null);
  await d.waitForEvent((e) => e.event === 'sidecar:runScriptResponse');
  await d.close();
});

test('get_config times out after 3 s; a late answer is still relayed and then the slot is empty', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const began = Date.now();
  const r = await d.call('get_config', {}, 8000);
  const waited = Date.now() - began;
  assert.deepEqual([r.error, r.code], ['timed out waiting for sidecar config', 'timeout']);
  assert.ok(waited >= 2900 && waited < 6000, `waited ${waited} ms`);
  await reply(d, 'config', { late: true });
  await d.waitForEvent((e) => e.event === 'sidecar:config');
  assert.deepEqual(eventsNamed(d, 'sidecar:config')[0].payload, { late: true });
  // The late answer emptied the slot: the next request gets the next answer, not the late one.
  const next = d.call('get_config');
  await waitForRecorded(d, (l) => l.length >= 3);
  await reply(d, 'config', { fresh: true });
  assert.deepEqual((await next).ok, { fresh: true });
  await d.close();
});

test('python_runtime_status times out after 5 s', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const began = Date.now();
  const r = await d.call('python_runtime_status', {}, 10000);
  assert.equal(r.error, 'timed out waiting for python runtime status');
  assert.ok(Date.now() - began >= 4900);
  await d.close();
});

test('at exit a command still waiting for the engine is answered, the engine is gone and no crash is reported', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const enginePid = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid;
  // run_script waits up to ten minutes for its answer.
  const waiting = d.call('run_script', { lane: 'py' }, 30000);
  await waitForRecorded(d, (l) => l.length >= 1);
  const began = Date.now();
  const { code } = await d.close(20000);
  assert.equal(code, 0);
  // The driver gives commands in flight 5 s, then stops the engine host, which ends their waits.
  assert.ok(Date.now() - began < 9000, `exit took ${Date.now() - began} ms`);
  assert.deepEqual(await waiting, { id: 1, error: 'run script response channel closed', code: 'channel_closed' });
  // Gone, or a zombie its new parent has yet to collect.
  let state = '';
  try { state = readFileSync(`/proc/${enginePid}/stat`, 'utf8').replace(/^.*\) /s, '')[0]; } catch {}
  assert.ok(state === '' || state === 'Z', `the engine outlived the program (state ${state})`);
  assert.deepEqual(eventsNamed(d, 'sidecar:crashed'), []);
  assert.deepEqual(eventsNamed(d, 'sidecar:restarting'), []);
});

test('an engine that stopped reading and ignores SIGTERM does not hold up the exit', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const enginePid = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.pid;
  await control(d, { action: 'hang' });
  await waitForRecorded(d, (l) => l.length >= 1);
  // Enough to fill the pipe, the engine's stdin queue and part of the request queue, so that the
  // supervisor waits for room.
  const big = 'x'.repeat(64 * 1024);
  const sent = [];
  for (let i = 0; i < 40; i++) sent.push(d.call('set_config', { key: `k${i}`, value: big }, 20000));
  for (const r of await Promise.all(sent)) assert.equal(r.ok, null);
  const began = Date.now();
  const { code } = await d.close(20000);
  assert.equal(code, 0);
  assert.ok(Date.now() - began < 5000, `exit took ${Date.now() - began} ms`);
  let state = '';
  try { state = readFileSync(`/proc/${enginePid}/stat`, 'utf8').replace(/^.*\) /s, '')[0]; } catch {}
  assert.ok(state === '' || state === 'Z', `the engine outlived the program (state ${state})`);
});
