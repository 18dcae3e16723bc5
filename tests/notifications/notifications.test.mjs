// Task-complete notifications through build/halvon-driver against a fake notification service on a
// private session bus, and the osascript fallbacks with a fake osascript on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer } from 'node:net';
import readline from 'node:readline';

import { Driver, buildDir, sourceDir } from '../support/driver.mjs';

// A process that prints JSON lines; lines are collected and awaited.
function lineProcess(cmd, args, env, stderr = 'inherit') {
  const child = spawn(cmd, args, { env, stdio: ['pipe', 'pipe', stderr] });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (text) => {
    lines.push(text);
    for (const w of [...waiters]) w();
  });
  const waitFor = (pred, what, timeoutMs = 20000) => new Promise((resolve, reject) => {
    const check = () => {
      const hit = lines.find(pred);
      if (hit === undefined) return false;
      waiters.splice(waiters.indexOf(check), 1);
      clearTimeout(timer);
      resolve(hit);
      return true;
    };
    const timer = setTimeout(() => { waiters.splice(waiters.indexOf(check), 1); reject(new Error(`timed out waiting for ${what}`)); }, timeoutMs);
    waiters.push(check);
    check();
  });
  return { child, lines, waitFor, kill: () => { try { child.kill('SIGKILL'); } catch {} } };
}

async function privateBus(t) {
  // Its complaint about the fd limit when run as root is noise.
  const bus = lineProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { PATH: process.env.PATH }, 'ignore');
  t.after(() => bus.kill());
  return (await bus.waitFor((l) => l.startsWith('unix:'), 'the bus address')).trim();
}

async function fakeService(t, address) {
  const svc = lineProcess(join(buildDir, 'fake-notification-service'), [], { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: address });
  t.after(() => svc.kill());
  await svc.waitFor((l) => l.includes('"ready":true'), 'the fake service to own its name');
  const calls = () => svc.lines.map((l) => JSON.parse(l)).filter((m) => m.method === 'Notify');
  const nextNotify = async (count) => {
    await svc.waitFor(() => calls().length >= count, `Notify call ${count}`);
    return calls()[count - 1];
  };
  // Each line answers once its signal has left the service (and, for a forged one, has been
  // routed by the bus), so the signals of lines sent one after another reach the driver in order.
  let sent = 0;
  const send = async (line) => {
    svc.child.stdin.write(line + '\n');
    sent += 1;
    const count = sent;
    await svc.waitFor(() => svc.lines.filter((l) => l.startsWith('{"invoked":')).length >= count, `the service to send "${line}"`);
  };
  return { svc, nextNotify, send };
}

