// The engine side of the end-to-end tests: where the program finds the engine, and a page whose
// engine talks to the fake model server in a working folder of the test's.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeModelServer } from '../../fakes/fake-model-server.mjs';
import { buildDir, startDesktop, tempHome } from './webdriver.mjs';

const sourceDir = join(import.meta.dirname, '..', '..', '..');

// The program finds the engine beside itself (build/sidecar, where the build installs it); a tree
// where only the engine was built points it at the bundle directly.
export function engineEnv() {
  if (existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))) return {};
  return { HALVON_ENGINE_SCRIPT: join(sourceDir, 'engine', 'dist', 'halvon-engine.js') };
}

// The real program and its engine in a window of its own, with a fake model server and an empty
// project folder in a fresh home (`prefix` names the home). When the test ends, everything is
// closed in the reverse order of its opening; `closeLater` adds a closer of the test's own.
export async function openEngineWindow(t, prefix) {
  const closers = [];
  t.after(async () => {
    for (const close of closers.reverse()) await close();
  });
  const closeLater = (close) => closers.push(close);
  const fake = await startFakeModelServer();
  closeLater(() => fake.close());
  const home = tempHome(prefix);
  const project = join(home, 'project');
  mkdirSync(project);
  const desktop = await startDesktop();
  closeLater(() => desktop.stop());
  const session = await desktop.newSession({ home, env: engineEnv() });
  closeLater(() => session.delete());
  await session.waitForShell();
  return { fake, home, project: realpathSync(project), session, closeLater };
}

// Points the engine at the fake model server, then reloads the page in cowork mode on `workDir`
// with the interface settings `ui` added.
export async function useFakeModelIn(session, fake, workDir, ui = {}) {
  for (const [key, value] of [['baseUrl', fake.url], ['apiKey', 'sk-e2e-key']])
    assert.ok('ok' in (await session.invoke('set_config', { key, value })));
  assert.ok('ok' in (await session.invoke('switch_model', { model: 'fake-model', managed: true })));
  await session.reload('localStorage.setItem("halvon-ui", JSON.stringify(arguments[0]))', [
    { activeMode: 'cowork', language: 'en', workDir, ...ui },
  ]);
  // The page hands the engine its folder when the engine starts, which was before the reload
  // that named the folder: hand it over as the page does then.
  assert.ok('ok' in (await session.invoke('set_work_dir', { path: workDir })));
}
