// Starts build/halvon-driver with the fake engine and gives tests the engine's recorded stdin.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver, sourceDir, tempHome } from '../support/driver.mjs';

export const fakeEngine = join(sourceDir, 'tests', 'fakes', 'fake-engine.mjs');

export function startWithFakeEngine({ env = {}, script = fakeEngine, lines } = {}) {
  const home = tempHome();
  const record = join(home, 'engine-stdin.log');
  const linesFile = join(home, 'engine-lines.txt');
  if (lines !== undefined) writeFileSync(linesFile, lines);
  const driver = new Driver({
    home,
    env: {
      HALVON_ENGINE_SCRIPT: script,
      FAKE_ENGINE_RECORD: record,
      ...(lines !== undefined ? { FAKE_ENGINE_LINES: linesFile } : {}),
      ...env,
    },
  });
  driver.recordFile = record;
  return driver;
}

export function recordedRaw(driver) {
  if (!existsSync(driver.recordFile)) return [];
  return readFileSync(driver.recordFile, 'utf8').split('\n').filter(Boolean);
}

// Polls the recording until `predicate(lines)` holds; fails after `timeoutMs`.
export async function waitForRecorded(driver, predicate, timeoutMs = 10000, what = 'recorded lines') {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const lines = recordedRaw(driver);
    if (predicate(lines)) return lines;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; have ${JSON.stringify(lines)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export const started = (d, n = 1) =>
  d.waitForEvent(() => d.events.filter((e) => e.event === 'sidecar:fakeStarted').length >= n, 10000, `engine start #${n}`);

// Runs a control action in the fake engine (through set_config, like any engine request).
export function control(d, value) {
  return d.call('set_config', { key: '__fake', value });
}

export const eventsNamed = (d, name) => d.events.filter((e) => e.event === name);
