// The update dialog and store in the real page: the start-up check shows a newer release, the
// upgrade follows the native progress, a risky release is remembered, and a failed install of
// the previous run is reported.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const storage = { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) };

function release(over = {}) {
  return {
    version: "3.6.0", notes: "Faster start\nFewer crashes", baseVersion: "3.6.0", buildVersion: 7, publishedAt: "",
    compatibility: { compatibleWithOlderVersions: true, minCompatibleVersion: "0.0.0", notice: "" },
    autoUpgrade: false, artifactPath: "Halvon-3.6.0.dmg", ...over,
  };
}

// Responders installed before the page's own scripts run.
function responders(arg) {
  window.__responders["plugin:app|version"] = () => "3.5.0";
  window.__responders.check_for_update = () => arg.release;
  window.__responders.prefetch_update_artifact_async = () => true;
  window.__responders.consume_update_failure_notice = () => arg.notice ?? null;
  window.__responders.install_update_and_restart_async = () => true;
  window.__progress = { phase: "downloading", percent: 10, downloadedBytes: 1, totalBytes: 10, attempt: 1 };
  window.__responders.get_update_download_progress = () => window.__progress;
}

test("a newer release opens the dialog; upgrading follows the native progress", async () => {
  const { page, context } = await openPage(env.browser, env.url, { storage, init: responders, initArg: { release: release() } });
  try {
    await waitFor(page, () => !!document.querySelector('[data-testid="update-dialog"]'));
    const dialog = page.locator('[data-testid="update-dialog"]');
    assert.match(await dialog.textContent(), /New Version 3\.6\.0/);
    assert.match(await dialog.textContent(), /Fewer crashes/);
    assert.equal(await page.locator(".title-bar .badge-button").count(), 1);
    await page.click('[data-testid="update-upgrade"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "install_update_and_restart_async" && i.args.artifactPath === null));
    // The dialog closes while upgrading; the badge opens it again showing the progress label.
    await waitFor(page, () => !document.querySelector('[data-testid="update-dialog"]'));
    await page.click(".title-bar .badge-button");
    await waitFor(page, () => document.querySelector('[data-testid="update-upgrade"]')?.textContent === "Downloading...");
    assert.equal(await page.locator('[data-testid="update-upgrade"]').isDisabled(), true);
    // The settings' version row says the same while the update runs.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+Comma");
    const row = '[data-testid="settings-upgrade"]';
    await waitFor(page, (r) => document.querySelector(r)?.textContent === "Downloading...", row);
    assert.equal(await page.locator(row).isDisabled(), true);
    await page.evaluate(() => { window.__progress = { phase: "installing", percent: null, downloadedBytes: 0, totalBytes: null, attempt: 0 }; });
    await waitFor(page, (r) => document.querySelector(r)?.textContent === "Upgrading...", row);
    await page.keyboard.press("Escape");
    await page.click(".title-bar .badge-button");
    await waitFor(page, () => document.querySelector('[data-testid="update-upgrade"]')?.textContent === "Upgrading...");
  } finally {
    await context.close();
  }
});

test("a release that may not fit is remembered when closed and has no ignore button", async () => {
  const risky = release({ compatibility: { compatibleWithOlderVersions: false, minCompatibleVersion: "0.0.0", notice: "Back up first" } });
  const { page, context } = await openPage(env.browser, env.url, { storage, init: responders, initArg: { release: risky } });
  try {
    await waitFor(page, () => !!document.querySelector('[data-testid="update-compat"]'));
    assert.match(await page.locator('[data-testid="update-compat"]').textContent(), /Back up first/);
    assert.equal(await page.getByText("Don't remind for this version").count(), 0);
    await page.mouse.click(5, 5); // outside the panel
    await waitFor(page, () => !document.querySelector('[data-testid="update-dialog"]'));
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem("halvon-update-ui")));
    assert.deepEqual(saved, { ignoredVersions: [], ignoredCompatibilityVersions: ["3.6.0"] });
    assert.equal(await page.locator(".title-bar .badge-button").count(), 1);
  } finally {
    await context.close();
  }
});

test("a failed install of the previous run is reported and can be retried with its installer", async () => {
  const notice = { message: "ditto copy failed; target may be read-only or permission denied", installerPath: "/tmp/Halvon-3.6.0.dmg", logPath: "/tmp/halvon-upgrade-1.log" };
  const { page, context } = await openPage(env.browser, env.url, { storage, init: responders, initArg: { release: null, notice } });
  try {
    // The question comes in the app's own dialog; the browser's boxes are never used.
    const browserBoxes = [];
    page.on("dialog", (d) => { browserBoxes.push(d.message()); void d.dismiss(); });
    await waitFor(page, () => !!document.querySelector('[data-testid="app-dialog"]'));
    assert.match(await page.locator('[data-testid="app-dialog"]').textContent(), /ditto copy failed/);
    await page.click('[data-testid="app-dialog-confirm"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "install_update_and_restart_async"));
    const [call] = await page.evaluate(() => window.__invokes.filter((i) => i.cmd === "install_update_and_restart_async"));
    assert.equal(call.args.artifactPath, "/tmp/Halvon-3.6.0.dmg");
    assert.deepEqual(browserBoxes, []);
  } finally {
    await context.close();
  }
});
