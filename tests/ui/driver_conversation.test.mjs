// The built page in headless Chromium talking to the real command dispatcher (halvon-driver) and
// the real engine, which asks a fake model server: a conversation without the window shell.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { pageDriverMissing, startPageWithDriver } from '../support/page_driver.mjs';

const missing = pageDriverMissing();

let setup, fake, driver, page;

before(async () => {
  if (missing) return;
  setup = await startPageWithDriver();
  ({ fake, driver, page } = setup);
});

after(async () => {
  await setup?.stop();
});

test('a message sent from the page is answered by the real engine and rendered', { timeout: 90000, skip: missing ?? false }, async (t) => {
  // The conversation commands arrive with the agent session commands; until then this build refuses them.
  const probe = await driver.call('abort', { sessionId: 'probe' }, 20000).catch((e) => ({ error: e.message }));
  if (probe.code === 'not_available') {
    t.skip('this build has no agent session commands yet');
    return;
  }
  await page.fill('[data-testid="composer-input"]', 'Hello engine');
  await page.press('[data-testid="composer-input"]', 'Enter');
  await page.waitForFunction(() => document.querySelector('[data-testid="assistant-message"]')?.textContent.includes('You said: Hello engine'), null, { timeout: 60000 });
  await page.waitForFunction(() => !document.querySelector('[data-testid="streaming-message"]'), null, { timeout: 10000 });
  const sent = await page.evaluate(() => window.__invokes.find((i) => i.cmd === 'send_message').args);
  assert.equal(sent.message, 'Hello engine');
  assert.ok(fake.requests.some((r) => JSON.stringify(r).includes('Hello engine')), 'the model was asked');
  const title = await page.locator('[data-testid="title-text"]').textContent();
  assert.ok(title.length > 0, 'the session has a title');
});

test('a request the engine refuses reaches the page, which logs it by its code', { timeout: 60000, skip: missing ?? false }, async (t) => {
  const probe = await driver.call('abort', { sessionId: 'probe' }, 20000).catch((e) => ({ error: e.message }));
  if (probe.code === 'not_available') {
    t.skip('this build has no agent session commands yet');
    return;
  }
  await page.evaluate(() => window.halvonShell.invoke('toggle_job', { id: 'no-such-job' }));
  const entry = await page.waitForFunction(
    () => window.__invokes.find((i) => i.cmd === 'append_log' && i.args.entry?.event === 'engine.event.method_error')?.args.entry,
    null,
    { timeout: 20000 },
  );
  const logged = await entry.jsonValue();
  assert.equal(logged.data.method, 'toggleJob');
  assert.equal(logged.data.code, 'not_found');
});
