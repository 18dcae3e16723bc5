// A conversation through the real program: type a message in the page, the real engine asks the
// fake model server (which answers "You said: " and the text, word by word), and the streamed
// answer appears in the conversation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startFakeModelServer } from '../fakes/fake-model-server.mjs';

// The window shell's WebDriver harness lives with its own end-to-end tests.
const harnessPath = new URL('../e2e/support/webdriver.mjs', import.meta.url);
const harness = existsSync(harnessPath) ? await import(harnessPath.href) : null;
const missing = !harness ? 'the window shell end-to-end harness is not built yet'
  : !existsSync(harness.halvonBinary) ? `no program at ${harness.halvonBinary}` : null;

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// The program finds the engine beside itself (build/sidecar, where the build installs it); a tree
// where only the engine was built points it at the bundle.
function engineEnv(buildDir) {
  if (existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))) return {};
  return { HALVON_ENGINE_SCRIPT: fileURLToPath(new URL('../../engine/dist/halvon-engine.js', import.meta.url)) };
}

let desktop;
let session;
let fake;

async function w3c(method, path, body) {
  const r = await fetch(`${session.base}/session/${session.id}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(30000),
  });
  const json = await r.json().catch(() => ({}));
  if (!r.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
  return json.value;
}

const find = async (css) => (await w3c('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
const click = async (css) => w3c('POST', `/element/${await find(css)}/click`, {});
const type = async (css, text) => w3c('POST', `/element/${await find(css)}/value`, { text });
const pageText = (css) => session.execute(`const el = document.querySelector(${JSON.stringify(css)}); return el ? el.innerText : null;`);

// The conversation commands come with the agent session commands; a build without them refuses them.
async function withoutSessionCommands(t) {
  const probe = await session.invoke('abort', { sessionId: 'probe' });
  if (probe.code !== 'not_available') return false;
  t.skip('this build has no agent session commands yet');
  return true;
}

before(async () => {
  if (missing) return;
  const { startDesktop, tempHome } = harness;
  fake = await startFakeModelServer();
  desktop = await startDesktop();
  session = await desktop.newSession({
    home: tempHome('halvon-e2e-ui-'),
    env: { HALVON_BASE_URL: fake.url, HALVON_MODEL: 'fake-model', ...engineEnv(harness.buildDir) },
  });
  await session.waitForShell();
});

after(async () => {
  await session?.delete();
  await desktop?.stop();
  await fake?.close();
});

test('a message typed in the composer is answered by the streamed reply of the model', { timeout: 120000, skip: missing ?? false }, async (t) => {
  const { waitFor } = harness;
  if (await withoutSessionCommands(t)) return;
  await waitFor(() => session.execute('return !!document.querySelector("[data-testid=composer-input]");'), { what: 'the composer' });
  await click('[data-testid="mode-chat"]');
  await type('[data-testid="composer-input"]', 'Hi there');
  await type('[data-testid="composer-input"]', '\uE007');
  await waitFor(async () => (await pageText('[data-testid="user-message"]'))?.includes('Hi there'), { what: 'the user message' });
  const answer = await waitFor(async () => {
    const text = await pageText('[data-testid="assistant-message"]');
    return text && text.includes('You said: Hi there') ? text : null;
  }, { timeoutMs: 60000, what: 'the streamed answer' });
  assert.match(answer, /You said: Hi there/);
  assert.equal(await session.execute('return document.querySelectorAll("[data-testid=streaming-message]").length;'), 0, 'the turn has ended');
  const sent = fake.requests.map((r) => JSON.stringify(r.messages ?? r)).join('\n');
  assert.match(sent, /Hi there/, 'the engine sent the message to the model');
});

test('stop ends a streaming answer through the real engine', { timeout: 120000, skip: missing ?? false }, async (t) => {
  const { waitFor } = harness;
  if (await withoutSessionCommands(t)) return;
  fake.enqueue({ text: Array.from({ length: 80 }, (_, i) => `word${i} `), chunkDelayMs: 150 });
  await type('[data-testid="composer-input"]', 'Tell a long story');
  await type('[data-testid="composer-input"]', '\uE007');
  await waitFor(async () => (await pageText('[data-testid="streaming-message"]'))?.includes('word2'), { timeoutMs: 30000, what: 'the stream' });
  await click('[data-testid="stop-button"]');
  await waitFor(() => session.execute('return document.querySelectorAll("[data-testid=streaming-message]").length === 0;'), { timeoutMs: 30000, what: 'the end of the stream' });
  // The interface starts in Chinese: the settled stop says so in Chinese.
  const list = await waitFor(async () => {
    const text = await pageText('[data-testid="message-list"]');
    return text && text.includes('已被用户手动停止。') ? text : null;
  }, { timeoutMs: 15000, what: 'the stop notice' });
  assert.ok(!list.includes('word79'), 'the answer stopped early');
});
