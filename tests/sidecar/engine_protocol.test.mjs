// The engine line protocol through the real driver and supervisor, with the fake engine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { control, eventsNamed, keeperOf, started, startWithFakeEngine, waitForRecorded } from './engine_harness.mjs';
import { buildDir } from '../support/driver.mjs';

test('engine-bound commands write exact request lines with sorted keys', async (t) => {
  const d = startWithFakeEngine({ env: { FAKE_ENGINE_REPLIES: 'auto' } });
  t.after(() => d.cleanup());
  await started(d);
  const calls = [
    ['set_config', { key: 'model', value: 'x' }],
    ['set_config', { key: '', value: null, managed: true, traceId: 't-1' }],
    ['python_runtime_warmup', {}],
    ['install_git', {}],
    ['get_config', {}],
    ['python_runtime_status', {}],
    ['runtime_deps_status', {}],
    ['runtime_deps_gc', {}],
    ['runtime_deps_ensure', { lane: 'py', deps: { z: 1, a: [2] } }],
    ['run_script', { lane: 'py' }],
    ['run_script', { lane: 'js', script: 's', filePath: '/f', args: ['a'], deps: ['d'], timeout: 5, env: { K: 'v' }, traceId: 'tr' }],
  ];
  for (const [cmd, args] of calls) {
    const r = await d.call(cmd, args);
    assert.ok(!('error' in r), `${cmd}: ${r.error}`);
  }
  const lines = await waitForRecorded(d, (l) => l.length >= calls.length);
  // Requests that wait for an answer carry the id the engine echoes in it.
  assert.deepEqual(lines, [
    '{"method":"setConfig","params":{"key":"model","managed":false,"traceId":null,"value":"x"}}',
    '{"method":"setConfig","params":{"key":"","managed":true,"traceId":"t-1","value":null}}',
    '{"method":"pythonRuntimeWarmup","params":{}}',
    '{"method":"installGit","params":{}}',
    '{"method":"getConfig","params":{"requestId":"host-1"}}',
    '{"method":"pythonRuntimeStatus","params":{"requestId":"host-2"}}',
    '{"method":"runtimeDepsStatus","params":{"lane":"","requestId":"host-3"}}',
    '{"method":"runtimeDepsGC","params":{"lane":"","maxAgeHours":0,"maxEntries":0,"requestId":"host-4"}}',
    '{"method":"runtimeDepsEnsure","params":{"bootstrapOnly":false,"deps":{"a":[2],"z":1},"lane":"py","requestId":"host-5","traceId":""}}',
    '{"method":"runScript","params":{"args":[],"deps":[],"env":{},"file_path":"","lane":"py","requestId":"host-6","script":"","timeout":0,"traceId":""}}',
    '{"method":"runScript","params":{"args":["a"],"deps":["d"],"env":{"K":"v"},"file_path":"/f","lane":"js","requestId":"host-7","script":"s","timeout":5,"traceId":"tr"}}',
  ]);
  await d.close();
});

test('mistyped arguments fail before anything reaches the engine', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  for (const [cmd, args, key] of [
    ['runtime_deps_gc', { maxAgeHours: -1 }, 'maxAgeHours'],
    ['run_script', { lane: 'py', timeout: 1.5 }, 'timeout'],
    ['run_script', {}, 'lane'],
    ['set_config', { key: 'k' }, 'value'],
    ['runtime_deps_ensure', { lane: 'py' }, 'deps'],
  ]) {
    const r = await d.call(cmd, args);
    assert.match(r.error ?? '', new RegExp(`\`${key}\`.*\`${cmd}\``), cmd);
  }
  await d.call('install_git');
  const lines = await waitForRecorded(d, (l) => l.length >= 1);
  assert.deepEqual(lines, ['{"method":"installGit","params":{}}']);
  await d.close();
});

