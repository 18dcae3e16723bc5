// The engine host under load and against a stuck engine: requests keep the page's order, waits
// are bounded, answers go only to the request that asked, and a silent engine is replaced.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

import {
  control, eventsNamed, fakeEngine, started, startWithFakeEngine, waitForRecorded, waitUntil,
} from './engine_harness.mjs';

const enginePid = (d, n = 0) => eventsNamed(d, 'sidecar:fakeStarted')[n].payload.pid;

function resumeOnExit(t, pid) {
  t.after(() => {
    try { process.kill(pid, 'SIGCONT'); } catch {}
  });
}

test('2,000 set_config calls reach the engine in the order they were sent', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const count = 2000;
  const answers = [];
  for (let i = 0; i < count; i++) answers.push(d.call('set_config', { key: 'permissionMode', value: i }, 30000));
  for (const a of await Promise.all(answers)) assert.equal(a.ok, null);
  const lines = await waitForRecorded(d, (l) => l.length >= count, 30000);
  const values = lines.map((l) => JSON.parse(l).params.value);
  const inversions = values.filter((v, i) => i > 0 && v < values[i - 1]).length;
  assert.equal(inversions, 0);
  assert.deepEqual(values, Array.from({ length: count }, (_, i) => i));
  await d.close();
});

test('an engine that stops answering pings is killed and restarted through the normal path', async (t) => {
  const d = startWithFakeEngine({
    env: {
      HALVON_ENGINE_PING_INTERVAL_MS: '100',
      HALVON_ENGINE_PING_DEADLINE_MS: '1000',
      FAKE_ENGINE_RECORD_PINGS: 'on',
    },
  });
  t.after(() => d.cleanup());
  await started(d);
  const pid = enginePid(d);
  resumeOnExit(t, pid);
  // Pings are answered while the engine runs: nothing restarts. One ping goes out only after the
  // last was answered and the interval passed, so fifteen of them outlast the deadline.
  const pings = (lines) => lines.filter((l) => JSON.parse(l).method === 'ping').length;
  await waitForRecorded(d, (l) => pings(l) >= 15, 30000, '15 pings');
  assert.deepEqual(eventsNamed(d, 'sidecar:restarting'), []);
  process.kill(pid, 'SIGSTOP');
  const restarting = await d.waitForEvent((e) => e.event === 'sidecar:restarting', 20000);
  assert.match(restarting.payload.reason, /did not answer a ping within 1000 ms/);
  await started(d, 2);
  assert.notEqual(enginePid(d, 1), pid);
  // The new engine takes requests.
  assert.equal((await d.call('set_config', { key: 'after', value: 1 })).ok, null);
  await waitForRecorded(d, (l) => l.some((x) => x.includes('"after"')));
  await d.close();
});

test('with the engine stopped, queued commands are refused and get_config times out from its call, before them', async (t) => {
  const d = startWithFakeEngine({
    env: { HALVON_ENGINE_PING_INTERVAL_MS: '0', HALVON_ENGINE_SEND_WAIT_MS: '10000' },
  });
  t.after(() => d.cleanup());
  await started(d);
  const pid = enginePid(d);
  resumeOnExit(t, pid);
  process.kill(pid, 'SIGSTOP');
  // Large values fill the pipe after a few requests; the stdin queue and the request queue
  // then fill too. Each waits for room for 10 s at most, get_config for its answer 3 s from
  // its call, however long it waited for room: its time-out comes before the first refusal.
  const big = 'x'.repeat(16 * 1024);
  const arrived = [];
  const calls = Array.from({ length: 200 }, (_, i) =>
    d.call('set_config', { key: `k${i}`, value: big }, 60000).then((a) => {
      if (a.error) arrived.push('refused');
      return a;
    }));
  const timedOut = await d.call('get_config', {}, 60000).then((a) => {
    arrived.push('get_config');
    return a;
  });
  assert.deepEqual([timedOut.error, timedOut.code], ['timed out waiting for sidecar config', 'timeout']);
  const answers = await Promise.all(calls);
  assert.equal(arrived[0], 'get_config', `answered in the order ${arrived.slice(0, 5)}`);
  const refused = answers.filter((a) => a.error);
  const restarts = eventsNamed(d, 'sidecar:restarting').map((e) => e.payload);
  assert.ok(refused.length > 50, `${refused.length} refused; restarts: ${JSON.stringify(restarts)}`);
  for (const a of refused) {
    assert.equal(a.error, 'the engine is not taking requests: its request queue stayed full');
    assert.equal(a.code, 'timeout');
  }
  process.kill(pid, 'SIGCONT');
  // Once the engine reads again, what it had taken reaches it, the last of it too (on a busy
  // machine that can take longer than a new request's wait for room), and new requests go through.
  const lastTaken = answers.findLastIndex((a) => !a.error);
  await waitForRecorded(d, (l) => l.some((x) => x.includes(`"k${lastTaken}"`)), 60000);
  const alive = await d.call('set_config', { key: 'alive', value: 1 }, 20000);
  assert.equal(alive.ok, null, JSON.stringify(alive));
  await d.close();
});

