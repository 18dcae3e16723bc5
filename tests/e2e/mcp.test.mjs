// The real program with the real engine: the user adds the filesystem MCP server from the page
// (which approves it), asks a question the model answers with one of its tools, and reads the
// answer without being asked about the server again.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { openEngineWindow, useFakeModelIn } from './support/engine.mjs';
import { waitFor } from './support/webdriver.mjs';

const sourceDir = join(import.meta.dirname, '..', '..');
const FILESYSTEM = join(sourceDir, 'engine', 'node_modules', '@modelcontextprotocol', 'server-filesystem', 'dist', 'index.js');

test('an MCP server added in the page answers a question without asking again', { timeout: 180000 }, async (t) => {
  if (!existsSync(FILESYSTEM)) {
    t.skip('the engine packages are not installed');
    return;
  }
  const { fake, project: root, session } = await openEngineWindow(t);
  writeFileSync(join(root, 'plan.txt'), 'We launch on Friday at noon.\n');
  const probe = await session.invoke('mcp_list', {});
  if (probe.code === 'not_available' || probe.code === 'unknown_command') {
    t.skip('the MCP commands are not in this build');
    return;
  }
  await useFakeModelIn(session, fake, root, { rightSidebarOpen: true });
  const text = (sel) => session.execute('return document.querySelector(arguments[0])?.textContent ?? "";', [sel]);
  const element = (sel) => waitFor(() => session.findCss(sel).catch(() => null), { timeoutMs: 20000, what: sel });

  await session.click(await element('[data-testid="open-mcp"]'));
  await session.click(await element('[data-testid="mcp-add-stdio"]'));
  await session.sendKeys(await element('[data-testid="mcp-name"]'), 'files');
  await session.sendKeys(await element('[data-testid="mcp-command"]'), process.execPath);
  await session.sendKeys(await element('[data-testid="mcp-args"]'), `${FILESYSTEM}\uE007${root}`);
  await session.click(await element('[data-testid="mcp-add"]'));
  // The new server's row opens to show its tools.
  await session.click(await element('[data-name="files"] [data-testid="mcp-server-head"]'));
  await waitFor(async () => (await text('[data-testid="mcp-tools"]')).includes('read_text_file'), {
    timeoutMs: 30000,
    what: 'the server tools',
  }).catch(async (err) => {
    throw new Error(`${err.message}; the dialog shows: ${await text('[data-testid="mcp-dialog"]')}`);
  });
  assert.match(await text('[data-testid="mcp-status"]'), /Connected/);
  await session.execute('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
  await waitFor(async () => !(await session.execute('return !!document.querySelector(\'[data-testid="mcp-dialog"]\');')), { what: 'the dialog to close' });

  fake.enqueue({ toolCalls: [{ name: 'mcp__files__read_text_file', arguments: { path: join(root, 'plan.txt') } }] });
  const input = await element('[data-testid="composer-input"]');
  await session.sendKeys(input, 'When do we launch?\uE007');
  await waitFor(async () => (await text('[data-testid="session-content"]')).includes('We launch on Friday at noon.'), {
    timeoutMs: 30000,
    what: 'the answer with the file content',
  });
  assert.equal(await session.execute('return !!document.querySelector(\'[data-testid="mcp-approval"]\');'), false);
  const toolRequest = fake.requests.find((r) => r.messages.some((m) => m.role === 'tool'));
  assert.match(toolRequest.messages.find((m) => m.role === 'tool').content, /Friday/);
});