// A copy of the driver outside the build tree counts as an installed application.
function installedDriver(t) {
  const dir = mkdtempSync(join(tmpdir(), 'halvon-installed-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const binary = join(dir, 'halvon-driver');
  copyFileSync(join(buildDir, 'halvon-driver'), binary);
  chmodSync(binary, 0o755);
  return binary;
}

// A folder with a fake osascript; its runs are logged to osascript.log there.
function fakeOsascript(t, mode) {
  const dir = mkdtempSync(join(tmpdir(), 'halvon-osascript-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync(join(dir, 'bin'));
  copyFileSync(join(sourceDir, 'tests', 'fakes', 'fake-osascript-notify.mjs'), join(dir, 'bin', 'osascript'));
  chmodSync(join(dir, 'bin', 'osascript'), 0o755);
  const log = join(dir, 'osascript.log');
  return {
    env: { PATH: `${join(dir, 'bin')}:${process.env.PATH}`, FAKE_OSASCRIPT_LOG: log, FAKE_OSASCRIPT_MODE: mode },
    runs: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : []),
  };
}

function startDriver(t, options) {
  const d = new Driver(options);
  t.after(() => d.cleanup());
  return d;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The runtime log records of the notification flow, in order.
function notificationLog(home) {
  const dir = join(home, '.halvon-test', 'logs');
  if (!existsSync(dir)) return [];
  return readdirSync(dir).sort().flatMap((f) => readFileSync(join(dir, f), 'utf8').split('\n').filter(Boolean))
    .map((l) => JSON.parse(l)).filter((r) => r.event.startsWith('notification.task_complete.'));
}

// Waits until the log holds `events` in this order (other records may come between).
async function expectLogged(home, events) {
  let seen = [];
  for (let i = 0; i < 200; i++) {
    seen = notificationLog(home).map((r) => r.event.replace('notification.task_complete.', ''));
    let at = 0;
    for (const e of seen) if (e === events[at]) at++;
    if (at === events.length) return notificationLog(home);
    await sleep(100);
  }
  assert.fail(`expected ${events.join(', ')} in the log, saw ${seen.join(', ')}`);
}

test('an installed build notifies with a default action, and only a click from the service brings the window forward', async (t) => {
  const address = await privateBus(t);
  const fake = await fakeService(t, address);
  const d = startDriver(t, { binary: installedDriver(t), env: { DBUS_SESSION_BUS_ADDRESS: address } });

  assert.deepEqual(await d.call('show_task_complete_notification', { title: '  Task done \n', body: '\u3000All 3 steps finished ' }),
    { id: 1, ok: null });
  const n = await fake.nextNotify(1);
  assert.equal(n.summary, 'Task done');
  assert.equal(n.body, 'All 3 steps finished');
  assert.deepEqual(n.actions, ['default', 'Open']);
  assert.equal(n.hints['sound-name'], "'message-new-instant'");

  // Clicks on someone else's notification, other actions and forged signals are not ours. The
  // driver handles the signals in the order they were sent, so when the real click has brought
  // the window forward, any of these would have done so before it.
  await fake.send(`invoke ${n.id + 100} default`);
  await fake.send(`invoke ${n.id} dismiss`);
  await fake.send(`forge ${n.id} default`);
  await fake.send(`invoke ${n.id} default`);
  await d.waitForEvent((e) => e.event === 'driver:activate-main-window', 10000, 'the main window activation');
  assert.equal(d.events.filter((e) => e.event === 'driver:activate-main-window').length, 1);
  const log = await expectLogged(d.home, ['requested', 'macos.authorization_requesting', 'completed',
    'macos.authorization_granted', 'macos.request_adding', 'macos.request_succeeded', 'macos.click_focus_window']);
  assert.equal(log.filter((r) => r.event.endsWith('click_focus_window')).length, 1);
  assert.equal(log[0].message, 'Task completion notification requested (title_len=9, body_len=20)');
  assert.match(log.find((r) => r.event.endsWith('request_succeeded')).message,
    /^macOS task-complete notification scheduled request halvon-task-complete-\d+$/);
  assert.equal((await d.close()).code, 0);
});

test('a development build and a disabled switch use the plain notification, which has nothing to click', async (t) => {
  const address = await privateBus(t);
  const fake = await fakeService(t, address);
  const dev = startDriver(t, { env: { DBUS_SESSION_BUS_ADDRESS: address } });
  const installedOff = startDriver(t, {
    binary: installedDriver(t),
    env: { DBUS_SESSION_BUS_ADDRESS: address, HALVON_FORCE_MACOS_NOTIFICATION_CENTER: ' No ' },
  });
  assert.equal((await dev.call('show_task_complete_notification', { title: 'a', body: 'b' })).ok, null);
  assert.deepEqual((await fake.nextNotify(1)).actions, []);
  assert.equal((await installedOff.call('show_task_complete_notification', { title: 'c', body: 'd' })).ok, null);
  const second = await fake.nextNotify(2);
  assert.equal(second.summary, 'c');
  assert.deepEqual(second.actions, []);
  // The service answers the next notification after it has sent the click, on the same bus
  // connection, so the driver has read the click by the time that answer reaches it.
  await fake.send(`invoke ${second.id} default`);
  assert.equal((await installedOff.call('show_task_complete_notification', { title: 'e', body: 'f' })).ok, null);
  assert.equal((await fake.nextNotify(3)).summary, 'e');
  assert.equal(installedOff.events.filter((e) => e.event === 'driver:activate-main-window').length, 0);
  const devLog = await expectLogged(dev.home, ['requested', 'macos.skipped_non_bundle', 'macos.fallback_legacy_succeeded']);
  assert.match(devLog[1].message, /not running from an installed app bundle/);
  const offLog = await expectLogged(installedOff.home, ['requested', 'macos.skipped_non_bundle', 'macos.fallback_legacy_succeeded']);
  assert.equal(offLog[1].message,
    'Skipping macOS UNUserNotificationCenter because HALVON_FORCE_MACOS_NOTIFICATION_CENTER disabled it.');
});

test('without a notification service osascript runs, System Events first, with title and body as arguments', async (t) => {
  const address = await privateBus(t);
  const osa = fakeOsascript(t, 'deny-system-events');
  const d = startDriver(t, { env: { ...osa.env, DBUS_SESSION_BUS_ADDRESS: address } });
  const title = 'Quote " and \\ backslash';
  const body = 'line one\nline two';
  assert.equal((await d.call('show_task_complete_notification', { title, body })).ok, null);
  const runs = osa.runs();
  assert.equal(runs.length, 2);
  for (const run of runs) {
    assert.equal(run.LANG, 'en_US.UTF-8');
    assert.equal(run.LC_ALL, 'en_US.UTF-8');
    assert.equal(run.argv[0], '-e');
    assert.deepEqual(run.argv.slice(2), ['--', title, body]);
    assert.ok(run.argv[1].startsWith('\non run argv\n'));
    assert.ok(!run.argv[1].includes('Quote'));
  }
  assert.ok(runs[0].argv[1].includes('tell application "System Events"\n  display notification'));
  assert.ok(!runs[1].argv[1].includes('System Events'));
});

test('an installed build whose service is missing answers at once and falls back later', async (t) => {
  const address = await privateBus(t);
  const osa = fakeOsascript(t, 'ok');
  const d = startDriver(t, { binary: installedDriver(t), env: { ...osa.env, DBUS_SESSION_BUS_ADDRESS: address } });
  assert.equal((await d.call('show_task_complete_notification', { title: 't', body: 'b' })).ok, null);
  const log = await expectLogged(d.home, ['requested', 'completed', 'macos.authorization_failed',
    'macos.permission_blocked', 'macos.authorization_failed', 'macos.fallback_legacy_failed',
    'macos.fallback_osascript', 'macos.fallback_succeeded']);
  assert.match(log.find((r) => r.event.endsWith('permission_blocked')).message,
    /^macOS notification permission blocked: failed to request macOS notification authorization: .+\. System prompt cannot be re-shown after denial; user must re-enable in System Settings\.$/);
  assert.equal(osa.runs().length, 1);
});

test('when every way fails the answer is one clear error', async (t) => {
  const missing = 'failed to run osascript for macOS notification: No such file or directory';
  const cases = [
    { mode: null, error: `macOS fallback notification failed after primary path error: ${missing}; secondary attempt failed: ${missing}` },
    { mode: 'fail-silent', error: 'macOS fallback notification failed after primary path error: failed to show macOS fallback task-complete notification; secondary attempt failed: failed to show macOS fallback task-complete notification' },
  ];
  for (const c of cases) {
    const env = c.mode ? fakeOsascript(t, c.mode).env : { PATH: '/usr/bin:/bin' };
    // No session bus at all: the driver must neither hang nor start one.
    const d = startDriver(t, { env });
    const r = await d.call('show_task_complete_notification', { title: 't', body: 'b' }, 30000);
    assert.equal(r.error, c.error);
    const failed = (await expectLogged(d.home, ['macos.fallback_failed'])).at(-1);
    assert.deepEqual([failed.level, failed.message], ['error', c.error]);
  }
});

test('a bus that accepts the connection and then says nothing costs a bounded wait, not a hang', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'halvon-silent-bus-'));
  const sockets = [];
  const server = createServer((socket) => sockets.push(socket));
  await new Promise((resolve) => server.listen(join(dir, 'bus'), resolve));
  t.after(() => { for (const s of sockets) s.destroy(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  const d = startDriver(t, { env: { PATH: '/usr/bin:/bin', DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(dir, 'bus')}` } });
  const r = await d.call('show_task_complete_notification', { title: 't', body: 'b' }, 30000);
  assert.match(r.error, /^macOS fallback notification failed after primary path error: /);
  const legacy = (await expectLogged(d.home, ['macos.fallback_legacy_failed']))
    .find((r) => r.event.endsWith('fallback_legacy_failed'));
  assert.equal(legacy.message, 'macOS NSUserNotificationCenter fallback failed; continuing with osascript: failed to access NSUserNotificationCenter');
});
