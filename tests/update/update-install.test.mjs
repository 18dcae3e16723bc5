// A real install and relaunch under a temporary HOME: the running bundle (the test driver copied
// into ~/Applications/Halvon.app) installs a newer image served on loopback, exits, and the helper
// script swaps the bundle and starts the new program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { Driver, buildDir, tempHome } from '../support/driver.mjs';
import { startDevCloud } from '../../devcloud/server.mjs';

async function waitFor(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function serve(files) {
  const log = [];
  const server = createServer((req, res) => {
    log.push(`${req.method} ${req.url} ${req.headers.range ?? ''}`);
    const body = files[req.url];
    if (body === undefined) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, log, port: server.address().port })));
}

// A temporary HOME with the test driver installed as ~/Applications/Halvon.app, and a TMPDIR
// inside it where the install leaves its helper script.
function installedApp() {
  const home = tempHome('halvon-update-');
  const tmp = mkdtempSync(join(home, 'tmp-'));
  const bundle = join(home, 'Applications', 'Halvon.app');
  mkdirSync(join(bundle, 'Contents', 'MacOS'), { recursive: true });
  copyFileSync(join(buildDir, 'halvon-driver'), join(bundle, 'Contents', 'MacOS', 'halvon'));
  chmodSync(join(bundle, 'Contents', 'MacOS', 'halvon'), 0o755);
  return { home, tmp, bundle };
}

// The driver's read loop notices the exit request only at its next read: once the helper has
// started (its first act is to open its log beside the script), end the driver's input as the
// window's event loop would.
async function exitForHelperScript(driver, tmp) {
  await waitFor(() => readdirSync(tmp).some((n) => /^halvon-upgrade-\d+\.log$/.test(n)), 20000, 'the helper to start');
  driver.child.stdin.end();
  assert.equal((await driver.exited).code, 0, driver.stderr);
}

// A bundle whose program records that it started, with its version, in $HOME/launched.
function makeImage(dir, version, fillerBytes = 0) {
  const macos = join(dir, 'stage', 'Halvon.app', 'Contents', 'MacOS');
  mkdirSync(macos, { recursive: true });
  if (fillerBytes) writeFileSync(join(macos, 'filler'), randomBytes(fillerBytes));
  writeFileSync(join(macos, 'halvon'), `#!/bin/sh\necho ${version} >> "$HOME/launched"\n`);
  chmodSync(join(macos, 'halvon'), 0o755);
  const image = join(dir, `Halvon-${version}.dmg`);
  execFileSync('tar', ['-cf', image, '-C', join(dir, 'stage'), 'Halvon.app']);
  return readFileSync(image);
}

test('installs a newer image, exits and comes back as the new version', async (t) => {
  const { home, tmp, bundle } = installedApp();

  const image = makeImage(home, '9.9.9');
  const sha256 = createHash('sha256').update(image).digest('hex');
  const meta = JSON.stringify({ releaseVersion: '9.9.9', notes: 'new', artifacts: [{ fileName: 'Halvon-9.9.9.dmg', sha256 }] });
  const { server, log, port } = await serve({ '/update-meta-mac.json': Buffer.from(meta), '/Halvon-9.9.9.dmg': image });
  t.after(() => server.close());

  const driver = new Driver({
    home,
    binary: join(bundle, 'Contents', 'MacOS', 'halvon'),
    env: { TMPDIR: tmp, HALVON_UPDATE_METADATA_URL: `http://127.0.0.1:${port}/update-meta.json` },
  });
  const check = await driver.call('check_for_update');
  assert.equal(check.ok.version, '9.9.9');
  assert.equal(check.ok.artifactPath, 'Halvon-9.9.9.dmg');
  assert.deepEqual(Object.keys(check.ok), ['version', 'notes', 'baseVersion', 'buildVersion', 'publishedAt',
    'compatibility', 'autoUpgrade', 'artifactPath']);
  assert.deepEqual(Object.keys(check.ok.compatibility), ['compatibleWithOlderVersions', 'minCompatibleVersion', 'notice']);

  const started = await driver.call('install_update_and_restart_async', { artifactPath: null });
  assert.equal(started.ok, true);
  await exitForHelperScript(driver, tmp);

  await waitFor(() => existsSync(join(home, 'launched')), 20000, 'the new version to start');
  assert.equal(readFileSync(join(home, 'launched'), 'utf8'), '9.9.9\n');
  assert.match(readFileSync(join(bundle, 'Contents', 'MacOS', 'halvon'), 'utf8'), /echo 9\.9\.9/);
  // Nothing left mounted, no stale copies beside the bundle, no failure notice.
  assert.deepEqual(readdirSync(tmp).filter((n) => n.startsWith('halvon-update-') && !n.endsWith('cache')), []);
  assert.deepEqual(readdirSync(join(home, 'Applications')), ['Halvon.app']);
  assert.ok(log.some((l) => l.startsWith('GET /Halvon-9.9.9.dmg')));
  // Once done, the helper leaves neither its tools nor the downloaded image behind, but keeps
  // itself beside its log in our private folder, for whoever reads what the update did.
  const leftovers = () => readdirSync(tmp, { recursive: true })
    .filter((n) => String(n).startsWith('halvon-tools-') || String(n).endsWith('.dmg'));
  await waitFor(() => leftovers().length === 0, 20000, 'the helper to finish');
  assert.equal(readdirSync(tmp).filter((n) => /^halvon-upgrade-\d+\.sh$/.test(n)).length, 1);
});

