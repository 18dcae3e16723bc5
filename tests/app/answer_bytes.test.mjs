// The exact text of every native answer and event whose record has a fixed key order: each row
// calls one command through build/halvon-driver against a small fixture and compares the bytes of
// the answer as printed (an exact text, or a pattern where values such as times and sizes vary).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { Driver, sourceDir, tempHome } from '../support/driver.mjs';
import { startModelServer } from '../fakes/loopback-model-server.mjs';

// A path or text as it stands inside a JSON string, made safe for a pattern.
const lit = (text) => JSON.stringify(text).slice(1, -1).replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const str = '"(?:[^"\\\\]|\\\\.)*"';
const bytes = '\\[(?:\\d{1,3},)*\\d{1,3}\\]';

// The answer's own text inside the driver's line {"id":N,"ok":<answer>}.
function answerText(msg) {
  assert.ok(!('error' in msg), `error: ${msg.error}`);
  const head = `{"id":${msg.id},"ok":`;
  assert.ok(msg.raw.startsWith(head) && msg.raw.endsWith('}'), msg.raw);
  return msg.raw.slice(head.length, -1);
}

// The payload's own text inside the driver's line {"event":<name>,"payload":<payload>}.
function payloadText(msg) {
  const head = `{"event":${JSON.stringify(msg.event)},"payload":`;
  assert.ok(msg.raw.startsWith(head) && msg.raw.endsWith('}'), msg.raw);
  return msg.raw.slice(head.length, -1);
}

function check(text, expected, label) {
  if (expected instanceof RegExp) assert.match(text, expected, label);
  else assert.equal(text, expected, label);
}

let home;
let work;
let d;
let metadata;
let model;
let browserLog;

before(async () => {
  home = tempHome();
  work = join(home, 'work');
  mkdirSync(join(work, 'sub'), { recursive: true });
  mkdirSync(join(work, 'only-dir', 'nested'), { recursive: true });
  writeFileSync(join(work, 'a.txt'), 'hello');
  writeFileSync(join(work, 'sub', 'inner.md'), '# hi\n');
  mkdirSync(join(home, 'Documents', 'Reports'), { recursive: true });
  for (const f of ['q1.xlsx', 'q2.xlsx', 'notes.pdf']) writeFileSync(join(home, 'Documents', 'Reports', f), 'x');

  // One application for text files, the default one, besides whatever the system lists.
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(apps, 'halvon-other.desktop'),
    '[Desktop Entry]\nType=Application\nName=Other Editor\nExec=true %f\nMimeType=text/plain;\n');
  writeFileSync(join(apps, 'mimeinfo.cache'), '[MIME Cache]\ntext/plain=halvon-other.desktop;\n');
  writeFileSync(join(home, 'config', 'mimeapps.list'), '[Default Applications]\ntext/plain=halvon-other.desktop\n');

  // The release document, its keys in an order of its own.
  const release = {
    mirrors: [],
    artifacts: [{ relativePath: 'https://127.0.0.1:1/halvon-9.9.9.zip' }],
    autoUpgrade: true,
    compatibility: { notice: 'Restart needed', minCompatibleVersion: '1.2.0', compatibleWithOlderVersions: false },
    publishedAt: '2026-12-01',
    notes: ' Fixes ',
    buildVersion: '42',
    baseVersion: '',
    releaseVersion: '9.9.9',
  };
  metadata = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(release));
  });
  await new Promise((resolve) => metadata.listen(0, '127.0.0.1', resolve));
  model = await startModelServer();

  browserLog = join(home, 'browser.log');
  d = new Driver({
    home,
    env: {
      PATH: `${join(sourceDir, 'tests', 'fakes', 'browser')}:${process.env.PATH}`,
      HALVON_ENGINE_SCRIPT: '/nonexistent/halvon-engine.js',
      HALVON_UPDATE_METADATA_URL: `http://127.0.0.1:${metadata.address().port}/meta.json`,
      HALVON_FAKE_BROWSER_LOG: browserLog,
      HALVON_FAKE_BROWSER_MODE: 'record',
      XDG_DATA_HOME: join(home, 'data'),
      XDG_DATA_DIRS: '/usr/share',
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CONFIG_DIRS: join(home, 'none'),
    },
  });
});

after(async () => {
  await d?.close().catch(() => {});
  d?.cleanup();
  await model?.close();
  await new Promise((resolve) => (metadata ? metadata.close(resolve) : resolve()));
  rmSync(home, { recursive: true, force: true });
});

