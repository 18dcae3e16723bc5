// `make package` gives what it claims: the make target picks the flavor, the packaging script turns
// it into page and CMake settings, and a tree configured with exactly those settings builds a
// program whose app home, switches and cloud addresses are those of the flavor. Only the small
// probe program is built (tests/package/build_probe.cpp), in a tree of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { tempHome } from '../support/driver.mjs';

const source = process.env.HALVON_SOURCE_DIR;
const jobs = process.env.HALVON_PACKAGE_TEST_JOBS || '2';
const DEV_CLOUD = /127\.0\.0\.1|localhost/;
// The switches only tests use, each set as a test would set it.
const TEST_SWITCHES = {
  HALVON_ALLOW_AUTOMATION: '1',
  HALVON_TEST_SIGNIN_GATE: 'off',
  HALVON_DEV_CLOUD_URLS: '{"identity":"http://127.0.0.1:1"}',
  HALVON_ENGINE_SEND_WAIT_MS: '5',
  HALVON_ENGINE_PING_INTERVAL_MS: '5',
  HALVON_ENGINE_PING_DEADLINE_MS: '5',
};
const NONE_READ = Object.fromEntries(Object.keys(TEST_SWITCHES).map((k) => [k, null]));

// The environment of the caller, without what would steer make or the script from outside the
// test (a `make test` run hands its own make flags down).
const cleanEnv = Object.fromEntries(
  Object.entries(process.env).filter(
    ([k]) => !/^(MAKEFLAGS|MFLAGS|MAKELEVEL|FLAVOR|VERSION|JOBS|WERROR|CMAKE_FLAGS|PACKAGE_BUILD_DIR|HALVON_PACKAGE_.*)$/.test(k),
  ),
);

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, { cwd: source, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: cleanEnv, ...options });
}

// The packaging command line `make package` would run, without running anything.
function makePackageLine(makeArgs) {
  const out = run('make', ['-n', '--no-print-directory', 'package', ...makeArgs]);
  const lines = out.split('\n').filter((l) => l.includes('scripts/package.sh'));
  assert.equal(lines.length, 1, out);
  return lines[0];
}

// That command line again, asked for its plan: the flavor, the page settings and the CMake arguments.
function plan(line, env = {}) {
  const out = run('bash', ['-c', line.replace('scripts/package.sh ', 'scripts/package.sh --plan ')], {
    env: { ...cleanEnv, ...env },
  });
  const p = { flavor: '', page: {}, cmake: [] };
  for (const l of out.split('\n')) {
    if (l.startsWith('flavor ')) p.flavor = l.slice(7);
    else if (l.startsWith('page ')) {
      const [k, ...v] = l.slice(5).split('=');
      p.page[k] = v.join('=');
    } else if (l.startsWith('cmake ')) p.cmake.push(l.slice(6));
  }
  return p;
}

function cmakeValue(p, name) {
  const arg = p.cmake.findLast((a) => a.startsWith(`-D${name}=`));
  return arg === undefined ? undefined : arg.slice(name.length + 3);
}