test('an answer carrying another request id never reaches the waiting command', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'hold' } });
  t.after(() => d.cleanup());
  await started(d);
  const first = d.call('get_config');
  const [firstLine] = await waitForRecorded(d, (l) => l.length >= 1);
  const firstId = JSON.parse(firstLine).params.requestId;
  const second = d.call('get_config');
  assert.equal((await first).error, 'sidecar config response channel closed');
  const lines = await waitForRecorded(d, (l) => l.length >= 2);
  const secondId = JSON.parse(lines[1]).params.requestId;
  assert.notEqual(firstId, secondId);
  const emit = (data) => control(d, { action: 'emit', lines: [JSON.stringify({ event: 'config', data })] });
  // The late answer to the displaced request is not the newer one's.
  await emit({ model: 'late', requestId: firstId });
  await emit({ model: 'mine', requestId: secondId });
  assert.deepEqual((await second).ok, { model: 'mine' });
  await d.close();
});

test('stop_process signals only the engine and its children, and says when it did not', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const outsider = spawn('sleep', ['30'], { stdio: 'ignore' });
  t.after(() => outsider.kill('SIGKILL'));
  const alive = (pid) => {
    try { process.kill(pid, 0); return true; } catch { return false; }
  };
  const refused = await d.call('stop_process', { pid: outsider.pid });
  assert.equal(refused.error, `Refusing to signal PID ${outsider.pid}: not the engine or one of its processes`);
  assert.ok(alive(outsider.pid));
  const gone = await d.call('stop_process', { pid: 2147483647 });
  assert.equal(gone.error, 'Failed to kill PID 2147483647: No such process');
  const range = await d.call('stop_process', { pid: 0 });
  assert.equal(range.error, 'Refusing to signal PID 0: not a single process id');

  await control(d, { action: 'spawn' });
  const child = (await d.waitForEvent((e) => e.event === 'sidecar:fakeSpawned')).payload.pid;
  assert.equal((await d.call('stop_process', { pid: child })).ok, null);
  // Gone, or a zombie the engine has yet to collect.
  const ended = () => {
    try {
      return !alive(child) || readFileSync(`/proc/${child}/stat`, 'utf8').includes(') Z');
    } catch {
      return true;  // collected between the two looks
    }
  };
  while (!ended()) await new Promise((r) => setTimeout(r, 20));
  assert.equal((await d.call('stop_process', { pid: enginePid(d) })).ok, null);
  await d.waitForEvent((e) => e.event === 'sidecar:restarting');
  await d.close();
});

test('an engine stdout line over 64 MiB is dropped with a warning and the next line still arrives', async (t) => {
  const cap = 64 * 1024 * 1024;
  const huge = `{"event":"huge","data":"${'x'.repeat(cap + 1024)}"}`;
  const d = startWithFakeEngine({
    lines: `{"event":"before","data":1}\n${huge}\n{"event":"after","data":{"n":2}}\n`,
  });
  t.after(() => d.cleanup());
  await d.waitForEvent((e) => e.event === 'sidecar:after', 20000, 'the line after the huge one');
  const relayed = d.events.filter((e) => ['sidecar:before', 'sidecar:huge', 'sidecar:after'].includes(e.event));
  assert.deepEqual(relayed, [
    { event: 'sidecar:before', payload: 1 },
    { event: 'sidecar:after', payload: { n: 2 } },
  ]);
  // The engine goes on serving requests on the same streams.
  assert.equal((await d.call('set_config', { key: 'permissionMode', value: 'ask' })).ok, null);
  await d.close();
  const logDir = join(d.home, '.halvon-test', 'logs');
  const warnings = readdirSync(logDir)
    .flatMap((f) => readFileSync(join(logDir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)))
    .filter((r) => r.component === 'sidecar-manager' && r.event === 'sidecar.warn')
    .map((r) => r.message);
  assert.ok(warnings.includes(`Sidecar stdout line over ${cap} bytes dropped`), JSON.stringify(warnings));
});

// Live processes naming `dir` on their command line.
function survivors(dir) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, 'latin1').includes(dir)) continue;
      const state = readFileSync(`/proc/${entry}/stat`, 'latin1').replace(/^.*\) /s, '')[0];
      if (state !== 'Z' && state !== 'X') found.push(Number(entry));
    } catch {}
  }
  return found;
}

test('what a program hid away and left behind by killing its own helper ends while the engine runs on', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  const dir = mkdtempSync(join(tmpdir(), 'halvon-keeper-'));
  t.after(() => {
    for (const pid of survivors(dir)) try { process.kill(pid, 'SIGKILL'); } catch {}
    rmSync(dir, { recursive: true, force: true });
  });
  const helper = eventsNamed(d, 'sidecar:fakeStarted')[0].payload.env.HALVON_REAPER_BINARY;
  assert.ok(helper, 'the engine is told of the containment helper');
  // Under the default helper, a process hidden in a session of its own with an emptied
  // environment, then a SIGKILL to the helper.
  const attack = '/bin/sh "$0" away "$1"; while ! [ -e "$1/hidden" ]; do sleep 0.01; done; kill -KILL $PPID; sleep 30';
  const escaper = join(dirname(fakeEngine), 'escaper.sh');
  await control(d, { action: 'run', argv: [helper, '--', '/bin/sh', '-c', attack, escaper, dir] });
  await waitUntil(() => existsSync(join(dir, 'hidden')), 10000, 'the process hidden away');
  await waitUntil(() => survivors(dir).length === 0, 10000, 'the hidden process ended', () => `: ${survivors(dir).join(' ')}`);
  assert.equal(eventsNamed(d, 'sidecar:fakeStarted').length, 1, 'the engine runs on');
  assert.deepEqual(eventsNamed(d, 'sidecar:restarting'), []);
  assert.equal((await d.call('set_config', { key: 'after', value: 1 })).ok, null);
  await d.close();
});
