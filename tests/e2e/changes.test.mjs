// Undo in the Changes panel of the real window: a turn of the real engine edits a file twice
// (the fake model asks for both edits in one answer), the panel lists the file once with both
// edits in it, and undoing it there puts the file back as it was before the turn.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { openEngineWindow, useFakeModelIn } from './support/engine.mjs';
import { waitFor } from './support/webdriver.mjs';

const ENTER = '\uE007';
const BEFORE = 'alpha\nbeta\ngamma\n';

test("undo in the Changes panel puts back a file a turn edited twice", { timeout: 180000 }, async (t) => {
  const { fake, project, session } = await openEngineWindow(t, 'halvon-e2e-changes-');
  const notes = join(project, 'notes.md');
  writeFileSync(notes, BEFORE);
  await useFakeModelIn(session, fake, project);
  const text = (sel) => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [sel]);
  const count = (sel) => session.execute('return document.querySelectorAll(arguments[0]).length;', [sel]);
  const element = (sel, timeoutMs = 20000) => waitFor(() => session.findCss(sel).catch(() => null), { timeoutMs, what: sel });

  fake.enqueue(
    {
      text: 'Editing both lines. ',
      toolCalls: [
        { name: 'Edit', arguments: { file_path: 'notes.md', old_string: 'beta', new_string: 'BETA' } },
        { name: 'Edit', arguments: { file_path: 'notes.md', old_string: 'gamma', new_string: 'GAMMA' } },
      ],
    },
    { text: 'Both lines are edited.' },
  );
  await session.sendKeys(await element('[data-testid="composer-input"]'), `Capitalise beta and gamma${ENTER}`);
  // An edit may ask first: each question is allowed as it comes.
  const allowed = [];
  await waitFor(async () => {
    if ((await text('[data-testid="session-content"]')).includes('Both lines are edited.')) return true;
    const bar = await session.findCss('[data-testid="permission-bar"] .send-button').catch(() => null);
    if (bar) {
      allowed.push(await text('[data-testid="permission-bar"] .approval-detail'));
      await session.click(bar).catch(() => {});
    }
    return false;
  }, {
    // The engine's first turn on a loaded two-core machine has taken close to 30 s.
    timeoutMs: 60000,
    what: 'the end of the turn',
  }).catch(async (err) => {
    throw new Error(`${err.message}; allowed ${JSON.stringify(allowed)}; the file holds ${JSON.stringify(readFileSync(notes, 'utf8'))}; the page says ${await text('[data-testid="session-content"]')}`);
  });
  const toolResults = fake.requests.at(-1).messages.filter((m) => m.role === 'tool').map((m) => m.content);
  assert.equal(readFileSync(notes, 'utf8'), 'alpha\nBETA\nGAMMA\n', `the tools said ${JSON.stringify(toolResults)}`);
  await waitFor(async () => (await count('[data-testid="change-row"]')) === 1, { what: 'the file in the Changes panel' });
  assert.match(await text('[data-testid="change-row"]'), /notes\.md\s*\+2\s*-2/);
  assert.match(await text('[data-testid="changed-files"]'), /Changed files \(1\)/);

  // The first press arms the button, the second undoes.
  await session.clickOn('[data-testid="change-undo"]');
  await waitFor(async () => (await text('[data-testid="change-undo"]')).length > 0, { what: 'the armed undo' });
  await session.clickOn('[data-testid="change-undo"]');
  await waitFor(() => readFileSync(notes, 'utf8') === BEFORE, { what: 'the file as it was before the turn' });
  await waitFor(async () => (await count('[data-testid="change-row"]')) === 0, { what: 'the file to leave the Changes panel' });
  assert.doesNotMatch(await text('[data-testid="rs-changes"]'), /1 file/);
});
