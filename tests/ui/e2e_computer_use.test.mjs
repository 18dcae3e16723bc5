// A computer-use turn through the real program under Xvfb: the fake model calls the ComputerUse
// tool, the program takes real screenshots of the (virtual) desktop and acts on it, and the page
// shows each step with its screenshot.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { harness, missing, pageDriver, useDesktopSession } from './e2e-page.mjs';

const ctx = useDesktopSession('halvon-e2e-cua-');
const { click, type } = pageDriver(() => ctx.session);

test('a computer-use turn shows its steps and the screenshot the model saw', { timeout: 180000, skip: missing ?? false }, async (t) => {
  const { waitFor } = harness;
  const probe = await ctx.session.invoke('abort', { sessionId: 'probe' });
  if (probe.code === 'not_available') return t.skip('this build has no agent session commands yet');
  await waitFor(() => ctx.session.execute('return !!document.querySelector("[data-testid=composer-input]");'), { what: 'the composer' });
  await click('[data-testid="mode-cua"]');
  ctx.fake.enqueue(
    { toolCalls: [{ name: 'ComputerUse', arguments: { action: 'screenshot' } }] },
    { toolCalls: [{ name: 'ComputerUse', arguments: { action: 'move', position: [0.5, 0.5] } }] },
    { text: 'Done: I looked at the screen and moved the pointer.' },
  );
  await type('[data-testid="composer-input"]', 'Look at my screen and move the pointer to the middle');
  await type('[data-testid="composer-input"]', '\uE007');

  const cards = await waitFor(async () => {
    const n = await ctx.session.execute(
      'return [...document.querySelectorAll("[data-testid=tool-card]")].filter((c) => c.querySelector(".tool-name")?.textContent === "ComputerUse" && c.dataset.state === "complete").length;',
    );
    return n >= 2 ? n : null;
  }, { timeoutMs: 90000, what: 'two finished computer-use steps' });
  assert.equal(cards, 2);
  const src = await waitFor(
    () => ctx.session.execute('const img = document.querySelector("[data-testid=cua-screenshot] img"); return img ? img.getAttribute("src") : null;'),
    { timeoutMs: 30000, what: 'the screenshot in the panel' },
  );
  assert.match(src, /^data:image\//);
  // The image really rendered (a decodable picture of the virtual desktop).
  const width = await ctx.session.execute('return document.querySelector("[data-testid=cua-screenshot] img").naturalWidth;');
  assert.ok(width > 0, 'the screenshot decodes');
  await waitFor(() => ctx.session.execute('return document.body.innerText.includes("moved the pointer");'), { timeoutMs: 30000, what: 'the final answer' });
});
