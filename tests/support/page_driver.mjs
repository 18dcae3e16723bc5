// The built page in headless Chromium wired to build/halvon-driver, which runs the real engine
// against a fake model server: the page's commands go to the driver, the driver's events come
// back to the page in order. Shared by the page-level integration tests.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { startFakeModelServer } from '../fakes/fake-model-server.mjs';
import { Driver, buildDir, sourceDir } from './driver.mjs';

const harnessFile = join(sourceDir, 'ui', 'tests', 'browser', 'harness.mjs');
export const engineScript = join(sourceDir, 'engine', 'dist', 'halvon-engine.js');

// Why these tests cannot run here, or null. `extra` lists more [path, reason] pairs to check.
export function pageDriverMissing(extra = []) {
  const needed = [
    [join(buildDir, 'halvon-driver'), 'halvon-driver is not built'],
    [join(sourceDir, 'ui', 'dist', 'index.html'), 'ui/dist is not built'],
    [engineScript, 'the engine bundle is not built'],
    ['/usr/bin/chromium', 'chromium is not installed'],
    ...extra,
  ];
  return needed.find(([path]) => !existsSync(path))?.[1] ?? null;
}

// Starts the fake model, the driver and the page. `forward(driver)` may give the function that
// answers the page's commands; by default each goes to the driver as it is.
export async function startPageWithDriver({ forward, storage = { activeMode: 'chat', language: 'en' } } = {}) {
  const harness = await import(harnessFile);
  // What has been started so far, stopped again in reverse order; a start that fails half-way
  // must not leave a server or the driver running, which would keep the test process alive.
  const started = [];
  const stopAll = async () => {
    for (const stop of started.splice(0).reverse()) await stop().catch(() => {});
  };
  try {
    const fake = await startFakeModelServer();
    started.push(() => fake.close());
    const driver = new Driver({ env: { HALVON_ENGINE_SCRIPT: engineScript, HALVON_BASE_URL: fake.url, HALVON_MODEL: 'fake-model' } });
    started.push(async () => {
      await driver.close();
      driver.cleanup();
    });
    const site = await harness.startServer();
    started.push(async () => site.server.close());
    const browser = await harness.launchBrowser();
    started.push(() => browser.cleanup());
    const { page } = await harness.openPage(browser.browser, site.url, {
      storage: { 'halvon-ui': JSON.stringify(storage) },
      forward: forward?.(driver) ?? ((cmd, args) => driver.call(cmd, args, 20000).catch((e) => ({ error: e.message }))),
    });
    // The driver prints every event the host emits; hand them to the page in order.
    let sent = 0;
    const forwarding = setInterval(() => {
      const batch = driver.events.slice(sent);
      sent += batch.length;
      for (const e of batch) page.evaluate(([n, p]) => window.__emit(n, p), [e.event, e.payload]).catch(() => {});
    }, 10);
    started.push(async () => clearInterval(forwarding));
    return { fake, driver, page, stop: stopAll };
  } catch (err) {
    await stopAll();
    throw err;
  }
}
