// Credits, the notification inbox and feedback against a stub shell and the development cloud:
// the page's cloud requests go through the test server to a development cloud of its own.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { unzipSync } from "fflate";
import { startDevCloud } from "../../../devcloud/server.mjs";
import { useBrowser, openPage, proxyRequest, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const AREAS = path.join(here, "..", "..", "..", "devcloud", "areas");
const english = { "halvon-ui": JSON.stringify({ activeMode: "chat", language: "en" }) };

let cloud = null;
let dataDir = "";
// Requests the test wants refused: method + path prefix → status.
const refusals = new Map();

function forward(req, res, p) {
  if (!cloud || !(p.startsWith("/api/") || p.startsWith("/__dev/")) || p.startsWith("/api/v1/auth/")) return false;
  for (const [key, status] of refusals) {
    const [method, prefix] = key.split(" ");
    if (req.method === method && p.startsWith(prefix)) {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ error: "refused", message: "the service refused the request" }));
      return true;
    }
  }
  proxyRequest(req, res, cloud.urls.identity);
  return true;
}

const env = useBrowser(before, after, { handle: forward });

// The real areas plus one that hands out tokens for e-mail addresses.
before(async () => {
  dataDir = mkdtempSync(path.join(os.tmpdir(), "halvon-cloudpages-"));
  const areas = path.join(dataDir, "areas");
  const { mkdirSync, readdirSync } = await import("node:fs");
  mkdirSync(areas);
  for (const name of readdirSync(AREAS).filter((f) => f.endsWith(".mjs")))
    writeFileSync(path.join(areas, name), `export { default } from ${JSON.stringify(pathToFileURL(path.join(AREAS, name)).href)};\n`);
  writeFileSync(
    path.join(areas, "zz-token.mjs"),
    `export default (ctx) => ctx.route('identity', 'POST', '/__test/token', ({ body }) =>
       ({ json: { token: ctx.identity.issueToken(ctx.identity.userForEmail(body.email)) } }));\n`,
  );
  cloud = await startDevCloud({ dataDir: path.join(dataDir, "data"), ports: { identity: 0, accountCentre: 0, cloud: 0 }, areasDir: areas });
});
after(async () => {
  await cloud?.close();
  rmSync(dataDir, { recursive: true, force: true });
});

