// The engine side of the end-to-end tests: where the program finds the engine, and a page whose
// engine talks to the fake model server in a working folder of the test's.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { buildDir } from './webdriver.mjs';

const sourceDir = join(import.meta.dirname, '..', '..', '..');

// The program finds the engine beside itself (build/sidecar, where the build installs it); a tree
// where only the engine was built points it at the bundle directly.
export function engineEnv() {
  if (existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))) return {};
  return { HALVON_ENGINE_SCRIPT: join(sourceDir, 'engine', 'dist', 'halvon-engine.js') };
}

// Points the engine at the fake model server, then reloads the page in cowork mode on `workDir`
// with the interface settings `ui` added.
export async function useFakeModelIn(session, fake, workDir, ui = {}) {
  for (const [key, value] of [['baseUrl', fake.url], ['apiKey', 'sk-e2e-key']])
    assert.ok('ok' in (await session.invoke('set_config', { key, value })));
  assert.ok('ok' in (await session.invoke('switch_model', { model: 'fake-model', managed: true })));
  await session.execute('localStorage.setItem("halvon-ui", JSON.stringify(arguments[0])); location.reload();', [
    { activeMode: 'cowork', language: 'en', workDir, ...ui },
  ]);
  await session.waitForShell();
}
