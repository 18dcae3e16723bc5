// The model behind the membership's API key: by default the fake model server; with a developer's
// own endpoint, the API-key answer hands out its key and a pass-through that names the
// developer's model, whatever built-in model name the page asks for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startDevCloud } from '../../devcloud/server.mjs';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';
import { areasDirWithToken } from './support/areas.mjs';
import { cloudCaller } from './support/call.mjs';

const areasDir = areasDirWithToken(['credits.mjs', 'environments.mjs', 'identity.mjs', 'model.mjs'], 'model-area-');

async function withCloud(env, fn) {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'devcloud-model-'));
  const cloud = await startDevCloud({ dataDir, env, areasDir, ports: { identity: 0, accountCentre: 0, cloud: 0 } });
  try {
    const call = cloudCaller(cloud.urls.identity);
    const token = (await call('POST', '/__test/token', { json: { email: 'ann@example.com' } })).json.token;
    const ensure = (await call('POST', '/api/meterly/membership/api-key/ensure', { token, json: {} })).json.data;
    await fn({ cloud, call, token, ensure });
  } finally {
    await cloud.close();
  }
}

// What the engine does with the answer: the base address with /v1, then the model API on it.
const chat = (ensure, body) =>
  fetch(ensure.api_platform_base_url.replace(/\/+$/, '').replace(/(?<!\/v1)$/, '/v1') + '/chat/completions', {
    method: 'POST',
    headers: { authorization: `Bearer ${ensure.api_key}`, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });

async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('without a configured endpoint the member gets its own key and the fake model', async () => {
  await withCloud({}, async ({ call, token, ensure }) => {
    assert.match(ensure.api_key, /^[0-9a-f]{36}$/);
    assert.match(ensure.api_platform_base_url, /^http:\/\/127\.0\.0\.1:\d+\/v1$/);
    const answer = await chat(ensure, { model: 'halvon-fleetwing', messages: [{ role: 'user', content: 'hi' }] });
    assert.equal((await answer.json()).choices[0].message.content, 'You said: hi');
    // The page takes its endpoint from the API-key answer only.
    assert.equal((await call('GET', '/api/meterly/model/endpoint', { token })).status, 404);
  });
});

test('the fake model calls the tool a message names as [[tool:NAME {args}]], then answers its result', async () => {
  await withCloud({}, async ({ ensure }) => {
    const asked = { role: 'user', content: 'Please [[tool:Read {"file_path":"notes.txt"}]] now' };
    const call = (await (await chat(ensure, { model: 'halvon-fleetwing', messages: [asked] })).json()).choices[0];
    assert.equal(call.finish_reason, 'tool_calls');
    const [toolCall] = call.message.tool_calls;
    assert.equal(toolCall.function.name, 'Read');
    assert.deepEqual(JSON.parse(toolCall.function.arguments), { file_path: 'notes.txt' });
    const result = { role: 'tool', tool_call_id: toolCall.id, content: '1\thello' };
    const messages = [asked, { role: 'assistant', content: null, tool_calls: [toolCall] }, result];
    const answer = (await (await chat(ensure, { model: 'halvon-fleetwing', messages })).json()).choices[0];
    assert.equal(answer.message.content, 'Tool result: 1\thello');
  });
});

test('a configured endpoint gets its own key and model name for every built-in model', async () => {
  const real = await startFakeModelServer();
  try {
    const env = { HALVON_DEV_MODEL_BASE_URL: real.url.replace(/\/v1$/, ''), HALVON_DEV_MODEL_API_KEY: 'sk-dev-own', HALVON_DEV_MODEL: 'own-model-7' };
    await withCloud(env, async ({ cloud, call, ensure }) => {
      assert.equal(ensure.api_key, 'sk-dev-own');
      assert.ok(ensure.api_platform_base_url.startsWith(cloud.urls.identity));
      const environments = (await call('GET', '/api/environments')).json.environments;
      assert.equal(environments.local.overrides.backend.base_api_bridge_url, ensure.api_platform_base_url);
      for (const [model, stream] of [
        ['halvon-fleetwing', true],
        ['halvon-brain', false],
      ]) {
        const answer = await chat(ensure, { model, stream, messages: [{ role: 'user', content: 'ping' }] });
        assert.equal(answer.status, 200);
        const text = await answer.text();
        assert.match(text, stream ? /data: .*"model":"own-model-7"[\s\S]*data: \[DONE\]/ : /You said: ping/);
      }
      assert.deepEqual(
        real.requests.map((r) => [r.model, r.headers.authorization]),
        [
          ['own-model-7', 'Bearer sk-dev-own'],
          ['own-model-7', 'Bearer sk-dev-own'],
        ],
      );
    });
  } finally {
    await real.close();
  }
});

test('an endpoint that does not answer gives the engine a clear error', async () => {
  const env = { HALVON_DEV_MODEL_BASE_URL: `http://127.0.0.1:${await closedPort()}/v1`, HALVON_DEV_MODEL: 'own-model' };
  await withCloud(env, async ({ ensure }) => {
    const answer = await chat(ensure, { model: 'halvon-fleetwing', messages: [] });
    assert.equal(answer.status, 502);
    assert.match((await answer.json()).error.message, /^the model endpoint did not answer: http:\/\/127\.0\.0\.1:\d+\/v1$/);
  });
});