async function call(method, p, token, body) {
  const res = await fetch(cloud.urls.identity + p, {
    method,
    headers: { authorization: `Bearer ${token}`, ...(body ? { "content-type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: res.status, json: await res.json().catch(() => null), res };
}

/** A fresh development user, signed in to a page whose shell hands out that user's token. */
async function signedInPage(email, init, storage = english) {
  const token = (await call("POST", "/__test/token", "", { email })).json.token;
  const profile = (await call("GET", "/api/gatewyn/auth/me", token)).json.data;
  const { page, context, errors } = await openPage(env.browser, env.url, {
    storage,
    profile,
    init: ([t, extra]) => {
      window.__responders.get_auth_token_for_env = () => t;
      if (extra) new Function(extra)();
    },
    initArg: [token, init ?? ""],
  });
  return { page, context, errors, token, profile };
}

const openMenuItem = async (page, id) => {
  await page.click('[data-testid="account-row"]');
  await page.click(`[data-testid="${id}"]`);
};

test("the credits panel shows the membership's plan and credits, and a change at the service after an update", async () => {
  const { page, context, token } = await signedInPage("credits@example.com");
  try {
    await openMenuItem(page, "account-credits");
    await waitFor(page, () => document.querySelector('[data-testid="credits-available"]')?.textContent === "200");
    assert.equal(await page.textContent('[data-testid="credits-plan"]'), "Free");
    assert.equal(await page.textContent('[data-testid="credits-tier-price"]'), "¥79/mo");
    await page.click('[data-testid="credits-tier-flagship"]');
    assert.equal(await page.textContent('[data-testid="credits-tier-price"]'), "¥648/mo");

    // The usage page spends 5 credits; the quota update event refreshes the panel at once.
    const usage = await fetch(`${cloud.urls.accountCentre}/account/usage?access_token=${token}`);
    assert.equal(usage.status, 200);
    await page.evaluate(() => window.dispatchEvent(new Event("halvon:quota-updated")));
    await waitFor(page, () => document.querySelector('[data-testid="credits-available"]')?.textContent === "195");

    // "View usage" opens the account centre's usage page with the sign-in token, through the shell.
    await page.click('[data-testid="credits-usage"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "plugin:shell|open"));
    const opened = await page.evaluate(() => window.__invokes.find((i) => i.cmd === "plugin:shell|open").args.path);
    assert.match(opened, /\/account\/usage\?access_token=/);

    // Back from the account centre, where 5 more credits went: the window's focus refreshes the
    // panel at once, however recent the last refresh.
    assert.equal((await fetch(`${cloud.urls.accountCentre}/account/usage?access_token=${token}`)).status, 200);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitFor(page, () => document.querySelector('[data-testid="credits-available"]')?.textContent === "190");
  } finally {
    await context.close();
  }
});

test("when no browser opens a credits link, the panel shows why and the link to copy, without the sign-in token", async () => {
  const { page, context, token, errors } = await signedInPage("nobrowser@example.com");
  try {
    await page.evaluate(() => {
      // The shell's error names the address it was given, token and all.
      window.__responders["plugin:shell|open"] = (a) => {
        throw window.__shellError(`failed to open ${a.path}: Failed to execute default browser`);
      };
    });
    await openMenuItem(page, "account-credits");
    for (const [button, pathPart] of [
      ["credits-usage", "/account/usage"],
      ["credits-select-plan", "/account/"],
    ]) {
      await page.evaluate(() => (window.__invokes.length = 0));
      await page.click(`[data-testid="${button}"]`);
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "plugin:shell|open"));
      const opened = await page.evaluate(() => window.__invokes.find((i) => i.cmd === "plugin:shell|open").args.path);
      assert.ok(opened.includes("access_token="), button);
      const shown = opened.replace(/[?&]access_token=[^&]*$/, "");
      await waitFor(page, (u) => document.querySelector('[data-testid="credits-link-failure-url"]')?.value === u, shown);
      assert.ok(shown.includes(pathPart), button);
      const error = await page.textContent('[data-testid="credits-link-failure-error"]');
      assert.equal(
        error,
        `The page could not be opened in a browser: failed to open ${shown}: Failed to execute default browser. ` +
          "Copy the link and open it by hand; you may need to sign in there.",
      );
      assert.ok(!(await page.textContent('[data-testid="credits-panel"]')).includes(token));
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("a company member's credits links open the company administration pages, without the token", async () => {
  const storage = { ...english, halvon_dev_auth_flavor: "enterprise" };
  const { page, context } = await signedInPage("admin@company.dev", "", storage);
  try {
    await openMenuItem(page, "account-credits");
    for (const [button, path] of [
      ["credits-usage", "/meterly/usage"],
      ["credits-select-plan", "/meterly/usage"],
    ]) {
      await page.evaluate(() => (window.__invokes.length = 0));
      await page.click(`[data-testid="${button}"]`);
      await waitFor(page, () => window.__invokes.some((i) => i.cmd === "plugin:shell|open"));
      const opened = await page.evaluate(() => window.__invokes.find((i) => i.cmd === "plugin:shell|open").args.path);
      // The page's cloud web address is this test server; the development cloud's account centre serves the page.
      assert.equal(opened, env.url.replace(/\/$/, "") + path, button);
      const served = await fetch(cloud.urls.accountCentre + path);
      assert.equal(served.status, 200, path);
    }
  } finally {
    await context.close();
  }
});

test("an inbox notification is read and deleted at the service, and a refused delete comes back", async () => {
  const { page, context, token } = await signedInPage("inbox@example.com");
  try {
    // Two unread event notifications and one announcement.
    await waitFor(page, () => document.querySelector('[data-testid="notification-badge"]')?.textContent === "3");
    await page.click('[data-testid="notification-bell"]');
    await page.click('[data-testid="notification-open-center"]');
    await page.waitForSelector('[data-testid="notification-center"]');

    const row = (title) => `[data-testid="center-notice"]:has-text("${title}")`;
    await page.click(`${row("Credits refreshed")} .notice-row`);
    await waitFor(page, () => document.querySelector('[data-testid="notification-badge"]')?.textContent === "2");
    const unread = async () => (await call("GET", "/api/bellwick/notifications/unread-count?product_type=personal", token)).json.data.count;
    assert.equal(await unread(), 1);

    await page.click(`${row("Credits refreshed")} [data-testid="notice-delete"]`);
    await waitFor(page, () => ![...document.querySelectorAll('[data-testid="center-notice"]')].some((n) => n.textContent.includes("Credits refreshed")));
    const titles = async () => (await call("GET", "/api/bellwick/notifications?product_type=personal", token)).json.data.items.map((i) => i.title);
    assert.ok(!(await titles()).includes("Credits refreshed"));

    // A refused delete removes the row at once and puts it back with the service's message.
    refusals.set("DELETE /api/bellwick/notifications/", 500);
    await page.click(`${row("New sign-in")} .notice-row`);
    await page.click(`${row("New sign-in")} [data-testid="notice-delete"]`);
    await page.waitForSelector('[data-testid="toast"]:has-text("the service refused the request")');
    await page.waitForSelector(row("New sign-in"));
    assert.ok((await titles()).includes("New sign-in"));
  } finally {
    refusals.clear();
    await context.close();
  }
});

test("feedback goes up as one archive with the description, two picked files and the recent log", async () => {
  const init = `window.__responders.get_recent_runtime_logs = () => [
      { fileName: "halvon-2026-12-14.log", bytes: Array.from(new TextEncoder().encode("line one\\n")), lineCount: 1 },
      { fileName: "empty.log", bytes: [], lineCount: 0 },
    ];`;
  const { page, context, token, profile } = await signedInPage("feedback@example.com", init);
  try {
    await openMenuItem(page, "account-feedback");
    await page.waitForSelector('[data-testid="feedback-form"]');
    await page.click('[data-testid="feedback-submit"]');
    await page.waitForSelector('[data-testid="feedback-result"]:has-text("Please describe your issue first.")');

    await page.fill('[data-testid="feedback-description"]', "  The window froze  ");
    await page.setInputFiles('[data-testid="feedback-file-input"]', [
      { name: "screen:shot.png", mimeType: "image/png", buffer: Buffer.from([137, 80, 78, 71]) },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("steps") },
      { name: "tool.exe", mimeType: "application/x-msdownload", buffer: Buffer.from("MZ") },
    ]);
    assert.equal(await page.textContent('[data-testid="feedback-count"]'), "2/4");
    assert.match(await page.textContent('[data-testid="feedback-notice"]'), /only common image\/video\/archive/);
    await page.click('[data-testid="feedback-submit"]');
    await page.waitForSelector('[data-testid="feedback-result"]:has-text("Submitted successfully")');
    assert.equal(await page.inputValue('[data-testid="feedback-description"]'), "");

    const reports = (await call("GET", "/__dev/feedback", token)).json.data;
    assert.equal(reports.length, 1);
    assert.equal(reports[0].description, "The window froze");
    const [file] = reports[0].files;
    assert.equal(file.is_public, false);
    assert.match(file.name, new RegExp(`^\\d{8}T\\d{6}Z_UTC[+-]\\d{4}_${profile.id}\\.zip$`));
    const download = await fetch(`${cloud.urls.identity}/api/files/${file.id}`, { headers: { authorization: `Bearer ${token}` } });
    const zip = new Uint8Array(await download.arrayBuffer());
    const entries = unzipSync(zip);
    assert.deepEqual(Object.keys(entries), ["description.txt", "attachments/screen_shot.png", "attachments/notes.txt", "logs/halvon-2026-12-14.log"]);
    assert.equal(new TextDecoder().decode(entries["description.txt"]), "The window froze\n");
  } finally {
    await context.close();
  }
});

test("the cloud computer-use history lists the user's tasks and opens one as a cua conversation", async () => {
  const storage = {
    "halvon-ui": JSON.stringify({ activeMode: "cua", cuaProvider: "saas", language: "en" }),
    "halvon-feature-flags": JSON.stringify({ "cua.saas": true }),
  };
  const { page, context, token } = await signedInPage("history@example.com", "", storage);
  try {
    await waitFor(page, () => document.querySelectorAll('[data-testid="cloud-history-row"]').length === 3);
    const names = await page.$$eval('[data-testid="cloud-history-row"] .session-title', (b) => b.map((x) => x.textContent));
    assert.deepEqual(names, ["Weekly report download", "Fill in the travel form", "Check the calendar"]);
    await page.click('[data-testid="cloud-history-row"]:has-text("Fill in the travel form") .session-title');
    await page.waitForSelector('text=Fill in the travel reimbursement form');
    await page.waitForSelector("text=The form page did not load (err_code: 12)");
    // The run is drawn as its timeline, not as a text stand-in.
    assert.equal(await page.locator('[data-testid="cua-timeline"]').count(), 1);
    assert.equal(await page.locator("text=[[goal:").count(), 0);
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "new_chat" && i.args.mode === "cua"));

    // Deleting asks once more, then the entry is gone at the service and from the list.
    await page.click('[data-testid="cloud-history-row"]:has-text("Check the calendar") .session-delete');
    await page.click('[data-testid="cloud-history-row"]:has-text("Check the calendar") .danger-button');
    await waitFor(page, () => document.querySelectorAll('[data-testid="cloud-history-row"]').length === 2);
    const left = (await call("GET", "/api/v1/history_nosearch?current_page=1&page_size=30", token)).json.data.chat_histories;
    assert.equal(left.length, 2);
  } finally {
    await context.close();
  }
});
