// The log commands through the real dispatcher (build/halvon-driver), and the files they leave
// under the app home, byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, tempHome } from '../support/driver.mjs';

const KEY_FILE = /^UTC[+-]\d{4}_\d{4}-\d\d-\d\d-\d\d-\d\dZ\.log$/;

async function waitForFile(path, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!existsSync(path)) {
    if (Date.now() > deadline) throw new Error(`${path} did not appear within ${timeoutMs} ms`);
    await sleep(20);
  }
  return readFileSync(path, 'utf8');
}

function ok(answer) {
  assert.ok(!('error' in answer), `unexpected error: ${answer.error}`);
  return answer.ok;
}

test('append_log writes a compact sorted line under the app home, and the readers give it back', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());

  const paths = ok(await d.call('get_log_paths'));
  assert.match(paths.appHome, /\/\.halvon(-enterprise)?(-test)?$/);
  assert.equal(paths.appHome.slice(0, d.home.length + 1), d.home + '/');
  assert.equal(paths.logDir, join(paths.appHome, 'logs'));

  assert.equal(ok(await d.call('append_log', {
    entry: {
      level: 'WARNING ', source: 'frontend', event: 'ui.test', message: '  hello \u00e9  ', sessionId: 's1',
      traceId: '   ', extra: 'ignored',
      data: { maxTokens: 5, apiKey: 'k', nested: [{ Authorization: 'x', keep: ' v ' }] },
    },
  })), null);

  const logPath = ok(await d.call('get_log_paths')).appLogPath;
  assert.match(logPath.split('/').pop(), KEY_FILE);
  const content = readFileSync(logPath, 'utf8');
  assert.ok(content.endsWith('\n'));
  const lines = content.slice(0, -1).split('\n');
  for (const line of lines) {
    const record = JSON.parse(line);
    assert.deepEqual(Object.keys(record), Object.keys(record).sort(), line);
    assert.equal(JSON.stringify(record), line, 'compact with no blanks');
  }
  const line = lines.find((l) => l.includes('"ui.test"'));
  const { ts } = JSON.parse(line);
  assert.match(ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z$/);
  assert.equal(line,
    '{"component":"app","data":{"apiKey":"[REDACTED]","maxTokens":5,"nested":[{"Authorization":"[REDACTED]","keep":"v"}]},' +
    `"event":"ui.test","level":"warn","message":"hello \u00e9","sessionId":"s1","source":"frontend","ts":"${ts}"}`);

  // The engine may append its own records meanwhile, so each reading is checked against the file
  // as it was read: the log only ever grows at its end.
  const countLines = (buf) => buf.toString('utf8').split('\n').filter(Boolean).length;
  const recent = ok(await d.call('get_recent_runtime_logs', {}));
  assert.equal(recent.length, 1);
  assert.equal(recent[0].fileName, logPath.split('/').pop());
  const recentBytes = Buffer.from(recent[0].bytes);
  const contentBytes = Buffer.from(content);
  assert.ok(recentBytes.subarray(0, contentBytes.length).equals(contentBytes));
  assert.ok(readFileSync(logPath).subarray(0, recentBytes.length).equals(recentBytes));
  assert.equal(recent[0].lineCount, countLines(recentBytes));

  const zip = ok(await d.call('create_recent_logs_zip', { limit: 1 }));
  assert.match(zip.fileName, /^recent-logs-UTC[+-]\d{4}_\d{4}-\d\d-\d\d-\d\d-\d\dZ\.zip$/);
  assert.equal(zip.mimeType, 'application/zip');
  const zipPath = join(d.home, 'recent.zip');
  writeFileSync(zipPath, Buffer.from(zip.bytes));
  assert.equal(execFileSync('unzip', ['-Z1', zipPath], { encoding: 'utf8' }), recent[0].fileName + '\n');
  const zipped = execFileSync('unzip', ['-p', zipPath, recent[0].fileName]);
  assert.ok(zipped.subarray(0, recentBytes.length).equals(recentBytes));
  assert.ok(readFileSync(logPath).subarray(0, zipped.length).equals(zipped));
  assert.equal(zip.lineCount, countLines(zipped));

  await d.close();
});

test('bad entries and arguments are refused with texts that name them', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  const cases = [
    ['append_log', {}, /`entry` of command `append_log`: missing/],
    ['append_log', { entry: { event: 'e' } }, /`entry` of command `append_log`: field `source`: missing/],
    ['append_log', { entry: { source: 'frontend' } }, /`entry` of command `append_log`: field `event`: missing/],
    ['append_log', { entry: { source: 'frontend', event: 'e', message: 7 } }, /field `message`: expected a string, got 7/],
    ['append_log', { entry: 'text' }, /`entry`.*expected a log record/],
    ['set_runtime_log_config', { logLevels: [] }, /`logToFile` of command `set_runtime_log_config`/],
    ['set_runtime_log_config', { logToFile: true, logLevels: 'info' }, /`logLevels`/],
    ['get_recent_runtime_logs', { limit: -1 }, /`limit` of command `get_recent_runtime_logs`/],
    ['create_recent_logs_zip', { limit: 'all' }, /`limit` of command `create_recent_logs_zip`/],
  ];
  for (const [cmd, args, error] of cases) {
    const answer = await d.call(cmd, args);
    assert.match(answer.error ?? '', error, `${cmd} ${JSON.stringify(args)}`);
  }
  // None of the refused entries reached the log.
  const recent = ok(await d.call('get_recent_runtime_logs'));
  const text = recent.map((f) => Buffer.from(f.bytes).toString()).join('');
  assert.ok(!text.includes('"source":"frontend"'), text);
  await d.close();
});

