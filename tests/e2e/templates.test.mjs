// Templates end to end: the real program and engine, the development cloud's marketplace and a
// fake model. A marketplace template is copied into the user's library and another is started.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { openEngineWindow, useFakeModelIn } from './support/engine.mjs';
import { waitFor } from './support/webdriver.mjs';
import { startDevCloud } from '../../devcloud/server.mjs';


test('a marketplace template is copied into the library and another one is started', { timeout: 180000 }, async (t) => {
  const { fake, home, project, session, closeLater } = await openEngineWindow(t, 'halvon-e2e-templates-');
  const cloud = await startDevCloud({ dataDir: join(home, 'cloud'), ports: { identity: 0, accountCentre: 0, cloud: 0 } });
  closeLater(() => cloud.close());
  await session.execute('localStorage.setItem("halvon_auth_api_base", arguments[0]);', [cloud.urls.identity]);
  await useFakeModelIn(session, fake, project);
  const text = (sel) => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [sel]);
  const element = (sel) => waitFor(() => session.findCss(sel).catch(() => null), { timeoutMs: 20000, what: sel });

  await session.clickOn('[data-testid="template-space-entry"]');
  // The samples are written into the library on first use.
  await element('[data-testid="template-card"][data-template-id="weekly-report"]');
  await session.clickOn('[data-testid="template-tab-marketplace"]');
  await session.clickOn('[data-testid="template-card"][data-template-id="tpl-weekly-report"]');
  await element('[data-testid="template-detail"]');
  await waitFor(async () => {
    const fork = await session.execute(
      'return [...document.querySelectorAll("[data-testid=template-detail] button")].find((b) => b.textContent.includes("Make a copy"));',
    );
    await session.click(fork);
    return true;
  }, { what: 'a click on Make a copy' });
  await element('[data-testid="template-editor"]');
  await session.clickOn('[data-testid="template-editor-save"]');
  await waitFor(() => session.execute('return !document.querySelector(\'[data-testid="template-editor"]\');'), { what: 'the editor to close' });
  const appHome = (await session.invoke('get_log_paths', {})).ok.appHome;
  const library = join(appHome, 'templates');
  const copied = readdirSync(library).find((d) => d.startsWith('weekly-report-'));
  assert.ok(copied, `a copy in ${readdirSync(library).join(', ')}`);
  const manifest = readFileSync(join(library, copied, 'TEMPLATE.md'), 'utf8');
  assert.match(manifest, /^---\ntitle: "Weekly report \(copy\)"\n/);
  assert.match(manifest, /\n  Write a weekly report for \$\{Audience\} from these notes:\n/);
  // The catalogue's file points at /etc/passwd; a public template never takes a local path.
  assert.doesNotMatch(manifest, /passwd/);
  assert.equal(JSON.parse(readFileSync(join(appHome, 'marketplace-cache.json'), 'utf8')).templates.length, 3);

  fake.enqueue({ text: ['No risks ', 'found.'] });
  await session.clickOn('[data-testid="template-detail"] button');
  await session.clickOn('[data-testid="template-card"][data-template-id="tpl-code-review"] [data-testid="template-use"]');
  await element('[data-testid="template-start-card"]');
  assert.match(await text('[data-testid="template-start-card"]'), /Code review/);
  await waitFor(async () => (await text('.session-row.active')).includes('Code review'), { what: 'the session named after the template' });
  await waitFor(async () => (await text('[data-testid="session-content"]')).includes('No risks found.'), {
    timeoutMs: 30000,
    what: 'the answer of the started template',
  });
  // The engine names an untitled session after its first message when the turn ends (the
  // send button is back); the template's session keeps the template's name.
  await element('[data-testid="send-button"]');
  assert.match(await text('.session-row.active'), /Code review/);
  const asked = fake.requests.at(-1).messages.filter((m) => m.role === 'user').at(-1);
  assert.match(JSON.stringify(asked.content), /Review the uncommitted changes in the working folder/);
});