test('the engine gets its environment on top of the user environment, with no built-in keys, and node its options', async (t) => {
  const d = startWithFakeEngine({
    env: { HALVON_VOLC_WEB_SEARCH_API_KEY: 'users-own-key', NODE_BINARY: '/nonexistent/node', HALVON_PYTHON_BINARY: '/nonexistent/python3' },
  });
  t.after(() => d.cleanup());
  const start = await started(d);
  const { env, pid, execArgv } = eventsNamed(d, 'sidecar:fakeStarted')[0].payload;
  assert.ok(start && pid > 0);
  const keeper = keeperOf(pid);
  // Node keeps V8's young generation small: an idle engine does not sit on start-up's.
  assert.deepEqual(execArgv, ['--max-semi-space-size=1']);
  // Node's allocator gives large freed blocks back, set for the engine alone (the marker).
  assert.equal(env.GLIBC_TUNABLES, 'glibc.malloc.mmap_threshold=131072');
  assert.equal(env.HALVON_ENGINE_OWN_TUNABLES, '1');
  assert.equal(env.HALVON_APP_HOME, `${d.home}/.halvon-test`);
  assert.equal(env.HALVON_LOG_DIR, `${d.home}/.halvon-test/logs`);
  assert.match(env.HALVON_NODE_BINARY, /node$/);
  assert.notEqual(env.HALVON_NODE_BINARY, '/nonexistent/node');
  assert.equal(env.HALVON_VOLC_WEB_SEARCH_API_KEY, 'users-own-key');
  assert.equal(env.HALVON_WEBSEARCH_TIMEOUT_MS, '30000');
  for (const unset of ['HALVON_MODEL', 'HALVON_BASE_URL', 'HALVON_LOCK_MODEL_CONFIG', 'HALVON_ALIYUN_SEARCH_API_KEY'])
    assert.equal(env[unset], undefined, unset);
  // The Pyodide runtime is passed exactly when the build placed it beside the program.
  const pyodide = join(buildDir, 'pyodide-runtime');
  assert.equal(env.HALVON_PYODIDE_PATH, existsSync(join(pyodide, 'pyodide.mjs')) ? pyodide : undefined);
  const debug = eventsNamed(d, 'sidecar:debug').map((e) => e.payload);
  assert.deepEqual(debug.slice(0, 2), [
    { message: `Sidecar engine path: "${start.payload.argv[1]}"`, source: 'halvon-desktop' },
    { message: 'Engine file exists: true', source: 'halvon-desktop' },
  ]);
  await d.close();
  assert.match(d.stderr, new RegExp(`killing sidecar PID ${keeper}\n`));
});

test("the user's own allocator setting reaches the engine unchanged, with no marker", async (t) => {
  const d = startWithFakeEngine({ env: { GLIBC_TUNABLES: 'glibc.malloc.arena_max=4' } });
  t.after(() => d.cleanup());
  await started(d);
  const { env } = eventsNamed(d, 'sidecar:fakeStarted')[0].payload;
  assert.equal(env.GLIBC_TUNABLES, 'glibc.malloc.arena_max=4');
  assert.equal(env.HALVON_ENGINE_OWN_TUNABLES, undefined);
  await d.close();
});

