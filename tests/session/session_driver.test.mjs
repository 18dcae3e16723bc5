// The session, workspace and desktop commands as the front end reaches them: through the driver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver } from '../support/driver.mjs';

test('session commands answer null once queued and refuse bad arguments before sending', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  assert.equal((await d.call('send_message', { message: 'hi', mode: 'chat', attachments: [], workDir: '/x' })).ok, null);
  assert.equal((await d.call('mcp_oauth_start', { name: 'n' })).ok, null);
  const refused = await d.call('permission_response', { id: 'r', decision: 'ALLOW' });
  assert.deepEqual([refused.error, refused.code], ['Invalid permission decision: ALLOW', 'invalid_argument']);
  assert.equal((await d.call('undo_all', { sessionId: 's', changes: {} })).error,
    'invalid argument `changes` of command `undo_all`: expected an array, got an object');
  const unknown = await d.call('rollup_proposal_update', { id: 'p' });
  assert.deepEqual([unknown.error, unknown.code], ['unknown command: rollup_proposal_update', 'unknown_command']);
});

test('workspace scan, workspace folder, language, keyboard and window shadow through the driver', async (t) => {
  const d = new Driver();
  t.after(() => d.cleanup());
  mkdirSync(join(d.home, 'Documents', 'Thesis'), { recursive: true });
  writeFileSync(join(d.home, 'Documents', 'Thesis', 'draft.docx'), 'x');
  mkdirSync(join(d.home, '.config'), { recursive: true });
  writeFileSync(join(d.home, '.config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');

  const scan = await d.call('scan_workspace_folders', { input: { primary_exts: ['.docx'], secondary_exts: [] } });
  assert.equal(scan.ok.length, 1);
  assert.equal(scan.ok[0].path, join(d.home, 'Documents', 'Thesis'));
  assert.equal(scan.ok[0].dominant_type, '.docx');
  assert.equal(scan.ok[0].score, 5);

  const made = await d.call('create_workspace_folder');
  assert.equal(made.ok, join(d.home, 'Desktop', 'Halvon Workspace'));
  assert.ok(existsSync(made.ok));

  assert.equal((await d.call('set_native_app_language', { language: 'zh' })).ok, null);
  const defaults = JSON.parse(readFileSync(join(d.home, '.halvon-test', 'user-defaults.json'), 'utf8'));
  assert.deepEqual(defaults, { AppleLanguages: ['zh-Hans', 'zh'], AppleLocale: 'zh_CN' });

  const kb = (await d.call('get_keyboard_input_status')).ok;
  assert.deepEqual(Object.keys(kb).sort(), ['isEnglish', 'needsWarning', 'sourceId']);
  assert.equal(kb.needsWarning, !kb.isEnglish);

  assert.equal((await d.call('refresh_macos_window_shadow')).ok, null);
});
