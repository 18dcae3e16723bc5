// Attach, parse, send, from the built page: headless Chromium against the real dispatcher
// (halvon-driver), the development cloud's OCR and the real engine asking a fake model. The
// model must be shown the content of a text file, a PDF, a Word document and a spreadsheet.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startDevCloud } from '../../devcloud/server.mjs';
import { pageDriverMissing, startPageWithDriver } from '../support/page_driver.mjs';

const missing = pageDriverMissing([['/usr/bin/soffice', 'LibreOffice is not installed']]);

let setup, fake, cloud, driver, page, files;
// The page's calls still waiting for the driver, with when each was made: a wait that times out
// names them.
const pending = new Map();
let calls = 0;

before(async () => {
  if (missing) return;
  const dir = mkdtempSync(join(tmpdir(), 'page-attach-'));
  writeFileSync(join(dir, 'notes.txt'), 'The meeting moved to Thursday.\n');
  writeFileSync(join(dir, 'report.txt'), 'Quarterly revenue was 42 apples.\n');
  writeFileSync(join(dir, 'memo.txt'), 'The memo names Mia as the owner.\n');
  writeFileSync(join(dir, 'sheet.csv'), 'fruit,count\npear,7\n');
  const soffice = (target, file) =>
    execFileSync('soffice', ['--headless', '--convert-to', target, '--outdir', dir, join(dir, file)], {
      env: { ...process.env, HOME: dir }, stdio: 'ignore', timeout: 120000,
    });
  soffice('pdf', 'report.txt');
  soffice('docx', 'memo.txt');
  soffice('xlsx', 'sheet.csv');
  files = ['notes.txt', 'report.pdf', 'memo.docx', 'sheet.xlsx'].map((f) => join(dir, f));

  cloud = await startDevCloud({ dataDir: mkdtempSync(join(tmpdir(), 'devcloud-')), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
  setup = await startPageWithDriver({
    forward: (d) => (cmd, args) => {
      // The picker is the user's choice; the sign-in snapshot is the signed-in account's.
      if (cmd === 'pick_native_files') return Promise.resolve({ ok: files });
      if (cmd === 'parse_attachment_for_context')
        args = { attachment: { ...args.attachment, authApiBase: cloud.urls.identity, authToken: 'signed-in-token', userId: 'u-1' } };
      const key = `${cmd} #${++calls}`;
      pending.set(key, Date.now());
      return d
        .call(cmd, args, 60000)
        .catch((e) => ({ error: e.message }))
        .finally(() => pending.delete(key));
    },
  });
  ({ fake, driver, page } = setup);
});

after(async () => {
  await setup?.stop();
  await cloud?.close();
});

test('attached files are parsed before the send and their content reaches the model', { timeout: 180000, skip: missing ?? false }, async (t) => {
  const probe = await driver.call('abort', { sessionId: 'probe' }, 20000).catch((e) => ({ error: e.message }));
  if (probe.code === 'not_available') {
    t.skip('this build has no agent session commands yet');
    return;
  }
  // The composer comes with the page's start-up, which waits for the engine's answers; on a machine
  // loaded far beyond its cores that start has taken over 20 s. The limit only bounds a page
  // that never shows it.
  await page.click('[data-testid="attach-button"]', { timeout: 60000 });
  // The chips come after a few calls to the driver (a second under load; once, in a loaded
  // sanitizer run, not within 20 s). Should they not come, the failure says what was asked after
  // the click and what the driver had not yet answered.
  const before = await page.evaluate(() => window.__invokes.length);
  await page
    .waitForFunction(() => document.querySelectorAll('[data-testid="attachment-chip"]').length === 4, null, { timeout: 60000 })
    .catch(async (e) => {
      const asked = await page.evaluate((n) => window.__invokes.slice(n).map((i) => i.cmd), before);
      const waiting = [...pending].map(([key, at]) => `${key} for ${Date.now() - at} ms`);
      throw new Error(`${e.message}\nasked after the click: ${asked.join(', ')}\nnot yet answered: ${waiting.join(', ') || 'none'}`);
    });
  const chips = await page.locator('[data-testid="attachment-chip"] .chip-name').allTextContents();
  assert.deepEqual(chips, ['notes.txt', 'report.pdf', 'memo.docx', 'sheet.xlsx']);
  await page.fill('[data-testid="composer-input"]', 'What do my files say?');
  await page.press('[data-testid="composer-input"]', 'Enter');
  await page.waitForFunction(() => window.__invokes.some((i) => i.cmd === 'send_message'), null, { timeout: 120000 });
  const sent = await page.evaluate(() => window.__invokes.find((i) => i.cmd === 'send_message').args);
  assert.deepEqual(sent.attachments.map((a) => [a.name, a.parseStatus, a.parseError ?? null]), [
    ['notes.txt', 'ready', null],
    ['report.pdf', 'ready', null],
    ['memo.docx', 'ready', null],
    ['sheet.xlsx', 'ready', null],
  ]);
  // The parse card is an assistant message of its own; the answer follows it.
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="assistant-message"]')].some((m) => m.textContent.includes('You said')),
    null,
    { timeout: 60000 },
  );
  const asked = JSON.stringify(fake.requests);
  for (const text of ['The meeting moved to Thursday.', 'Quarterly revenue was 42 apples.', 'The memo names Mia as the owner.', '| pear | 7 |'])
    assert.ok(asked.includes(text), `the model was shown: ${text}`);
  assert.equal(await page.locator('[data-testid="user-message"] [data-testid="attachment-chip"][data-parse-state="ready"]').count(), 4);
});
