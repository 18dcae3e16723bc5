// The engine's "cuaAction" lines go through build/halvon-driver to the real actions on a private
// X server, and the "cuaActionResult" lines come back on the engine's stdin.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { buildDir } from '../support/driver.mjs';
import { startXvfb } from '../support/xvfb.mjs';
import { startWithFakeEngine, waitForRecorded } from '../sidecar/engine_harness.mjs';

function logRecords(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = join(entry.parentPath ?? entry.path, entry.name);
    let text;
    try { text = readFileSync(file, 'utf8'); } catch { continue; }
    if (!text.includes('cua.action.timing')) continue;
    for (const line of text.split('\n')) {
      try { out.push(JSON.parse(line)); } catch { /* not a record */ }
    }
  }
  return out;
}

function startWindow(display) {
  const child = spawn(join(buildDir, 'cua_test_window'), [], { env: { ...process.env, DISPLAY: display } });
  const lines = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiters.splice(0)) w();
  });
  const waitLine = async (pred, ms = 10000) => {
    const end = Date.now() + ms;
    for (;;) {
      const found = lines.find(pred);
      if (found) return found;
      if (Date.now() > end) throw new Error(`no matching window line; have ${JSON.stringify(lines)}`);
      await new Promise((r) => { waiters.push(r); setTimeout(r, 50); });
    }
  };
  return { child, lines, waitLine };
}

test('cuaAction lines from the engine act on the desktop and answer cuaActionResult', async () => {
  const xvfb = await startXvfb();
  const { display } = xvfb;
  const window = startWindow(display);
  let driver;
  try {
    await window.waitLine((l) => l === 'ready');
    const action = (requestId, name, params) =>
      JSON.stringify({ event: 'cuaAction', data: { action: name, requestId, params } });
    driver = startWithFakeEngine({
      env: { DISPLAY: display },
      lines: [
        action('r1', 'click', { position: [0.5, 0.5] }),
        action('r2', 'type', { text: 'héllo ✓' }),
        action('r3', 'screenshot', {}),
        action('r4', 'hover', {}),
        '',
      ].join('\n'),
    });
    const recorded = await waitForRecorded(
      driver, (l) => l.filter((x) => x.includes('"cuaActionResult"')).length >= 4, 30000, 'four results');
    const results = Object.fromEntries(
      recorded.filter((x) => x.includes('"cuaActionResult"'))
        .map((x) => JSON.parse(x).data)
        .map((d) => [d.requestId, d.result]));

    assert.deepEqual(results.r1, { ok: true });
    assert.equal(await window.waitLine((l) => l.startsWith('press')), 'press 1 640 400');
    assert.deepEqual(results.r2, { ok: true });
    const paste = await window.waitLine((l) => l.startsWith('paste'));
    assert.equal(Buffer.from(paste.slice(6), 'hex').toString('utf8'), 'héllo ✓');
    assert.equal(results.r3.ok, true);
    assert.equal(results.r3.data.width, 1280);
    assert.equal(results.r3.data.height, 800);
    assert.match(results.r3.data.image, /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
    assert.deepEqual(results.r4, { error: 'Unknown CUA action: hover', ok: false });

    // Each action left its timing record in the runtime log under the private HOME.
    const records = logRecords(driver.home).filter((r) => r.event === 'cua.action.timing');
    const hover = records.find((r) => r.target === 'hover');
    assert.ok(hover, `no timing record for hover among ${JSON.stringify(records)}`);
    assert.equal(hover.level, 'warn');
    assert.equal(hover.component, 'cua-actions-macos');
    assert.equal(hover.mode, 'cua');
    assert.match(hover.message, /^CUA native action hover failed in \d+ms$/);
    assert.deepEqual(hover.data.result, { error: 'Unknown CUA action: hover', ok: false });
    const typed = records.find((r) => r.target === 'type');
    assert.deepEqual(typed.data.params, { textLength: 7, textPreview: 'héllo ✓' });
    const shot = records.find((r) => r.target === 'screenshot');
    assert.deepEqual(shot.data.result, { height: 800, ok: true, width: 1280 });
  } finally {
    if (driver) await driver.close();
    window.child.kill();
    await xvfb.stop();
  }
});