test('relay: only well-formed events with valid names reach the page, data unchanged', async (t) => {
  const lines = [
    '',
    '    ',
    'not json at all',
    '[1,2]',
    '42',
    '{"event":7,"data":{}}',
    '{"event":"a.b","data":1}',
    '{"event":"config"}',
    '{"event":"__halvonLog","data":{"source":"engine","event":"engine.test","message":"hi"}}',
    '{"event":"__halvonLog","data":{"event":"no.source"}}',
    '{"event":"token","data":{"text":"héllo 你好","n":[1,{"deep":true}]}}',
    '{"event":"status","data":"busy"}',
    '{"event":"done-1/x:y_z","data":null}',
  ].join('\r\n') + '\n';
  const d = startWithFakeEngine({ lines });
  t.after(() => d.cleanup());
  await d.waitForEvent((e) => e.event === 'sidecar:done-1/x:y_z');
  const relayed = d.events.filter((e) => e.event.startsWith('sidecar:') && !['sidecar:debug', 'sidecar:fakeStarted'].includes(e.event));
  assert.deepEqual(relayed, [
    { event: 'sidecar:unknown', payload: null },
    { event: 'sidecar:unknown', payload: null },
    { event: 'sidecar:unknown', payload: {} },
    { event: 'sidecar:config', payload: null },
    { event: 'sidecar:token', payload: { text: 'héllo 你好', n: [1, { deep: true }] } },
    { event: 'sidecar:status', payload: 'busy' },
    { event: 'sidecar:done-1/x:y_z', payload: null },
  ]);
  await d.close();
  // Engine records keep their own fields; the reader's warnings and errors are native records.
  const logDir = join(d.home, '.halvon-test', 'logs');
  const records = readdirSync(logDir).flatMap((f) => readFileSync(join(logDir, f), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)));
  const engineRecord = records.find((r) => r.event === 'engine.test');
  assert.equal(engineRecord.source, 'engine');
  assert.equal(engineRecord.message, 'hi');
  const messages = records.filter((r) => r.component === 'sidecar-manager').map((r) => r.message);
  assert.ok(messages.includes('Sidecar stdout (non-JSON): not json at all'));
  assert.ok(messages.some((m) => m.startsWith('Invalid sidecar log payload: ')));
  assert.ok(messages.some((m) => m.startsWith('-> emit FAILED: Event name must include only')));
  assert.ok(messages.includes('Emitting event: sidecar:config'));
  assert.ok(!messages.some((m) => m.includes('sidecar:token')), 'streaming events are relayed without a log line');
});

test('a computer-use request is answered on stdin, in request order, and never relayed', async (t) => {
  const d = startWithFakeEngine();
  t.after(() => d.cleanup());
  await started(d);
  await control(d, {
    action: 'emit',
    lines: [
      '{"event":"cuaAction","data":{"action":"hover","requestId":"r1","params":{}}}',
      '{"event":"cuaAction"}',
      '{"event":"cuaAction","data":{"action":"Click","requestId":"r3"}}',
      '{"event":"cuaAction","data":"not an object"}',
    ],
  });
  const lines = await waitForRecorded(d, (l) => l.filter((x) => x.includes('cuaActionResult')).length >= 4);
  const results = lines.filter((x) => x.includes('cuaActionResult'));
  assert.deepEqual(results, [
    '{"data":{"requestId":"r1","result":{"error":"Unknown CUA action: hover","ok":false}},"event":"cuaActionResult"}',
    '{"data":{"requestId":"","result":{"error":"Unknown CUA action: ","ok":false}},"event":"cuaActionResult"}',
    '{"data":{"requestId":"r3","result":{"error":"Unknown CUA action: Click","ok":false}},"event":"cuaActionResult"}',
    '{"data":{"requestId":"","result":{"error":"Unknown CUA action: ","ok":false}},"event":"cuaActionResult"}',
  ]);
  assert.equal(eventsNamed(d, 'sidecar:cuaAction').length, 0);
  await d.close();
});

test('with HALVON_DEBUG the engine stderr lines reach the page as debug events', async (t) => {
  const d = startWithFakeEngine({ env: { HALVON_DEBUG: 'TRUE' } });
  t.after(() => d.cleanup());
  await started(d);
  await control(d, { action: 'stderr', text: 'engine says hi' });
  await d.waitForEvent((e) => e.event === 'sidecar:debug' && e.payload.source === 'sidecar-stderr');
  assert.deepEqual(eventsNamed(d, 'sidecar:debug').find((e) => e.payload.source === 'sidecar-stderr').payload, {
    message: 'engine says hi',
    source: 'sidecar-stderr',
  });
  await d.close();
});
