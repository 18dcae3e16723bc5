// Starts build/halvon-driver with the fake engine and gives tests the engine's recorded stdin.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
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

// The process the native side holds for the engine whose pid is `pid` (read while it runs): the
// engine's keeper, its parent, which the program signals and waits for in its place.
export function keeperOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
  const keeper = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  const argv = readFileSync(`/proc/${keeper}/cmdline`, 'latin1').split('\0');
  if (!argv[0].endsWith('/halvon-reaper') || argv[1] !== '--keeper') throw new Error(`engine ${pid} runs under ${argv.join(' ')}`);
  return keeper;
}

export function recordedRaw(driver) {
  if (!existsSync(driver.recordFile)) return [];
  return readFileSync(driver.recordFile, 'utf8').split('\n').filter(Boolean);
}

// Polls `probe` until it answers a truthy value, which it returns; fails after `timeoutMs` (the
// limit only keeps a failure from hanging the test).
export async function waitUntil(probe, timeoutMs = 10000, what = 'a condition', have = () => '') {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${have()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Polls the recording until `predicate(lines)` holds; fails after `timeoutMs`.
export async function waitForRecorded(driver, predicate, timeoutMs = 10000, what = 'recorded lines') {
  let lines = [];
  await waitUntil(() => predicate(lines = recordedRaw(driver)), timeoutMs, what, () => `; have ${JSON.stringify(lines)}`);
  return lines;
}

// The text of every runtime log file under the driver's HOME.
export function runtimeLogText(driver) {
  let text = '';
  for (const entry of readdirSync(driver.home, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile() || !entry.name.endsWith('.log') || entry.name === 'engine-stdin.log') continue;
    try {
      text += readFileSync(join(entry.parentPath ?? entry.path, entry.name), 'utf8');
    } catch { /* rotated away meanwhile */ }
  }
  return text;
}

// Whether a runtime log file under the driver's HOME holds `text`.
export function logged(driver, text) {
  return runtimeLogText(driver).includes(text);
}

export const started = (d, n = 1) =>
  d.waitForEvent(() => d.events.filter((e) => e.event === 'sidecar:fakeStarted').length >= n, 10000, `engine start #${n}`);

// Runs a control action in the fake engine (through set_config, like any engine request).
export function control(d, value) {
  return d.call('set_config', { key: '__fake', value });
}

export const eventsNamed = (d, name) => d.events.filter((e) => e.event === name);
