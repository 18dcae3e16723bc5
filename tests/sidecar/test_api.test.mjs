// The API-key test against a loopback model server: one request, one sentence back.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Driver } from '../support/driver.mjs';
import { closedPort, startModelServer } from '../fakes/loopback-model-server.mjs';

const KEY = 'sk-test-SECRET-1234567890';

test('test_api answers the success record or one English or Chinese sentence', async (t) => {
  const server = await startModelServer();
  const d = new Driver({ env: { HALVON_ENGINE_SCRIPT: '/nonexistent/halvon-engine.js' } });
  t.after(async () => { d.cleanup(); await server.close(); });
  const port = await closedPort();
  const call = (args) => d.call('test_api', { apiKey: KEY, ...args }, 20000);
  const cases = [
    [{ baseUrl: `${server.base}/ok///` }, { ok: { message: 'OK from fake', model: 'halvon-brain', ok: true, requestId: '' } }],
    [{ baseUrl: `${server.base}/blank`, model: ' gpt-x ' }, { ok: { message: 'OK', model: 'gpt-x', ok: true, requestId: '' } }],
    [{ baseUrl: `${server.base}/text` }, { ok: { message: 'legacy text', model: 'halvon-brain', ok: true, requestId: '' } }],
    [{ baseUrl: `${server.base}/unauthorized` }, { error: 'Authentication failed (401). Please check your API key in Settings.' }],
    [{ baseUrl: `${server.base}/unauthorized`, language: 'ZH-Hant' }, { error: '鉴权失败 (401)。请在设置中检查 API Key。' }],
    [{ baseUrl: `${server.base}/quota` }, { error: 'Insufficient quota/balance. Please top up your account or wait for quota reset.' }],
    [{ baseUrl: `${server.base}/quota`, language: 'zh' }, { error: '模型额度已用完或余额不足。请充值，或等待额度恢复。' }],
    [{ baseUrl: `${server.base}/ratelimit`, language: 'z' }, { error: 'Rate limited (429). Please wait a moment and try again.' }],
    [{ baseUrl: `${server.base}/teapot` }, { error: 'Server error (418). Please try again.' }],
    [{ baseUrl: `${server.base}/created` }, { error: 'An error occurred. Please try again.' }],
    [{ baseUrl: `${server.base}/notjson` }, { error: 'An error occurred. Please try again.' }],
    [{ baseUrl: `http://127.0.0.1:${port}` }, { error: 'Cannot connect to API server. Please check your network and Base URL in Settings.' }],
    [{ baseUrl: `http://127.0.0.1:${port}`, language: 'zh-CN' }, { error: '无法连接 API 服务器。请检查网络和设置中的接口地址。' }],
    [{ baseUrl: 'file:///etc/passwd' }, { error: 'An error occurred. Please try again.' }],
    // No key, or only white space (Unicode's too), is the 401 sentence before anything is sent,
    // and before the base address is looked at.
    [{ baseUrl: '   ', apiKey: '   ' }, { error: 'Authentication failed (401). Please check your API key in Settings.' }],
    [{ baseUrl: `${server.base}/ok`, apiKey: '' }, { error: 'Authentication failed (401). Please check your API key in Settings.' }],
    [{ baseUrl: `${server.base}/ok`, apiKey: '  ' }, { error: 'Authentication failed (401). Please check your API key in Settings.' }],
    [{ baseUrl: `${server.base}/ok`, apiKey: '\t\n' }, { error: 'Authentication failed (401). Please check your API key in Settings.' }],
    [{ baseUrl: `${server.base}/ok`, apiKey: '\u00a0', language: 'zh' }, { error: '鉴权失败 (401)。请在设置中检查 API Key。' }],
    [{ baseUrl: '  ' }, { error: 'API server not found. Please check your Base URL in Settings.' }],
    [{ baseUrl: `${server.base}/ok`, apiKey: 'sk-1\r\nX-Injected: yes' }, { error: 'An error occurred. Please try again.' }],
    [{ baseUrl: `${server.base}/ok`, model: 'm\nx' }, { error: 'An error occurred. Please try again.' }],
  ];
  for (const [args, expected] of cases) {
    const { id, ...answer } = await call(args);
    // The sentences are for the user; none of them is a failure the page tells apart.
    assert.deepEqual(answer, 'error' in expected ? { ...expected, code: 'failed' } : expected, JSON.stringify(args));
  }

  // The first request: exact body, key only in the Authorization header, trailing slashes gone.
  const first = server.requests[0];
  assert.equal(first.url, '/ok/chat/completions');
  assert.equal(first.method, 'POST');
  assert.equal(first.headers.authorization, `Bearer ${KEY}`);
  assert.equal(first.headers['content-type'], 'application/json');
  assert.equal(first.body, '{"max_tokens":16,"messages":[{"content":"Reply with OK only.","role":"user"}],"model":"halvon-brain","stream":false,"temperature":0}');
  assert.deepEqual(JSON.parse(server.requests[1].body).chat_template_kwargs, { enable_thinking: true });
  assert.ok(!server.requests.some((r) => 'x-injected' in r.headers));
  assert.ok(server.requests.every((r) => r.headers.authorization === `Bearer ${KEY}`), 'no request without the key');
  await d.close();
  assert.match(d.stderr, /\[settings:test_api\] non-200 status=401 reason=/);
  assert.ok(!d.stderr.includes('SECRET'), 'the key never reaches stderr');
});

test('test_api gives up on a stalled server after 15 s with the time-out sentence', async (t) => {
  const server = await startModelServer();
  const d = new Driver({ env: { HALVON_ENGINE_SCRIPT: '/nonexistent/halvon-engine.js' } });
  t.after(async () => { d.cleanup(); await server.close(); });
  const began = Date.now();
  const r = await d.call('test_api', { apiKey: KEY, baseUrl: `${server.base}/stall`, language: 'zh' }, 25000);
  assert.equal(r.error, '请求超时，请重试。');
  const waited = Date.now() - began;
  assert.ok(waited >= 14500 && waited < 20000, `waited ${waited} ms`);
  await d.close();
});
