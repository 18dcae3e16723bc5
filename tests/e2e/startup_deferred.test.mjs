// Start-up leaves the window's first paint alone: the click indicator's build (a compiler run on
// a fresh installation) waits until the program's own page has loaded, not a WebDriver's
// "about:blank", and runs at low priority. A stand-in `cc` first on PATH notes, as it starts,
// whether the runtime log already holds the page's first-load record and what its nice value is;
// the order of the two decides, not the time. The engine, held back here whatever the machine's
// processors (as it is where they are few), runs once the page asks it for something, and the
// page gets its answers.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDesktop, tempHome, waitFor } from './support/webdriver.mjs';

const FAKE_CC = `#!/bin/sh
loaded=$(grep -rhs '"shell.first_load"' "$HOME"/.halvon*/logs | head -n 1)
printf 'nice=%s\\n' "$(cut -d' ' -f19 /proc/self/stat)" >> "$HALVON_TEST_CC_MARK"
printf 'loaded=%s\\n' "$loaded" >> "$HALVON_TEST_CC_MARK"
exit 1
`;

// The runtime log's records (the program's own log files under `home`).
function runtimeLog(home) {
  let text = '';
  for (const entry of readdirSync(home, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith('.log') && entry.parentPath.includes('/.halvon'))
      text += readFileSync(join(entry.parentPath, entry.name), 'utf8');
  }
  return text;
}

describe('start-up before the first paint', { timeout: 180000 }, () => {
  let desktop;
  let session;
  let mark;
  let home;

  before(async () => {
    home = tempHome();
    const bin = join(home, 'fake-bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'cc'), FAKE_CC, { mode: 0o755 });
    mark = join(home, 'cc-mark.txt');
    desktop = await startDesktop();
    session = await desktop.newSession({
      home,
      env: { PATH: `${bin}:${process.env.PATH}`, HALVON_TEST_CC_MARK: mark, HALVON_TEST_ENGINE_START_HOLD: '120000' },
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

  test('the engine, held from its launch, runs once the page asks it for something and answers', async () => {
    await waitFor(() => runtimeLog(home).includes('Engine start released'), { timeoutMs: 60000, what: "the engine's release" });
    const log = runtimeLog(home);
    const held = log.indexOf('Engine start held until it is asked for something');
    const released = log.indexOf('Engine start released: a request for the engine');
    assert.ok(held >= 0 && released > held, `held, then released by the page's request: ${log.split('\n').filter((l) => l.includes('Engine start')).join('\n')}`);
    // The page's own start-up request was answered by the engine, and so is a later one.
    await waitFor(() => runtimeLog(home).includes('Emitting event: sidecar:config'), { timeoutMs: 60000, what: "the answer to the page's configuration request" });
    // One waiter per kind of answer: a configuration request the page makes at the same moment
    // displaces this one ("channel_closed"), which is then asked again.
    const config = await waitFor(async () => {
      const answer = await session.invoke('get_config');
      return answer.code === 'channel_closed' ? null : answer;
    }, { timeoutMs: 30000, what: 'an answer to a configuration request of our own' });
    assert.ok(config.ok !== undefined && !config.error, `the engine answered: ${JSON.stringify(config)}`);
  });
});
