// A conversation through the real program: type a message in the page, the real engine asks the
// fake model server (which answers "You said: " and the text, word by word), and the streamed
// answer appears in the conversation.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { harness, missing, pageDriver, useDesktopSession } from './e2e-page.mjs';

const ctx = useDesktopSession('halvon-e2e-ui-');
const { click, type, pageText } = pageDriver(() => ctx.session);

// The conversation commands come with the agent session commands; a build without them refuses them.
async function withoutSessionCommands(t) {
  const probe = await ctx.session.invoke('abort', { sessionId: 'probe' });
  if (probe.code !== 'not_available') return false;
  t.skip('this build has no agent session commands yet');
  return true;
}

test('a message typed in the composer is answered by the streamed reply of the model', { timeout: 120000, skip: missing ?? false }, async (t) => {
  const { waitFor } = harness;
  if (await withoutSessionCommands(t)) return;
  await waitFor(() => ctx.session.execute('return !!document.querySelector("[data-testid=composer-input]");'), { what: 'the composer' });
  await click('[data-testid="mode-chat"]');
  await type('[data-testid="composer-input"]', 'Hi there');
  await type('[data-testid="composer-input"]', '\uE007');
  await waitFor(async () => (await pageText('[data-testid="user-message"]'))?.includes('Hi there'), { what: 'the user message' });
  const answer = await waitFor(async () => {
    const text = await pageText('[data-testid="assistant-message"]');
    return text && text.includes('You said: Hi there') ? text : null;
  }, { timeoutMs: 60000, what: 'the streamed answer' });
  assert.match(answer, /You said: Hi there/);
  assert.equal(await ctx.session.execute('return document.querySelectorAll("[data-testid=streaming-message]").length;'), 0, 'the turn has ended');
  const sent = ctx.fake.requests.map((r) => JSON.stringify(r.messages ?? r)).join('\n');
  assert.match(sent, /Hi there/, 'the engine sent the message to the model');
});

test('stop ends a streaming answer through the real engine', { timeout: 120000, skip: missing ?? false }, async (t) => {
  const { waitFor } = harness;
  if (await withoutSessionCommands(t)) return;
  ctx.fake.enqueue({ text: Array.from({ length: 80 }, (_, i) => `word${i} `), chunkDelayMs: 150 });
  await type('[data-testid="composer-input"]', 'Tell a long story');
  await type('[data-testid="composer-input"]', '\uE007');
  await waitFor(async () => (await pageText('[data-testid="streaming-message"]'))?.includes('word2'), { timeoutMs: 30000, what: 'the stream' });
  await click('[data-testid="stop-button"]');
  await waitFor(() => ctx.session.execute('return document.querySelectorAll("[data-testid=streaming-message]").length === 0;'), { timeoutMs: 30000, what: 'the end of the stream' });
  // The interface starts in Chinese: the settled stop says so in Chinese.
  const list = await waitFor(async () => {
    const text = await pageText('[data-testid="message-list"]');
    return text && text.includes('已被用户手动停止。') ? text : null;
  }, { timeoutMs: 15000, what: 'the stop notice' });
  assert.ok(!list.includes('word79'), 'the answer stopped early');
});
