// scripts/ctest-retry.sh: a test that passed only on its second run is named, whatever else the
// run holds. A fake ctest on PATH prints the lines of a recorded run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function runWithFakeCtest(lines, status) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'halvon-ctest-retry-'));
  writeFileSync(path.join(dir, 'run.txt'), lines.join('\n') + '\n');
  writeFileSync(path.join(dir, 'ctest'), `#!/bin/sh\necho "$*" > '${dir}/args'\ncat '${dir}/run.txt'\nexit ${status}\n`,
    { mode: 0o755 });
  const retriedFile = path.join(dir, 'retried');
  writeFileSync(retriedFile, '');
  const run = spawnSync('bash', [path.join(root, 'scripts', 'ctest-retry.sh'), '--test-dir', 'b', '-j', '2'], {
    env: { PATH: `${dir}:${process.env.PATH}`, RETRIED_TESTS_FILE: retriedFile },
    encoding: 'utf8',
  });
  return {
    status: run.status,
    out: run.stdout,
    args: readFileSync(path.join(dir, 'args'), 'utf8').trim(),
    retried: readFileSync(retriedFile, 'utf8').split('\n').filter(Boolean),
  };
}

test('tests that pass only on their retry are named; clean runs and lasting failures name none', () => {
  const cases = [
    {
      what: 'a clean run',
      status: 0,
      lines: ['1/2 Test #1: core_tests .......................   Passed    0.21 sec',
        '2/2 Test #2: e2e_shell_test ...................   Passed   12.02 sec'],
      retried: [],
    },
    {
      what: 'failures, time-outs and crashes that pass the second time, one failing twice',
      status: 8,
      lines: [
        '    Start 1: cua_actions_desktop_tests',
        '1/4 Test #1: cua_actions_desktop_tests ........***Failed    3.10 sec',
        'Test #1: cua_actions_desktop_tests printed this while it failed',
        '2/4 Test #2: e2e_shell_test ...................***Timeout 120.01 sec',
        '3/4 Test #3: core_tests .......................***Failed    0.30 sec',
        '4/4 Test #4: a_test_with_a_name_longer_than_the_column_of_dots ***Exception: SegFault  0.10 sec',
        '    Start 2: e2e_shell_test',
        '    Test #2: e2e_shell_test ...................   Passed   14.20 sec',
        '    Test #3: core_tests .......................***Failed    0.31 sec',
        '    Test #1: cua_actions_desktop_tests ........   Passed    3.00 sec',
        '    Test #4: a_test_with_a_name_longer_than_the_column_of_dots   Passed    0.20 sec',
        'The following tests FAILED:',
        '\t  3 - core_tests (Failed)',
      ],
      retried: ['e2e_shell_test', 'cua_actions_desktop_tests', 'a_test_with_a_name_longer_than_the_column_of_dots'],
    },
  ];
  for (const c of cases) {
    const run = runWithFakeCtest(c.lines, c.status);
    assert.equal(run.status, c.status, c.what);
    assert.equal(run.args, '--repeat until-pass:2 --test-dir b -j 2', c.what);
    assert.deepEqual(run.retried, c.retried, c.what);
    const named = run.out.split('=== passed only on their retry (flaky):\n')[1];
    if (c.retried.length === 0) assert.equal(named, undefined, c.what);
    else assert.deepEqual(named.trim().split(/\s+/), c.retried, c.what);
  }
});
