// tests/support/xvfb.mjs: servers started side by side from one process (so all reach for the
// same display numbers first) each end up on a display of their own, ready for clients; as a
// program it runs a command on its display and ends that display with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { startXvfb } from './xvfb.mjs';

test('servers started at once each get a display of their own that accepts clients', async () => {
  const servers = await Promise.all(Array.from({ length: 8 }, () => startXvfb({ screen: '640x480x24' })));
  try {
    const displays = servers.map((s) => s.display);
    assert.equal(new Set(displays).size, servers.length, displays.join(' '));
    for (const s of servers) {
      const n = s.display.slice(1);
      assert.equal(Number.parseInt(readFileSync(`/tmp/.X${n}-lock`, 'latin1').trim(), 10), s.process.pid);
      const info = execFileSync('xdpyinfo', ['-display', s.display], { encoding: 'utf8', timeout: 10000 });
      assert.match(info, /dimensions: +640x480 pixels/);
    }
  } finally {
    await Promise.all(servers.map((s) => s.stop()));
  }
});

test('as a program it runs the command on its display and answers with its status', () => {
  const run = spawnSync(process.execPath, [
    path.join(import.meta.dirname, 'xvfb.mjs'), '--screen', '800x600x24', '--',
    'sh', '-c', 'xdpyinfo | grep dimensions; echo "$DISPLAY"; exit 3',
  ], { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 3, run.stderr);
  const [dimensions, display] = run.stdout.trim().split('\n');
  assert.match(dimensions, /800x600 pixels/);
  assert.match(display, /^:\d+$/);
  assert.equal(existsSync(`/tmp/.X${display.slice(1)}-lock`), false, 'the server outlived its command');
});
