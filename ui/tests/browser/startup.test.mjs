// Start-up with a saved conversation: its history is asked for while the views still load, and a
// long history's first frame shows its end, filled, before the earlier messages are rendered.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { useBrowser, withCheckedPage, waitFor } from "./harness.mjs";

const DIST = new URL("../../dist/", import.meta.url).pathname;
// The views' code is held back while `holdViews` is set, as a slow load would hold it, until the
// page asks for "/__release-views" (the stub engine does once the history was asked for).
let holdViews = false;
const held = [];
const releaseViews = () => {
  holdViews = false;
  for (const serve of held.splice(0)) serve();
};
const env = useBrowser(before, after, {
  handle: (req, res, path) => {
    if (path === "/__release-views") {
      releaseViews();
      res.writeHead(204);
      res.end();
      return true;
    }
    if (!/^\/assets\/App-[^/]*\.js$/.test(path) || !holdViews) return false;
    held.push(() => {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      res.end(readFileSync(DIST + path.slice(1)));
    });
    return true;
  },
});

const STORAGE = (count) => ({
  "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }),
  "halvon-sessions:dev": JSON.stringify({
    sessions: {
      chat: [
        {
          id: "s_saved",
          mode: "chat",
          title: "Saved",
          createdAt: 1,
          updatedAt: 1,
          messageCount: count,
          workDir: null,
          pinned: false,
        },
      ],
      cowork: [],
      code: [],
      cua: [],
    },
    activeSessionId: { chat: "s_saved" },
  }),
});

// Before any page script: the engine answers the history load, and the first time the list shows
// messages is recorded as drawn (how many, and whether they cover the list to its top), as is any
// "loading" placeholder shown before.
function recordFirstFrame(messages) {
  window.__historyAsked = false;
  window.__responders.load_session = () => {
    window.__historyAsked = true;
    void window.fetch("/__release-views");
    setTimeout(() => window.__emit("sidecar:sessionLoaded", { sessionId: "s_saved", messages }), 0);
    return null;
  };
  window.__sawLoading = false;
  window.__firstFrame = null;
  new MutationObserver(() => {
    if (document.querySelector(".session-content .centered .spin")) window.__sawLoading = true;
    if (window.__firstFrame) return;
    const list = document.querySelector('[data-testid="message-list"]');
    const shown = list?.querySelectorAll('[data-testid="user-message"],[data-testid="assistant-message"]');
    if (!shown?.length) return;
    const first = list.querySelector(".message-list-content").firstElementChild;
    const top = first.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
    window.__firstFrame = { count: shown.length, covers: top < list.scrollHeight - list.clientHeight };
  }).observe(document, { childList: true, subtree: true });
}

const history = (count, text) =>
  Array.from({ length: count }, (_, i) => ({
    id: "m" + i,
    role: i % 2 ? "assistant" : "user",
    content: text(i),
    timestamp: i + 1,
  }));

test("the saved conversation's history is asked for while the views load, and their first render shows it", async () => {
  const messages = history(6, (i) => "Message " + i);
  holdViews = true;
  try {
    await withCheckedPage(env, { storage: STORAGE(6), init: recordFirstFrame, initArg: messages }, async (page) => {
      assert.ok(await page.evaluate(() => window.__historyAsked));
      await waitFor(page, () => !!window.__firstFrame);
      assert.equal((await page.evaluate(() => window.__firstFrame)).count, 6);
      assert.equal(await page.evaluate(() => window.__sawLoading), false, "no loading placeholder before the history");
    });
  } finally {
    releaseViews();
  }
});

const LONG = [
  [
    "tall messages",
    (i) =>
      i % 2
        ? `Step ${i} works like this:\n\n- first, **check** it\n- then \`run\` it\n\nThat is all.`
        : `Question ${i}?`,
  ],
  ["one-line messages", (i) => "m" + i],
];
for (const [name, text] of LONG) {
  test(`a long history of ${name} first shows its end covering the list, then all of it at the end`, async () => {
    const messages = history(200, text);
    await withCheckedPage(env, { storage: STORAGE(200), init: recordFirstFrame, initArg: messages }, async (page) => {
      await waitFor(page, () => !!window.__firstFrame);
      const first = await page.evaluate(() => window.__firstFrame);
      assert.ok(first.count < 200, `the first frame renders part of the history (${first.count})`);
      assert.ok(first.covers, "the part rendered first covers the list up to its top");
      await waitFor(page, () => document.querySelectorAll('[data-testid="message-list"] .message').length === 200);
      const atEnd = await page.evaluate(() => {
        const el = document.querySelector('[data-testid="message-list"]');
        return el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
      });
      assert.ok(atEnd, "the list still shows its end");
    });
  });
}