test('the level configuration comes from the environment and can be replaced', async (t) => {
  const d = new Driver({ env: { HALVON_LOG_LEVELS: 'debug, ERROR ,bogus' } });
  t.after(() => d.cleanup());
  assert.deepEqual(ok(await d.call('get_runtime_log_config')), { logToFile: true, logLevels: ['error', 'debug'] });
  assert.deepEqual(ok(await d.call('set_runtime_log_config', { logToFile: false, logLevels: ['INFO', 'nope'] })),
    { logToFile: true, logLevels: ['info'] });
  assert.deepEqual(ok(await d.call('get_runtime_log_config')), { logToFile: true, logLevels: ['info'] });
  assert.deepEqual(ok(await d.call('set_runtime_log_config', { logToFile: true, logLevels: [] })),
    { logToFile: true, logLevels: ['audit', 'error', 'warn', 'info'] });

  ok(await d.call('set_runtime_log_config', { logToFile: true, logLevels: ['error'] }));
  assert.equal(ok(await d.call('append_log', { entry: { source: 'frontend', event: 'dropped', level: 'info' } })), null);
  assert.equal(ok(await d.call('append_log', { entry: { source: 'frontend', event: 'kept', level: 'error' } })), null);
  const text = ok(await d.call('get_recent_runtime_logs')).map((f) => Buffer.from(f.bytes).toString()).join('');
  assert.ok(text.includes('"event":"kept"') && !text.includes('"event":"dropped"'), text);
  await d.close();
});

test('open_log_folder hands the log folder to the desktop opener', async (t) => {
  const home = tempHome();
  const bin = join(home, 'bin');
  const record = join(home, 'opened.txt');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$1" > "${record}.tmp"\nmv "${record}.tmp" "${record}"\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const d = new Driver({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
  t.after(() => d.cleanup());
  const { logDir } = ok(await d.call('get_log_paths'));
  assert.equal(ok(await d.call('open_log_folder')), null);
  assert.equal(await waitForFile(record), `1\n${logDir}\n`);
  await d.close();
});

test('without HOME or USERPROFILE every log command says it cannot find the folder', async (t) => {
  const d = new Driver({ env: { HOME: undefined } });
  t.after(() => d.cleanup());
  assert.equal((await d.call('get_log_paths')).error, 'failed to resolve log paths');
  for (const cmd of ['open_log_folder', 'get_recent_runtime_logs', 'create_recent_logs_zip'])
    assert.equal((await d.call(cmd)).error, 'failed to resolve log directory', cmd);
  assert.equal((await d.call('append_log', { entry: { source: 'frontend', event: 'e' } })).error,
    'failed to resolve log directory');
  await d.close();
  assert.deepEqual(readdirSync(d.home), []);
});

test('answers list their fields in the records\' declared order, not sorted', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  ok(await d.call('append_log', { entry: { level: 'info', source: 'frontend', event: 'ui.order', message: 'm' } }));
  const logPath = ok(await d.call('get_log_paths')).appLogPath;
  await waitForFile(logPath);
  const cases = [
    ['get_runtime_log_config', {}, (a) => a, ['logToFile', 'logLevels']],
    ['set_runtime_log_config', { logToFile: true, logLevels: ['info'] }, (a) => a, ['logToFile', 'logLevels']],
    ['get_log_paths', {}, (a) => a, ['appHome', 'logDir', 'appLogPath']],
    ['get_recent_runtime_logs', {}, (a) => a[0], ['fileName', 'bytes', 'lineCount']],
    ['create_recent_logs_zip', {}, (a) => a, ['fileName', 'mimeType', 'bytes', 'lineCount']],
  ];
  for (const [cmd, args, pick, keys] of cases) {
    assert.deepEqual(Object.keys(pick(ok(await d.call(cmd, args)))), keys, cmd);
  }
  // A workspace scan proposes a folder holding enough matching files.
  mkdirSync(join(d.home, '.config'), { recursive: true });
  writeFileSync(join(d.home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
  const docs = join(d.home, 'Documents', 'reports');
  mkdirSync(docs, { recursive: true });
  for (const n of ['a', 'b', 'c']) writeFileSync(join(docs, `${n}.docx`), 'x');
  const folders = ok(await d.call('scan_workspace_folders', { input: { primary_exts: ['.docx'], secondary_exts: [] } }));
  assert.ok(folders.length > 0, 'the scan proposed no folder');
  assert.deepEqual(Object.keys(folders[0]), ['path', 'name', 'score', 'primary_count', 'secondary_count',
    'dominant_type', 'most_recent_mtime_ms', 'recent_7d', 'recent_30d', 'recent_90d']);
  await d.close();
});