test('every answer with a fixed key order is written in that order', async () => {
  const ok = async (cmd, args) => {
    const r = await d.call(cmd, args, 20000);
    assert.ok(!('error' in r), `${cmd}: ${r.error}`);
  };
  await ok('renderer_fs_allow_paths', { items: [{ path: work, recursive: true }] });
  await ok('append_log', { entry: { level: 'info', source: 'test', event: 'answer.bytes', message: 'one line' } });
  const appHome = `${lit(home)}/[^"]+`;
  const rows = [
    ['renderer_fs_stat', { path: join(work, 'a.txt') }, '{"isFile":true,"isDirectory":false,"size":5}'],
    ['renderer_fs_stat', { path: join(work, 'sub') }, /^{"isFile":false,"isDirectory":true,"size":\d+}$/],
    ['renderer_fs_read_dir', { path: join(work, 'sub') },
      `[{"name":"inner.md","path":${JSON.stringify(join(work, 'sub', 'inner.md'))},"isDirectory":false}]`],
    ['renderer_fs_read_dir', { path: join(work, 'only-dir') },
      `[{"name":"nested","path":${JSON.stringify(join(work, 'only-dir', 'nested'))},"isDirectory":true}]`],
    ['list_open_with_options', { path: join(work, 'a.txt') }, new RegExp(
      '^\\[{"id":"gio:desktop:halvon-other\\.desktop","label":"Other Editor","kind":"application","isDefault":true}' +
      `(?:,{"id":${str},"label":${str},"kind":"application","isDefault":false})*` +
      ',{"id":"reveal","label":"Open in folder","kind":"folder","isDefault":false}\\]$')],
    ['get_keyboard_input_status', {}, new RegExp(`^{"sourceId":${str},"isEnglish":(true|false),"needsWarning":(true|false)}$`)],
    ['get_runtime_log_config', {}, new RegExp(`^{"logToFile":(true|false),"logLevels":\\[(${str},)*${str}\\]}$`)],
    ['set_runtime_log_config', { logToFile: false, logLevels: ['info', 'error'] }, '{"logToFile":true,"logLevels":["error","info"]}'],
    ['get_log_paths', {}, new RegExp(`^{"appHome":"${appHome}","logDir":"${appHome}/logs","appLogPath":"${appHome}/logs/[^"/]+\\.log"}$`)],
    ['get_recent_runtime_logs', { limit: 1 }, new RegExp(`^\\[{"fileName":"[^"/]+\\.log","bytes":${bytes},"lineCount":[1-9]\\d*}\\]$`)],
    ['create_recent_logs_zip', { limit: 1 },
      new RegExp(`^{"fileName":"recent-logs-[^"/]+\\.zip","mimeType":"application/zip","bytes":${bytes},"lineCount":[1-9]\\d*}$`)],
    ['scan_workspace_folders', { input: { primary_exts: ['.xlsx'], secondary_exts: ['.pdf'] } }, new RegExp(
      `^\\[{"path":"${lit(join(home, 'Documents', 'Reports'))}","name":"Reports","score":[0-9.]+,"primary_count":2,` +
      '"secondary_count":1,"dominant_type":".xlsx","most_recent_mtime_ms":\\d+,"recent_7d":3,"recent_30d":0,"recent_90d":0}\\]$')],
    ['get_update_download_progress', {}, '{"phase":"idle","percent":null,"downloadedBytes":0,"totalBytes":null,"attempt":0}'],
    ['check_for_update', {},
      '{"version":"9.9.9","notes":"Fixes","baseVersion":"9.9.9","buildVersion":42,"publishedAt":"2026-12-01",' +
      '"compatibility":{"compatibleWithOlderVersions":false,"minCompatibleVersion":"1.2.0","notice":"Restart needed"},' +
      '"autoUpgrade":true,"artifactPath":"https://127.0.0.1:1/halvon-9.9.9.zip"}'],
    ['test_api', { apiKey: 'k', baseUrl: `${model.base}/ok`, model: 'm', language: null },
      '{"message":"OK from fake","model":"m","ok":true,"requestId":""}'],
  ];
  for (const [cmd, args, expected] of rows) {
    const msg = await d.call(cmd, args, 20000);
    check(answerText(msg), expected, `${cmd} ${JSON.stringify(args)}`);
  }
  // Without an engine the supervisor reports its first failed start and the wait before the next.
  const events = [
    ['sidecar:debug', new RegExp(`^{"message":"Sidecar engine path: ${str.slice(1, -1)}","source":${str}}$`)],
    ['sidecar:restarting', new RegExp(`^{"attempt":1,"delayMs":1000,"reason":${str}}$`)],
  ];
  for (const [name, expected] of events) {
    const event = await d.waitForEvent((e) => e.event === name, 20000, name);
    check(payloadText(event), expected, name);
  }
});

test('the update failure notice comes back as the installer wrote it', async () => {
  const notice =
    '{"message":"ditto copy failed; target may be read-only or permission denied","currentVersion":"1.0.0",' +
    '"expectedVersion":"","installerPath":"/tmp/h.dmg","logPath":"/tmp/h.log","targetApp":"/Applications/Halvon.app",' +
    '"createdAtMs":1765000000000}';
  const paths = JSON.parse(answerText(await d.call('get_log_paths')));
  writeFileSync(join(paths.appHome, 'update-failure.json'), notice + '\n');
  assert.equal(answerText(await d.call('consume_update_failure_notice')), notice);
  assert.equal(answerText(await d.call('consume_update_failure_notice')), 'null');
});

test('the sign-in callback payload has its members in order', async () => {
  const started = await d.call('start_login_flow', {
    cloudWebUrl: 'http://127.0.0.1:9',
    envKey: 'local',
    locale: 'en',
    authBackend: 'gatewyn',
    loginPath: '/account/login',
    gatewynAuthBase: 'http://127.0.0.1:9',
    deviceId: 'device-1',
  }, 20000);
  assert.equal(answerText(started), 'null');
  let opened = '';
  for (let i = 0; i < 300 && !/^open /m.test(opened); i++) {
    await sleep(20);
    opened = existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : '';
  }
  const login = new URL(/^open (\S+)/m.exec(opened)[1]);
  const callback = new URL(login.searchParams.get('next') ?? login.searchParams.get('toClient'));
  const traceId = callback.searchParams.get('trace_id');
  callback.searchParams.set('code', ' abc ');
  const res = await fetch(callback);
  assert.equal(res.status, 200);
  const event = await d.waitForEvent((e) => e.event === 'auth:login-callback', 20000, 'auth:login-callback');
  assert.equal(payloadText(event), `{"traceId":${JSON.stringify(traceId)},"hasGoogleToken":false,"code":"abc"}`);
});
