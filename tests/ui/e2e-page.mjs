// Shared by the page's end-to-end tests: the window shell's WebDriver harness (when built), the
// engine the program should run, and small W3C WebDriver helpers for one session.
import { after, before } from 'node:test';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startFakeModelServer } from '../fakes/fake-model-server.mjs';

// The window shell's WebDriver harness lives with its own end-to-end tests.
const harnessPath = new URL('../e2e/support/webdriver.mjs', import.meta.url);
export const harness = existsSync(harnessPath) ? await import(harnessPath.href) : null;
export const missing = !harness ? 'the window shell end-to-end harness is not built yet'
  : !existsSync(harness.halvonBinary) ? `no program at ${harness.halvonBinary}` : null;

// The program finds the engine beside itself (build/sidecar, where the build installs it); a tree
// where only the engine was built points it at the bundle.
export function engineEnv(buildDir) {
  if (existsSync(join(buildDir, 'sidecar', 'halvon-engine.js'))) return {};
  return { HALVON_ENGINE_SCRIPT: fileURLToPath(new URL('../../engine/dist/halvon-engine.js', import.meta.url)) };
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** WebDriver helpers for the session that `current()` answers (it is made in a before hook). */
export function pageDriver(current) {
  async function w3c(method, path, body) {
    const session = current();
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
  return {
    click: async (css) => w3c('POST', `/element/${await find(css)}/click`, {}),
    type: async (css, text) => w3c('POST', `/element/${await find(css)}/value`, { text }),
    pageText: (css) =>
      current().execute(`const el = document.querySelector(${JSON.stringify(css)}); return el ? el.innerText : null;`),
  };
}

/**
 * One program under the harness for a test file, with a fake model server as its model: started
 * before the file's tests and stopped after them. Its fields are filled in by the before hook.
 */
export function useDesktopSession(homePrefix) {
  const ctx = { desktop: null, session: null, fake: null };
  before(async () => {
    if (missing) return;
    ctx.fake = await startFakeModelServer();
    ctx.desktop = await harness.startDesktop();
    ctx.session = await ctx.desktop.newSession({
      home: harness.tempHome(homePrefix),
      env: { HALVON_BASE_URL: ctx.fake.url, HALVON_MODEL: 'fake-model', ...engineEnv(harness.buildDir) },
    });
    await ctx.session.waitForShell();
  });
  after(async () => {
    await ctx.session?.delete();
    await ctx.desktop?.stop();
    await ctx.fake?.close();
  });
  return ctx;
}