// Configures `tree` with the plan's arguments and builds only the probe; then asks it.
function probe(tree, p) {
  const pageDir = cmakeValue(p, 'HALVON_UI_DIST');
  mkdirSync(pageDir, { recursive: true });
  writeFileSync(join(pageDir, 'index.html'), '<!doctype html>');
  run('cmake', ['-S', source, '-B', tree, ...p.cmake]);
  run('cmake', ['--build', tree, '-j', jobs, '--target', 'halvon-build-probe']);
  const home = tempHome();
  try {
    return JSON.parse(
      run(join(tree, 'halvon-build-probe'), Object.keys(TEST_SWITCHES), {
        env: { PATH: process.env.PATH, HOME: home, ...TEST_SWITCHES },
      }),
    );
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

test('make package picks production unless FLAVOR=development asks otherwise', () => {
  const prod = makePackageLine([]);
  assert.match(prod, /^FLAVOR=production /);
  assert.match(prod, / build-package-production /);
  const dev = makePackageLine(['FLAVOR=development']);
  assert.match(dev, /^FLAVOR=development /);
  assert.match(dev, / build-package-development /);
});

test('the packaging script refuses an unknown flavor', () => {
  assert.throws(
    () => run('bash', ['scripts/package.sh', '--plan', 'unused', '1.0.0', 'dist'], { env: { ...cleanEnv, FLAVOR: 'staging' } }),
    (e) => e.status === 2 && /FLAVOR must be production or development, not: staging/.test(e.stderr),
  );
});

// A switch read straight from the environment would bypass the production build's refusal.
test('the switches for tests are read only through the build flavor object', () => {
  const found = spawnSync('grep', ['-rnoE', 'getenv\\("HALVON_[A-Z_]+"\\)', 'src'], { cwd: source, encoding: 'utf8' });
  const reads = found.stdout.split('\n').filter(Boolean);
  assert.ok(reads.length > 0, 'no environment read found at all: the search is broken');
  assert.deepEqual(
    reads.filter((l) => Object.keys(TEST_SWITCHES).some((name) => l.endsWith(`getenv("${name}")`))),
    [],
  );
});

// One tree for every flavor: each configuration changes only the settings object, so after the
// first build only that one file is compiled again.
test('a package tree builds the app home, switches and addresses of its flavor', async (t) => {
  const work = tempHome('halvon-package-');
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const tree = join(work, 'tree');

  await t.test('production without addresses: ~/.halvon, no test switches, no development cloud', () => {
    const p = plan(makePackageLine([`PACKAGE_BUILD_DIR=${tree}`, 'VERSION=3.9.1']));
    assert.equal(p.flavor, 'production');
    assert.equal(p.page.HALVON_APP_ENV, 'prod');
    const got = probe(tree, p);
    assert.deepEqual(got, {
      appHome: '.halvon',
      environment: 'prod',
      edition: 'personal',
      production: true,
      testSwitches: false,
      version: '3.9.1',
      identityBaseUrl: '',
      accountCentreUrl: '',
      updateMetadataUrl: '',
      switches: NONE_READ,
    });
  });

  await t.test('production given its addresses at configure time takes them', () => {
    const given = {
      HALVON_PACKAGE_IDENTITY_URL: 'https://id.example.test',
      HALVON_PACKAGE_ACCOUNT_CENTRE_URL: 'https://account.example.test',
      HALVON_PACKAGE_METADATA_URL: 'https://releases.example.test/update-meta.json',
    };
    const got = probe(tree, plan(makePackageLine([`PACKAGE_BUILD_DIR=${tree}`]), given));
    assert.equal(got.appHome, '.halvon');
    assert.equal(got.testSwitches, false);
    assert.equal(got.identityBaseUrl, 'https://id.example.test');
    assert.equal(got.accountCentreUrl, 'https://account.example.test');
    assert.equal(got.updateMetadataUrl, 'https://releases.example.test/update-meta.json');
  });

  await t.test('development: ~/.halvon-test, test switches, the local development cloud', () => {
    const p = plan(makePackageLine([`PACKAGE_BUILD_DIR=${tree}`, 'FLAVOR=development']));
    assert.equal(p.flavor, 'development');
    assert.equal(p.page.HALVON_APP_ENV, 'dev');
    const got = probe(tree, p);
    assert.equal(got.appHome, '.halvon-test');
    assert.equal(got.production, false);
    assert.equal(got.testSwitches, true);
    assert.match(got.identityBaseUrl, DEV_CLOUD);
    assert.match(got.accountCentreUrl, DEV_CLOUD);
    assert.match(got.updateMetadataUrl, DEV_CLOUD);
    assert.deepEqual(got.switches, TEST_SWITCHES);
  });
});
