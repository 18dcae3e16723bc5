// Self-update end to end: the real program, installed as ~/Applications/Halvon.app in a private
// HOME, asks the development cloud, which offers a newer package; the update dialog shows it,
// "Upgrade & Restart" installs it, the program exits and the new version starts.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { startDevCloud } from '../../devcloud/server.mjs';
import { buildDir, startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

let desktop;
let cloud;
let home;

before(async () => {
  home = tempHome('halvon-e2e-update-');
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
  await cloud?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the dialog offers the newer package and the app comes back as the new version', { timeout: 120000 }, async (t) => {
  const engine = join(buildDir, 'sidecar', 'halvon-engine.js');
  if (!existsSync(engine)) {
    t.skip('no engine in the build');
    return;
  }
  // The installed bundle: this build's program with the engine in its resources.
  const bundle = join(home, 'Applications', 'Halvon.app');
  mkdirSync(join(bundle, 'Contents', 'MacOS'), { recursive: true });
  mkdirSync(join(bundle, 'Contents', 'Resources', 'sidecar'), { recursive: true });
  copyFileSync(join(buildDir, 'halvon'), join(bundle, 'Contents', 'MacOS', 'halvon'));
  chmodSync(join(bundle, 'Contents', 'MacOS', 'halvon'), 0o755);
  // The engine and the parts of it that load when first needed.
  for (const f of readdirSync(dirname(engine)).filter((f) => /^halvon-engine.*\.js$/.test(f)))
    copyFileSync(join(dirname(engine), f), join(bundle, 'Contents', 'Resources', 'sidecar', f));

  // The newer package: a bundle whose program records that it started.
  const stage = join(home, 'stage', 'Halvon.app', 'Contents', 'MacOS');
  mkdirSync(stage, { recursive: true });
  writeFileSync(join(stage, 'halvon'), '#!/bin/sh\necho 9.9.9 >> "$HOME/launched"\n');
  chmodSync(join(stage, 'halvon'), 0o755);
  const packages = join(home, 'dist');
  mkdirSync(packages);
  const image = join(packages, 'Halvon-9.9.9.dmg');
  execFileSync('tar', ['-cf', image, '-C', join(home, 'stage'), 'Halvon.app']);
  const sum = createHash('sha256').update(readFileSync(image)).digest('hex');
  writeFileSync(image + '.sha256', `${sum}  Halvon-9.9.9.dmg\n`);
  cloud = await startDevCloud({
    dataDir: join(home, 'cloud'),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    env: { HALVON_DEV_PACKAGE_DIR: packages },
  });

  const tmp = mkdtempSync(join(home, 'tmp-'));
  const session = await desktop.newSession({
    home,
    binary: join(bundle, 'Contents', 'MacOS', 'halvon'),
    env: { TMPDIR: tmp, HALVON_UPDATE_METADATA_URL: `${cloud.urls.cloud}/update/desktop/update-meta.json` },
  });
  await session.waitForShell();
  await waitFor(() => session.execute('return !!document.querySelector(\'[data-testid="update-dialog"]\');'), {
    timeoutMs: 30000,
    what: 'the update dialog',
  });
  const text = await session.execute('return document.querySelector(\'[data-testid="update-dialog"]\').innerText;');
  assert.match(text, /9\.9\.9/);
  // Clicked from the page once the script has answered: the program starts exiting at once, and
  // a script (or driver click) still waiting on the page can find the window gone and fail.
  await session.execute('setTimeout(() => document.querySelector(\'[data-testid="update-upgrade"]\').click(), 0);');

  // The program exits; the helper script swaps the bundle and starts the new version.
  await waitFor(() => existsSync(join(home, 'launched')), { timeoutMs: 60000, what: 'the new version to start' });
  assert.equal(readFileSync(join(home, 'launched'), 'utf8'), '9.9.9\n');
  assert.match(readFileSync(join(bundle, 'Contents', 'MacOS', 'halvon'), 'utf8'), /echo 9\.9\.9/);
  await session.delete({ keepHome: true }).catch(() => undefined);
});
