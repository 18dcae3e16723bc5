// Developer settings: stored and handed back byte for byte, refused only when not JSON.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver } from '../support/driver.mjs';

test('developer settings round-trip byte for byte and refuse text that is not JSON', async (t) => {
  const d = new Driver({ env: { HALVON_ENGINE_SCRIPT: '/nonexistent/halvon-engine.js' } });
  t.after(() => d.cleanup());
  const file = join(d.home, '.halvon-test', 'dev-settings.json');
  assert.equal((await d.call('load_dev_settings')).ok, '');
  for (const text of ['{}', '  { "a" : 1 }\n', '[1, 2]', '"text"']) {
    assert.equal((await d.call('save_dev_settings', { json: text })).ok, null);
    assert.equal(readFileSync(file, 'utf8'), text);
    assert.equal((await d.call('load_dev_settings')).ok, text);
  }
  const bad = await d.call('save_dev_settings', { json: '{"a":' });
  assert.match(bad.error, /^invalid JSON: /);
  const deep = await d.call('save_dev_settings', { json: '['.repeat(1000) + ']'.repeat(1000) });
  assert.match(deep.error, /^invalid JSON: /);
  assert.equal(readFileSync(file, 'utf8'), '"text"');
  const missing = await d.call('save_dev_settings', {});
  assert.match(missing.error, /`json`.*`save_dev_settings`/);
  await d.close();
});