test('an image that does not match the release digest is never installed', async (t) => {
  const { home, tmp, bundle } = installedApp();
  const image = makeImage(home, '9.9.9');
  const meta = JSON.stringify({ releaseVersion: '9.9.9', artifacts: [{ fileName: 'Halvon-9.9.9.dmg', sha256: 'ab'.repeat(32) }] });
  const { server, port } = await serve({ '/update-meta-mac.json': Buffer.from(meta), '/Halvon-9.9.9.dmg': image });
  t.after(() => server.close());
  const driver = new Driver({
    home,
    binary: join(bundle, 'Contents', 'MacOS', 'halvon'),
    env: { TMPDIR: tmp, HALVON_UPDATE_METADATA_URL: `http://127.0.0.1:${port}/update-meta.json` },
  });
  t.after(() => driver.close());
  const sync = await driver.call('install_update_and_restart', { artifactPath: null }, 30000);
  assert.match(sync.error, /sha256 mismatch/);
  const progress = await driver.call('get_update_download_progress');
  assert.equal(progress.ok.phase, 'error');
  // The page reads the record's fields in this order.
  assert.deepEqual(Object.keys(progress.ok), ['phase', 'percent', 'downloadedBytes', 'totalBytes', 'attempt']);
  assert.equal(existsSync(join(home, 'launched')), false);
});

test('the development cloud offers the newest package, served in parallel ranges, and it installs', async (t) => {
  const { home, tmp, bundle } = installedApp();
  const packages = join(home, 'dist');
  mkdirSync(packages);
  for (const version of ['3.9.0', '3.10.0']) {
    const image = makeImage(home, version, 17 * 1024 * 1024);
    writeFileSync(join(packages, `Halvon-${version}.dmg`), image);
    const sum = createHash('sha256').update(image).digest('hex');
    writeFileSync(join(packages, `Halvon-${version}.dmg.sha256`), `${sum}  Halvon-${version}.dmg\n`);
  }
  const cloud = await startDevCloud({
    dataDir: mkdtempSync(join(home, 'cloud-')),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    env: { HALVON_DEV_PACKAGE_DIR: packages },
  });
  t.after(() => cloud.close());
  const driver = new Driver({
    home,
    binary: join(bundle, 'Contents', 'MacOS', 'halvon'),
    env: { TMPDIR: tmp, HALVON_UPDATE_METADATA_URL: `${cloud.urls.cloud}/update/desktop/update-meta.json` },
  });
  const check = await driver.call('check_for_update');
  assert.equal(check.ok.version, '3.10.0');
  assert.equal((await driver.call('prefetch_update_artifact_async')).ok, true);
  for (let i = 0; i < 200; i++) {
    const p = await driver.call('get_update_download_progress');
    if (p.ok.phase === 'downloaded' || p.ok.phase === 'error') break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal((await driver.call('get_update_download_progress')).ok.phase, 'downloaded');
  const log = readFileSync(join(home, '.halvon-test', 'logs', readdirSync(join(home, '.halvon-test', 'logs'))[0]), 'utf8');
  assert.match(log, /parallel download completed/);

  assert.equal((await driver.call('install_update_and_restart_async', { artifactPath: null })).ok, true);
  await exitForHelperScript(driver, tmp);
  await waitFor(() => existsSync(join(home, 'launched')), 20000, 'the new version to start');
  assert.equal(readFileSync(join(home, 'launched'), 'utf8'), '3.10.0\n');
});
