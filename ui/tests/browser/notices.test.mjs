// Notes the page puts up on its own: the change history's save notice, the hidden working files
// of the Work mode and the context warnings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, startFolderSession, emit, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const ui = (mode) => ({ "halvon-ui": JSON.stringify({ activeMode: mode, language: "en", rightSidebarOpen: true }) });
const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

const change = (sessionId, filePath, ts) => ({
  sessionId,
  filePath,
  type: "create",
  before: null,
  after: "x\n",
  timestamp: ts,
  toolCallId: "c" + ts,
  turnId: "turn-1",
  stats: { additions: 1, deletions: 0 },
});

// The page's IndexedDB can be switched off and on again from the test.
function switchableIndexedDb() {
  const real = window.indexedDB;
  window.__idbOn = false;
  Object.defineProperty(window, "indexedDB", { configurable: true, get: () => (window.__idbOn ? real : undefined) });
}

test("a change history that cannot be saved says so, and its retry saves it", async () => {
  await withPage({ storage: ui("code"), init: switchableIndexedDb }, async (page) => {
    const sessionId = await startFolderSession(page);
    await emit(page, "sidecar:changeRecorded", change(sessionId, "/home/user/proj/a.md", 1000));
    await page.waitForSelector('[data-testid="changes-persist-notice"]');
    assert.match(await page.textContent('[data-testid="changes-persist-notice"]'), /could not be saved/);
    await page.evaluate(() => (window.__idbOn = true));
    await page.click('[data-testid="changes-persist-retry"]');
    await waitFor(page, () => !document.querySelector('[data-testid="changes-persist-notice"]'));

    await page.evaluate(() => (window.__idbOn = false));
    await emit(page, "sidecar:changeRecorded", change(sessionId, "/home/user/proj/b.md", 1001));
    await page.waitForSelector('[data-testid="changes-persist-notice"]');
    await page.click('[data-testid="changes-persist-dismiss"]');
    await waitFor(page, () => !document.querySelector('[data-testid="changes-persist-notice"]'));
  });
});

test("Work mode counts the working copies it hides, also when nothing else changed", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    const sessionId = await startFolderSession(page);
    await emit(page, "sidecar:changeRecorded", change(sessionId, "/home/user/proj/report.bak.txt", 1000));
    await waitFor(page, () =>
      document.querySelector('[data-testid="rs-changes"]')?.textContent.includes("1 intermediate files hidden"),
    );
  });
});

test("the composer warns at 50 and at 55 % context used, and a dismissed level stays away", async () => {
  await withPage({ storage: ui("code") }, async (page) => {
    const sessionId = await startFolderSession(page);
    const use = (percent) =>
      emit(page, "sidecar:contextUsage", {
        sessionId,
        usage: { estimatedTokens: (percent / 100) * 196000, contextWindow: 196000 },
      });
    const bucket = () => page.evaluate(() => document.querySelector('[data-testid="context-warning"]')?.dataset.bucket ?? null);
    for (const [step, want] of [
      [53, "50"],
      ["dismiss", null],
      [54, null],
      [56, "55"],
      [61, null],
      [40, null],
      [52, "50"],
    ]) {
      if (step === "dismiss") await page.click('[data-testid="context-warning-dismiss"]');
      else await use(step);
      await waitFor(page, (w) => (document.querySelector('[data-testid="context-warning"]')?.dataset.bucket ?? null) === w, want);
      assert.equal(await bucket(), want, `after ${step}`);
    }
    assert.match(await page.textContent('[data-testid="context-warning"]'), /Context 50% full/);
  });
});
