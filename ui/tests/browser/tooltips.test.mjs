// The page's own tooltip in the built page: it shows an element's title above it, covers none
// of the buttons around it, stays inside the window and goes with its element or the pointer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage } from "./harness.mjs";

const env = useBrowser(before, after);
const FOLDER = "/home/u/proj";
const session = {
  id: "s_w",
  mode: "cowork",
  title: "Tidy the folder",
  createdAt: Date.now() - 3600000,
  updatedAt: Date.now() - 3600000,
  messageCount: 2,
  workDir: FOLDER,
  pinned: false,
};
const storage = {
  "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en", workDir: FOLDER }),
  "halvon-sessions:dev": JSON.stringify({
    sessions: { chat: [], cowork: [session], code: [], cua: [] },
    activeSessionId: { cowork: session.id },
  }),
};
const withPage = (fn) => withCheckedPage(env, { storage }, fn);

const TIP = '[data-testid="page-tooltip"]';
const rectOf = (page, selector) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Hovers `selector` and answers the tooltip's text and rectangle once it shows.
async function hoverTip(page, selector) {
  await page.mouse.move(1, 700);
  await page.hover(selector);
  await page.waitForSelector(TIP, { state: "visible" });
  return { text: await page.$eval(TIP, (el) => el.innerText), rect: await rectOf(page, TIP) };
}

// The visible buttons under `scope` that the tooltip's rectangle covers.
const coveredButtons = (page, scope, tip) =>
  page.$$eval(
    `${scope} button`,
    (buttons, tip) =>
      buttons
        .map((b) => ({ b, r: b.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 0 && r.height > 0)
        .filter(({ r }) => r.left < tip.right && tip.left < r.right && r.top < tip.bottom && tip.top < r.bottom)
        .map(({ b }) => b.getAttribute("data-testid") || b.getAttribute("aria-label") || b.textContent.trim()),
    tip,
  );

function assertInside(rect, view, what) {
  assert.ok(rect.left >= 0 && rect.top >= 0, `${what}: inside at the top left ${JSON.stringify(rect)}`);
  assert.ok(rect.right <= view.width && rect.bottom <= view.height, `${what}: inside at the bottom right ${JSON.stringify(rect)}`);
}

test("a sidebar row's tooltip shows above it and covers no sidebar button", async () => {
  await withPage(async (page) => {
    const button = '[data-testid="left-sidebar"] .group-name';
    await page.waitForSelector(button);
    assert.equal(await page.getAttribute(button, "title"), FOLDER, "the title stays in the page");
    const { text, rect } = await hoverTip(page, button);
    assert.equal(text, FOLDER);
    const own = await rectOf(page, button);
    assert.ok(rect.bottom <= own.top, "above its button");
    assert.ok(Math.abs((rect.left + rect.right) / 2 - (own.left + own.right) / 2) < 2 || rect.left <= 8, "centred, or held off the left edge");
    assert.deepEqual(await coveredButtons(page, '[data-testid="left-sidebar"]', rect), []);
    assertInside(rect, page.viewportSize(), "sidebar");
    // WebKit would have put the text in a native tooltip; the page's is the only one.
    assert.equal(await page.locator(TIP).count(), 1);
    // The pointer goes elsewhere: the tooltip goes too.
    await page.mouse.move(640, 200);
    await page.waitForSelector(TIP, { state: "hidden" });
  });
});

test("a composer button's tooltip covers none of the composer's buttons and goes with the button", async () => {
  await withPage(async (page) => {
    const attach = '[data-testid="attach-button"]';
    await page.waitForSelector(attach);
    const title = await page.getAttribute(attach, "title");
    const { text, rect } = await hoverTip(page, attach);
    assert.equal(text, title);
    assert.ok(rect.bottom <= (await rectOf(page, attach)).top, "above its button");
    assert.deepEqual(await coveredButtons(page, ".composer-toolbar", rect), []);
    assertInside(rect, page.viewportSize(), "composer");

    // The workspace chip next to it: the tooltip moves over to it.
    const { text: chip } = await hoverTip(page, '[data-testid="workdir-chip"]');
    assert.equal(chip, FOLDER);

    // The element goes while its tooltip shows (the page changed under the resting pointer).
    await page.evaluate(() => document.querySelector('[data-testid="workdir-chip"]').remove());
    await page.waitForSelector(TIP, { state: "hidden" });
  });
});

test("at the window's edges the tooltip stays inside, and a long title keeps its lines", async () => {
  await withPage(async (page) => {
    const view = page.viewportSize();
    await page.evaluate(() => {
      const spots = [
        ["tl", "left:0;top:0"],
        ["tr", "right:0;top:0"],
        ["bl", "left:0;bottom:0"],
        ["br", "right:0;bottom:0"],
      ];
      for (const [id, at] of spots) {
        const b = document.createElement("button");
        b.id = "edge-" + id;
        b.title = "A tooltip text long enough to reach past the window's edge\nand a second line";
        b.style.cssText = `position:fixed;${at};width:24px;height:24px;z-index:2147483000`;
        document.body.appendChild(b);
      }
    });
    for (const id of ["tl", "tr", "bl", "br"]) {
      const { text, rect } = await hoverTip(page, `#edge-${id}`);
      assert.equal(text, "A tooltip text long enough to reach past the window's edge\nand a second line", id);
      assertInside(rect, view, id);
      assert.ok(!overlaps(rect, await rectOf(page, `#edge-${id}`)), `${id}: the button stays uncovered`);
      assert.equal(id.startsWith("t") ? rect.top >= 24 : rect.bottom <= view.height - 24, true, `${id}: on the side with room`);
    }
    // A press puts it away while the pointer stays.
    await page.mouse.down();
    await page.waitForSelector(TIP, { state: "hidden" });
    await page.mouse.up();
  });
});
