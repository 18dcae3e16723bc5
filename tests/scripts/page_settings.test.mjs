// `make ui`: the page is built again when the HALVON_* build settings it reads change, in either
// direction. The Makefile runs in a copy of the tree with the page's settings file and a fake
// npm that records each build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function tree() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-page-settings-'));
  for (const sub of ['ui', 'engine', 'scripts', 'bin']) mkdirSync(path.join(dir, sub));
  copyFileSync(path.join(root, 'Makefile'), path.join(dir, 'Makefile'));
  copyFileSync(path.join(root, 'ui', 'build-settings.ts'), path.join(dir, 'ui', 'build-settings.ts'));
  for (const s of ['install-deps.sh', 'npm-install.sh']) writeFileSync(path.join(dir, 'scripts', s), 'exit 0\n');
  const record = path.join(dir, 'builds.txt');
  writeFileSync(
    path.join(dir, 'bin', 'npm'),
    `#!/bin/sh\necho "$HALVON_AUTH_FLAVOR" >> '${record}'\nmkdir -p dist && touch dist/index.html\n`,
    { mode: 0o755 },
  );
  return { dir, record };
}

test('a change of the build settings builds the page again, and nothing else does', () => {
  const { dir, record } = tree();
  const builds = () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').length - 1 : 0);
  // Each step: the environment, variables given on make's command line, whether the page is built.
  const steps = [
    [{}, [], true],
    [{}, [], false],
    [{ HALVON_AUTH_FLAVOR: 'enterprise' }, [], true],
    [{ HALVON_AUTH_FLAVOR: 'enterprise' }, [], false],
    [{}, [], true],
    [{}, ['HALVON_AUTH_FLAVOR=enterprise'], true],
    [{ HALVON_AUTH_FLAVOR: '' }, [], true],
    [{}, [], true],
    // Settings of the running program, not of the page, leave the build alone.
    [{ HALVON_API_KEY: 'sk-anything', HALVON_UPDATE_METADATA_URL: 'http://127.0.0.1/x' }, [], false],
    [{ HALVON_FEATURE_BETA: '1' }, [], true],
    [{ HALVON_FEATURE_BETA: '1' }, [], false],
  ];
  for (const [i, [vars, args, built]] of steps.entries()) {
    const before = builds();
    execFileSync('make', ['-s', 'ui', ...args], {
      cwd: dir,
      env: { PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`, HOME: dir, ...vars },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    assert.equal(builds() - before, built ? 1 : 0, `step ${i}: ${JSON.stringify({ vars, args })}`);
  }
  assert.ok(!readFileSync(path.join(dir, '.cache', 'ui-build-settings'), 'utf8').includes('enterprise'));
});
