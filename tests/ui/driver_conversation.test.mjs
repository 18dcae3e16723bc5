// The built page in headless Chromium talking to the real command dispatcher (halvon-driver) and
// the real engine, which asks a fake model server: a conversation without the window shell.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Driver, buildDir, sourceDir } from '../support/driver.mjs';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';

const harnessFile = join(sourceDir, 'ui', 'tests', 'browser', 'harness.mjs');
const engineScript = join(sourceDir, 'engine', 'dist', 'halvon-engine.js');
const missing = !existsSync(join(buildDir, 'halvon-driver')) ? 'halvon-driver is not built'
  : !existsSync(join(sourceDir, 'ui', 'dist', 'index.html')) ? 'ui/dist is not built'
  : !existsSync(engineScript) ? 'the engine bundle is not built'
  : !existsSync('/usr/bin/chromium') ? 'chromium is not installed' : null;

let fake, driver, web, page, forwarding;

before(async () => {
  if (missing) return;
  const harness = await import(harnessFile);
  fake = await startFakeModelServer();
  driver = new Driver({ env: { HALVON_ENGINE_SCRIPT: engineScript, HALVON_BASE_URL: fake.url, HALVON_MODEL: 'fake-model' } });
  web = { ...(await harness.startServer()), ...(await harness.launchBrowser()) };
  ({ page } = await harness.openPage(web.browser, web.url, {
    storage: { 'halvon-ui': JSON.stringify({ activeMode: 'chat', language: 'en' }) },
    forward: (cmd, args) => driver.call(cmd, args, 20000).catch((e) => ({ error: e.message })),
  }));
  // The driver prints every event the host emits; hand them to the page in order.
  let sent = 0;
  forwarding = setInterval(() => {
    const batch = driver.events.slice(sent);
    sent += batch.length;
    for (const e of batch) page.evaluate(([n, p]) => window.__emit(n, p), [e.event, e.payload]).catch(() => {});
  }, 10);
});

after(async () => {
  clearInterval(forwarding);
  await web?.cleanup();
  web?.server.close();
  await driver?.close().catch(() => {});
  driver?.cleanup();
  await fake?.close();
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
