// A user without a cloud account: from the sign-in screen into the settings, a model provider row
// pointing at an OpenAI-compatible endpoint (the fake model server) is added, tested and chosen,
// its key kept in the keyring (the test runs under tests/account/with-keyring.sh); the gate goes
// and a conversation is answered by that endpoint. A local server that needs no key is added
// without one: it is used untested, and nothing is kept in the keyring.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { engineEnv } from './support/engine.mjs';
import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';
import { startFakeModelServer } from '../fakes/fake-model-server.mjs';

const ENTER = '\uE007';

const providers = [
  { what: 'an own provider chosen in the settings answers a conversation, its key only in the keyring', key: 'sk-e2e-provider-key' },
  { what: 'a local endpoint without a key is chosen untested and answers a conversation', key: null },
];

for (const { what, key } of providers)
test(what, { timeout: 180000 }, async (t) => {
  const fake = await startFakeModelServer();
  const home = tempHome('halvon-e2e-provider-');
  const desktop = await startDesktop();
  // No development cloud: the sign-in screen cannot sign anyone in.
  const session = await desktop.newSession({
    home,
    signInGate: 'on',
    env: engineEnv(),
  });
  t.after(async () => {
    await session.delete();
    await desktop.stop();
    await fake.close();
  });
  await session.waitForShell();
  // No cloud answers: the environment list and identity service point at a closed port.
  await session.reload(
    'localStorage.setItem("halvon-ui", JSON.stringify({ activeMode: "chat", language: "en" }));' +
      'localStorage.setItem("halvon_auth_env_config_url", "http://127.0.0.1:9/api/environments");' +
      'localStorage.setItem("halvon_auth_api_base", "http://127.0.0.1:9")',
  );
  const text = (sel) => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [sel]);
  const attr = (sel, name) => session.execute('return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? "";', [sel, name]);
  const element = (sel, timeoutMs = 20000) => waitFor(() => session.findCss(sel).catch(() => null), { timeoutMs, what: sel });

  // One press opens the settings: the gate shows its buttons only once the window has its size.
  await session.clickOn('[data-testid="signin-own-endpoint"]', { timeoutMs: 30000 });
  await element('[data-testid="settings-section-modelConfig"]');
  await session.clickOn('[data-testid="provider-add"]');
  // A cell turns into a field on double-click; Enter ends the edit.
  const edit = async (id, value) => {
    await session.doubleClick(await element(`[data-testid="${id}-cell"]`));
    await session.sendKeys(await element(`[data-testid="${id}"]`), `${value}${ENTER}`);
  };
  await edit('provider-name', 'Fake server');
  await edit('provider-url', fake.url);
  await edit('provider-model', 'fake-model');
  if (key) await edit('provider-key', key);
  // A row with a name, an address and a model is already complete: until its key is kept, it says
  // success as a keyless local server's, untested. With a key, only the passed test counts.
  const passed = key ? /Test passed/ : /No API key: used as a local server without a test\./;
  await waitFor(async () => (await attr('[data-testid="provider-row"]', 'data-status')) === 'success' &&
    passed.test(await text('[data-testid="provider-message"]')), {
    timeoutMs: 30000,
    what: 'the provider test to pass',
  }).catch(async (err) => {
    throw new Error(`${err.message}; the row says: ${await text('[data-testid="settings-section-modelConfig"]')}`);
  });
  const probe = fake.requests.find((r) => r.stream !== true);
  if (key) assert.equal(probe?.model, 'fake-model', 'the test asked the endpoint with the row model');
  else {
    assert.equal(probe, undefined, 'a keyless row is not sent to the API test');
  }

  await session.clickOn('[data-testid="provider-use"]');
  await waitFor(async () => (await attr('[data-testid="provider-row"]', 'data-active')) === 'true', { what: 'the row in use' });
  // The key is in the keyring, nowhere in the page's storage.
  const stored = await session.invoke('get_api_key_for_env', { envKey: 'model-provider-' + (await session.execute('return JSON.parse(localStorage.getItem("halvon_test_model_provider_rows"))[0].id;')) });
  assert.equal(stored.ok || null, key);
  if (key) assert.ok(!(await session.execute('return JSON.stringify({ ...localStorage });')).includes(key));

  await session.clickOn('[data-testid="settings-back"]');
  await waitFor(async () => !(await session.execute('return !!document.querySelector(\'[data-testid="signin-gate"]\');')), {
    what: 'the sign-in gate to step aside',
  });
  const before = fake.requests.length;
  await session.sendKeys(await element('[data-testid="composer-input"]'), `Hello from my own endpoint${ENTER}`);
  await waitFor(async () => (await text('[data-testid="session-content"]')).includes('You said: Hello from my own endpoint'), {
    // The engine's first turn on a loaded two-core machine has taken close to 30 s.
    timeoutMs: 60000,
    what: 'the answer of the own endpoint',
  });
  const turn = fake.requests.slice(before).find((r) => r.stream === true);
  assert.equal(turn?.model, 'fake-model');
  if (key) assert.equal(turn.headers.authorization, `Bearer ${key}`);
  else assert.doesNotMatch(turn.headers.authorization ?? '', /sk-e2e/);
});
