// `make run` (scripts/run.sh): where the program gets a keyring. Fake dbus-run-session, xvfb-run
// and gnome-keyring-daemon on PATH record how they were called; a fake program stands in for the
// build, beside the real development cloud on free ports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function fakes() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-run-script-'));
  const bin = path.join(dir, 'bin');
  const build = path.join(dir, 'build');
  mkdirSync(bin);
  mkdirSync(build);
  const record = path.join(dir, 'calls.txt');
  const tool = (name, body) =>
    writeFileSync(path.join(bin, name), `#!/bin/sh\necho "${name}" >> '${record}'\n${body}\n`, { mode: 0o755 });
  tool('dbus-run-session', '[ "$1" = "--" ] && shift\nexec "$@"');
  tool('xvfb-run', 'while [ "$1" = "-a" ] || [ "$1" = "-s" ]; do [ "$1" = "-s" ] && shift; shift; done\nexec "$@"');
  tool('gnome-keyring-daemon', 'cat > /dev/null\nexit 0');
  writeFileSync(path.join(build, 'halvon'), `#!/bin/sh\necho "halvon" >> '${record}'\n`, { mode: 0o755 });
  return { dir, bin, build, record };
}

test('the program gets a development keyring unless a desktop session has one', () => {
  const cases = [
    { env: {}, calls: ['dbus-run-session', 'gnome-keyring-daemon', 'xvfb-run', 'halvon'] },
    { env: { DISPLAY: ':99' }, calls: ['dbus-run-session', 'gnome-keyring-daemon', 'halvon'] },
    { env: { DISPLAY: ':99', XDG_CURRENT_DESKTOP: 'GNOME' }, calls: ['halvon'] },
    { env: { WAYLAND_DISPLAY: 'wayland-0', DESKTOP_SESSION: 'plasma' }, calls: ['halvon'] },
  ];
  for (const c of cases) {
    const f = fakes();
    const env = {
      PATH: `${f.bin}:${process.env.PATH}`,
      HOME: f.dir,
      HALVON_DEVCLOUD_DATA_DIR: path.join(f.dir, 'cloud'),
      HALVON_DEVCLOUD_IDENTITY_PORT: '0',
      HALVON_DEVCLOUD_ACCOUNT_PORT: '0',
      HALVON_DEVCLOUD_CLOUD_PORT: '0',
      ...c.env,
    };
    execFileSync('bash', [path.join(root, 'scripts', 'run.sh'), f.build], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    assert.deepEqual(readFileSync(f.record, 'utf8').trim().split('\n'), c.calls, JSON.stringify(c.env));
  }
});
