// Start-up leaves the window's first paint alone: the click indicator's build (a compiler run on
// a fresh installation) waits until the program's own page has loaded, not a WebDriver's
// "about:blank", and runs at low priority. A stand-in `cc` first on PATH notes, as it starts,
// whether the runtime log already holds the page's first-load record and what its nice value is;
// the order of the two decides, not the time.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

const FAKE_CC = `#!/bin/sh
loaded=$(grep -rhs '"shell.first_load"' "$HOME"/.halvon*/logs | head -n 1)
printf 'nice=%s\\n' "$(cut -d' ' -f19 /proc/self/stat)" >> "$HALVON_TEST_CC_MARK"
printf 'loaded=%s\\n' "$loaded" >> "$HALVON_TEST_CC_MARK"
exit 1
`;

describe('start-up before the first paint', { timeout: 180000 }, () => {
  let desktop;
  let session;
  let mark;

  before(async () => {
    const home = tempHome();
    const bin = join(home, 'fake-bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'cc'), FAKE_CC, { mode: 0o755 });
    mark = join(home, 'cc-mark.txt');
    desktop = await startDesktop();
    session = await desktop.newSession({
      home,
      env: { PATH: `${bin}:${process.env.PATH}`, HALVON_TEST_CC_MARK: mark },
    });
    await session.waitForShell();
  });

  after(async () => {
    await session?.delete();
    await desktop?.stop();
  });

  test("builds the click indicator only after the program's own page has loaded, at low priority", async () => {
    await waitFor(() => existsSync(mark) && readFileSync(mark, 'utf8').includes('loaded='),
      { timeoutMs: 60000, what: 'the click indicator build' });
    const text = readFileSync(mark, 'utf8');
    const loaded = text.match(/^loaded=(.*)$/m)[1];
    assert.ok(loaded.includes('halvon://app/'), `the page's first-load record came first: ${text}`);
    const nice = Number(text.match(/^nice=(-?\d+)$/m)[1]);
    assert.ok(nice >= 10, `the compiler runs niced: ${text}`);
  });
});
