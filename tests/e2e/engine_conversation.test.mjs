// The real program (build/halvon-driver) with the real engine and a fake model server: a
// streamed conversation in which the model writes a file after the user allows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

import { Driver, buildDir, sourceDir, tempHome } from '../support/driver.mjs';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';

// The program finds the engine beside itself (build/sidecar, where the build installs it);
// a tree where only the engine was built points it at the bundle directly.
function engineEnv() {
  if (existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))) return {};
  const bundle = join(sourceDir, 'engine', 'dist', 'halvon-engine.js');
  assert.ok(existsSync(bundle), `no engine: build it with "cd engine && npm run build" (${bundle})`);
  return { HALVON_ENGINE_SCRIPT: bundle };
}

test('the program holds a streamed conversation with a tool call through the real engine', async (t) => {
  const fake = await startFakeModelServer();
  const home = tempHome('halvon-e2e-');
  const work = join(home, 'project');
  mkdirSync(work);
  const d = new Driver({ home, env: engineEnv() });
  t.after(async () => {
    d.cleanup();
    await fake.close();
  });
  const named = (name) => d.events.filter((e) => e.event === name);
  const waitNamed = (name, pred = () => true, timeoutMs = 20000) =>
    d.waitForEvent((e) => e.event === name && pred(e.payload), timeoutMs, name);

  // The conversation commands come with the session module; a build without it cannot hold one.
  const probe = await d.call('list_sessions', {});
  if (probe.code === 'not_available') {
    t.skip('the session commands are not in this build');
    return;
  }
  const started = await waitNamed('sidecar:sidecarStarted');
  const instance = started.payload.appInstanceId;
  assert.ok(instance);

  for (const [key, value] of [
    ['baseUrl', fake.url],
    ['apiKey', 'sk-e2e-key'],
  ]) {
    assert.deepEqual(await d.call('set_config', { key, value }), { id: d.nextId - 1, ok: null });
  }
  assert.equal((await d.call('switch_model', { model: 'fake-model', managed: true })).ok, null);
  const sessionId = 'session_e2e_1';
  assert.equal((await d.call('set_work_dir', { path: work, sessionId })).ok, null);
  const changed = await waitNamed('sidecar:workDirChanged');
  assert.equal(changed.payload.sessionId, sessionId);

  fake.enqueue(
    { text: ['I will ', 'write it. '], toolCalls: [{ name: 'Write', arguments: { file_path: 'hello.txt', content: 'Hello from Halvon\n' } }] },
    { text: ['Created ', 'hello.txt', '.'] },
  );
  const sent = await d.call('send_message', { message: 'Create hello.txt', mode: 'code', sessionId, attachments: [], traceId: 'e2e-trace' });
  assert.equal(sent.ok, null);

  const ask = await waitNamed('sidecar:permissionRequest');
  assert.equal(ask.payload.toolName, 'Write');
  assert.equal(ask.payload.sessionId, sessionId);
  assert.equal((await d.call('permission_response', { id: ask.payload.id, decision: 'allow' })).ok, null);

  const done = await waitNamed('sidecar:complete');
  assert.equal(done.payload.reason, 'success');
  assert.equal(done.payload.traceId, 'e2e-trace');
  const text = named('sidecar:token').map((e) => e.payload.text).join('');
  assert.equal(text, 'I will write it. Created hello.txt.');
  const call = named('sidecar:toolCall')[0].payload;
  const result = named('sidecar:toolResult')[0].payload;
  assert.deepEqual([call.name, result.id, result.isError], ['Write', call.id, false]);
  const change = named('sidecar:changeRecorded')[0].payload;
  assert.equal(change.filePath, join(realpathSync(work), 'hello.txt'));
  assert.equal(readFileSync(join(work, 'hello.txt'), 'utf8'), 'Hello from Halvon\n');

  // Every stream and session event names the engine instance that sent it.
  for (const e of d.events.filter((x) => /^sidecar:(token|toolCall|toolResult|changeRecorded|complete)$/.test(x.event))) {
    assert.equal(e.payload._appInstanceId, instance, e.event);
  }
  // Log records and computer-use requests are never relayed to the page.
  assert.equal(d.events.filter((e) => e.event === 'sidecar:__halvonLog' || e.event === 'sidecar:cuaAction').length, 0);
  // The model was reached with the pushed key, and the second request carried the tool result.
  assert.equal(fake.requests.length, 2);
  assert.equal(fake.requests[0].headers.authorization, 'Bearer sk-e2e-key');
  assert.equal(fake.requests[1].messages.at(-1).role, 'tool');
  // The conversation is kept in the app home the program gave the engine (named by the build).
  const homes = ['.halvon', '.halvon-test', '.halvon-enterprise', '.halvon-enterprise-test'];
  const file = homes.map((h) => join(home, h, 'engine', 'sessions', `${sessionId}.jsonl`)).find((f) => existsSync(f));
  assert.ok(file, 'the session journal exists under the app home');
  // One record per line; a message record replaces the message of its index.
  const saved = new Map();
  for (const line of readFileSync(file, 'utf8').split('\n').filter(Boolean)) {
    const r = JSON.parse(line);
    if (r.t === 'm') saved.set(r.i, r.m);
    if (r.t === 'x') for (const i of [...saved.keys()]) if (i >= r.n) saved.delete(i);
  }
  assert.deepEqual([...saved.keys()].sort((a, b) => a - b).map((i) => saved.get(i).role), ['user', 'assistant', 'assistant']);

  const { code } = await d.close();
  assert.equal(code, 0);
});
