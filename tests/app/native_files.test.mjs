// The files the native program writes: a full disk leaves the old file and is reported to the
// page and in the log, parallel saves never collide, and the log is private to the user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, tempHome } from '../support/driver.mjs';

const noEngine = { HALVON_ENGINE_SCRIPT: '/nonexistent/halvon-engine.js' };

function mountTmpfs(dir, size) {
  mkdirSync(dir, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', dir], { stdio: 'ignore' });
}

function canMount() {
  if (process.getuid?.() !== 0) return false;
  try {
    execFileSync('sh', ['-c', 'd=$(mktemp -d) && mount -t tmpfs -o size=4k tmpfs "$d" && umount "$d" && rmdir "$d"'], {
      stdio: 'ignore',
    });
    return true;
  } catch {
    return false;
  }
}

async function logText(logDir, pattern, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const text = existsSync(logDir)
      ? readdirSync(logDir)
          .filter((f) => f.endsWith('.log'))
          .map((f) => readFileSync(join(logDir, f), 'utf8'))
          .join('')
      : '';
    if (pattern.test(text) || Date.now() > end) return text;
    await sleep(20);
  }
}

test('on a full disk, saving dev and language settings fails, says so, logs it and keeps the old file', { skip: !canMount() && 'needs root to mount a small tmpfs' }, async (t) => {
  const home = tempHome();
  const appHome = join(home, '.halvon-test');
  const logDir = join(appHome, 'logs');
  // The app home is a tiny file system; the log folder inside it has room of its own, so the
  // failure's log record can be read back. Both are in place before the program starts.
  mountTmpfs(appHome, '64k');
  mountTmpfs(logDir, '1m');
  const d = new Driver({ env: noEngine, home });
  t.after(async () => {
    await d.close().catch(() => {});
    for (const dir of [logDir, appHome]) {
      try { execFileSync('umount', [dir], { stdio: 'ignore' }); } catch {}
    }
    d.cleanup();
  });
  const file = join(appHome, 'dev-settings.json');
  assert.equal((await d.call('save_dev_settings', { json: '{"keep":1}' })).ok, null);
  assert.equal((await d.call('set_native_app_language', { language: 'en' })).ok, null);
  const languageBefore = readFileSync(join(appHome, 'user-defaults.json'), 'utf8');
  // Fill what is left.
  try {
    writeFileSync(join(appHome, 'filler'), Buffer.alloc(1024 * 1024));
  } catch {}

  const big = JSON.stringify({ text: 'x'.repeat(32 * 1024) });
  const failed = await d.call('save_dev_settings', { json: big });
  assert.equal(failed.error, 'write dev-settings failed: No space left on device');
  assert.equal(readFileSync(file, 'utf8'), '{"keep":1}');
  const language = await d.call('set_native_app_language', { language: 'zh' });
  assert.equal(language.error, 'failed to access macOS user defaults');
  assert.equal(readFileSync(join(appHome, 'user-defaults.json'), 'utf8'), languageBefore);
  // No temporary file is left behind.
  assert.deepEqual(readdirSync(appHome).filter((f) => f.endsWith('.tmp')), []);
  const log = await logText(logDir, /native_language\.save_failed/);
  assert.match(log, /dev_settings\.save_failed.*write dev-settings failed: No space left on device/);
  assert.match(log, /native_language\.save_failed.*No space left on device/);
});

test('parallel dev settings saves each leave one whole file and no temporary files', async (t) => {
  const d = new Driver({ env: noEngine });
  t.after(() => d.cleanup());
  const texts = Array.from({ length: 64 }, (_, i) => JSON.stringify({ i, pad: 'p'.repeat(i * 97) }));
  const answers = await Promise.all(texts.map((json) => d.call('save_dev_settings', { json })));
  for (const a of answers) assert.equal(a.ok, null, a.error);
  const appHome = join(d.home, '.halvon-test');
  const stored = readFileSync(join(appHome, 'dev-settings.json'), 'utf8');
  assert.ok(texts.includes(stored), 'the file is one of the saved texts, whole');
  assert.deepEqual(readdirSync(appHome).filter((f) => f.includes('.tmp')), []);
  await d.close();
});

test('log files are created 0600 in a 0700 folder, and an older open folder is tightened', async (t) => {
  const d0 = new Driver({ env: noEngine });
  const logDir = join(d0.home, '.halvon-test', 'logs');
  await d0.close();
  mkdirSync(logDir, { recursive: true });
  chmodSync(logDir, 0o755);
  const d = new Driver({ env: noEngine, home: d0.home });
  t.after(() => d.cleanup());
  const entry = { level: 'info', source: 'frontend', event: 'ui.test', message: 'hello' };
  assert.equal((await d.call('append_log', { entry })).ok, null);
  await logText(logDir, /ui\.test/);
  assert.equal(statSync(logDir).mode & 0o777, 0o700);
  const files = readdirSync(logDir).filter((f) => f.endsWith('.log'));
  assert.ok(files.length >= 1);
  for (const f of files) assert.equal(statSync(join(logDir, f)).mode & 0o777, 0o600, f);
  await d.close();
});
