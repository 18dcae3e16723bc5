// The team space of the template page, in the enterprise flavor, against the development cloud:
// a member of the development company sees the company's published template under the team tab,
// and publishes a local template to the team space and asks for its takedown.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startDevCloud } from "../../../devcloud/server.mjs";
import { useBrowser, openPage, proxyRequest, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const AREAS = path.join(here, "..", "..", "..", "devcloud", "areas");

let cloud = null;
let dataDir = "";

function forward(req, res, p) {
  if (!cloud || !p.startsWith("/api/meterly/")) return false;
  proxyRequest(req, res, cloud.urls.identity);
  return true;
}

const env = useBrowser(before, after, { handle: forward });

before(async () => {
  dataDir = mkdtempSync(path.join(os.tmpdir(), "halvon-teamtemplates-"));
  const areas = path.join(dataDir, "areas");
  mkdirSync(areas);
  for (const name of readdirSync(AREAS).filter((f) => f.endsWith(".mjs")))
    writeFileSync(
      path.join(areas, name),
      `export { default } from ${JSON.stringify(pathToFileURL(path.join(AREAS, name)).href)};\n`,
    );
  writeFileSync(
    path.join(areas, "zz-token.mjs"),
    `export default (ctx) => ctx.route('identity', 'POST', '/__test/token', ({ body }) =>
       ({ json: { token: ctx.identity.issueToken(ctx.identity.userForEmail(body.email)) } }));\n`,
  );
  cloud = await startDevCloud({
    dataDir: path.join(dataDir, "data"),
    ports: { identity: 0, accountCentre: 0, cloud: 0 },
    areasDir: areas,
    env: {},
  });
});
after(async () => {
  await cloud?.close();
  rmSync(dataDir, { recursive: true, force: true });
});

// Runs in the page: an empty app home in memory, and the native template command as a plain
// request to the service with the bearer token and the identity headers it was given.
function installShell({ token, seed }) {
  const files = new Map();
  const dirs = new Set();
  window.__files = files;
  for (const [path, text] of Object.entries(seed)) {
    files.set(path, text);
    for (let d = path.slice(0, path.lastIndexOf("/")); d; d = d.slice(0, d.lastIndexOf("/"))) dirs.add(d);
  }
  const missing = (p) => window.__shellError(`failed to read ${p}: No such file or directory`, "not_found");
  const r = window.__responders;
  r.get_auth_token_for_env = () => token;
  r.get_log_paths = () => ({ appHome: "/home/u/.halvon" });
  r["plugin:fs|read_text_file"] = ({ path }) => {
    if (!files.has(path)) throw missing(path);
    return files.get(path);
  };
  r["plugin:fs|read_dir"] = ({ path }) => {
    if (!dirs.has(path)) throw missing(path);
    return [...dirs]
      .filter((d) => d.startsWith(path + "/") && !d.slice(path.length + 1).includes("/"))
      .map((d) => ({ name: d.slice(path.length + 1), isDirectory: true, isFile: false, isSymlink: false }));
  };
  r["plugin:fs|exists"] = ({ path }) => files.has(path) || dirs.has(path);
  r["plugin:fs|stat"] = ({ path }) => ({ isFile: files.has(path), mtime: 1765700000000 });
  r["plugin:fs|mkdir"] = ({ path }) => {
    for (let d = path; d; d = d.slice(0, d.lastIndexOf("/"))) dirs.add(d);
  };
  r["plugin:fs|write_text_file"] = ({ path, data }) => {
    files.set(path, data);
    for (let d = path.slice(0, path.lastIndexOf("/")); d; d = d.slice(0, d.lastIndexOf("/"))) dirs.add(d);
  };
  r.gatewyn_meterly_template_marketplace = () => ({ version: 1, templates: [] });
  window.__templateCalls = [];
  r.gatewyn_meterly_template_json = async ({ path, method, headers, body }) => {
    window.__templateCalls.push({ path, headers });
    const res = await fetch(location.origin + path, {
      method,
      headers: {
        ...headers,
        Authorization: "Bearer " + token,
        Accept: "application/json",
        ...(body == null ? {} : { "Content-Type": "application/json" }),
      },
      body: body == null ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(json?.error?.message ?? "HTTP " + res.status);
    return json.data ?? json;
  };
}

async function memberToken(email) {
  const res = await fetch(cloud.urls.identity + "/__test/token", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email }),
  });
  return (await res.json()).token;
}

async function memberPage(email, flavor = "enterprise", seed = {}) {
  const call = async (p, init) => (await fetch(cloud.urls.identity + p, init)).json();
  const { token } = await call("/__test/token", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email }),
  });
  const profile = (await call("/api/gatewyn/auth/me", { headers: { authorization: `Bearer ${token}` } })).data;
  return openPage(env.browser, env.url, {
    storage: {
      halvon_dev_auth_flavor: flavor,
      "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en", workDir: "/home/u/proj" }),
    },
    profile,
    init: installShell,
    initArg: { token, seed },
  });
}

test("a member of the development company finds the company's published template under the team tab", async () => {
  const { page, context, errors } = await memberPage("member@company.dev");
  try {
    await page.click('[data-testid="template-space-entry"]');
    await page.waitForSelector('[data-testid="template-space"]');
    await page.click('[data-testid="template-tab-team"]');
    await waitFor(page, () =>
      [...document.querySelectorAll('[data-testid="template-card"]')].some((c) =>
        c.textContent.includes("Team onboarding checklist"),
      ),
    );
    const card = await page.textContent('[data-testid="template-card"]');
    assert.match(card, /Team/);
    assert.match(card, /first-week checklist/);

    // The requests named the company and the member's teams.
    const calls = await page.evaluate(() => window.__templateCalls);
    const published = calls.find((c) => c.path.includes("status=published"));
    assert.ok(published, JSON.stringify(calls.map((c) => c.path)));
    assert.equal(published.headers["X-Gatewyn-Company-Id"], "devco");
    assert.equal(published.headers["X-Gatewyn-Current-Team-Ids"], "eng,ops");

    // Its detail shows the published version's texts.
    await page.click('[data-testid="template-card"]');
    await page.waitForSelector('[data-testid="template-detail"]');
    assert.match(await page.textContent('[data-testid="template-detail"]'), /Role/);
    assert.deepEqual(errors, [], "no page errors");
  } finally {
    await context.close();
  }
});

test("a member publishes a local template to the team space and asks for its takedown", async () => {
  const file = "/home/u/.halvon/templates/handover/TEMPLATE.md";
  const local = ["---", "title: Shift handover", "description: Hand a shift over", "prompt: Write the handover", "---", ""];
  const { page, context, errors } = await memberPage("author@company.dev", "enterprise", { [file]: local.join("\n") });
  const token = await memberToken("author@company.dev");
  const cloudGet = async (p) =>
    (
      await (
        await fetch(cloud.urls.identity + p, {
          headers: { authorization: `Bearer ${token}`, "x-gatewyn-company-id": "devco", "x-gatewyn-current-team-ids": "eng" },
        })
      ).json()
    ).data;
  const barStatus = (status) =>
    waitFor(page, (s) => document.querySelector('[data-testid="template-team-bar"]')?.dataset.status === s, status);
  try {
    await page.click('[data-testid="template-space-entry"]');
    await page.click('[data-testid="template-card"][data-template-id="handover"]');
    await page.fill('[data-testid="template-publish-changelog"]', "First version");
    await page.click('[data-testid="template-publish"]');
    await barStatus("published");
    const written = await page.evaluate((p) => window.__files.get(p), file);
    const id = /\nenterprise_template_id: "?([\w-]+)"?\n/.exec(written)?.[1];
    assert.ok(id, written);
    assert.match(written, /\nenterprise_company_id: devco\n/);
    const published = await cloudGet("/api/meterly/templates?status=published");
    assert.deepEqual(
      published.filter((t) => t.template_id === id).map((t) => [t.title, t.status]),
      [["Shift handover", "published"]],
    );
    assert.equal((await cloudGet("/api/meterly/templates/" + id)).template.latest_published_version.change_log, "First version");

    await page.click('[data-testid="template-unpublish"]');
    await barStatus("pending_unpublish");
    const detail = await cloudGet("/api/meterly/templates/" + id);
    assert.equal(detail.template.status, "pending_unpublish");
    assert.equal(detail.requests[0].request_type, "unpublish");
    assert.match(await page.evaluate((p) => window.__files.get(p), file), /\nenterprise_status: pending_unpublish\n/);
    // While the takedown is reviewed the template cannot be edited.
    assert.equal(await page.locator('[data-testid="template-detail"] button:has-text("Edit")').isDisabled(), true);
    assert.deepEqual(errors, [], "no page errors");
  } finally {
    await context.close();
  }
});

test("the editor's Submit for review sends the template to the team space, where it waits for review", async () => {
  const { page, context, errors } = await memberPage("writer@company.dev");
  const token = await memberToken("writer@company.dev");
  const cloudGet = async (p) =>
    (
      await (
        await fetch(cloud.urls.identity + p, {
          headers: { authorization: `Bearer ${token}`, "x-gatewyn-company-id": "devco" },
        })
      ).json()
    ).data;
  const file = "/home/u/.halvon/templates/incident-summary/TEMPLATE.md";
  try {
    await page.click('[data-testid="template-space-entry"]');
    await page.click('[data-testid="template-create"]');
    await page.fill('[data-testid="template-editor-title"]', "Incident summary");
    await page.fill('[data-testid="template-editor-description"]', "Summarise an incident");
    await page.fill('[data-testid="template-editor-prompt"]', "Summarise the incident for the team");
    assert.equal(await page.textContent('[data-testid="template-editor-save"]'), "Submit for review");
    await page.click('[data-testid="template-editor-save"]');
    await waitFor(page, (p) => /\nenterprise_status: pending_publish\n/.test(window.__files.get(p) ?? ""), file);

    const mine = (await cloudGet("/api/meterly/templates")).filter((t) => t.title === "Incident summary");
    assert.deepEqual(
      mine.map((t) => t.status),
      ["pending_publish"],
    );
    const detail = await cloudGet("/api/meterly/templates/" + mine[0].template_id);
    assert.equal(detail.template.latest_published_version, null, "nothing is published before the review");
    assert.equal(detail.template.latest_draft_version.template_payload.prompt, "Summarise the incident for the team");
    assert.deepEqual(
      [detail.requests[0].request_type, detail.requests[0].request_status],
      ["publish", "pending"],
    );
    // The local file is kept, and its card says where it stands.
    await waitFor(page, () =>
      document
        .querySelector('[data-template-id="incident-summary"] [data-testid="template-card-status"]')
        ?.textContent.includes("Waiting for review"),
    );
    assert.deepEqual(errors, [], "no page errors");
  } finally {
    await context.close();
  }
});

test("the personal flavor offers no team tab", async () => {
  const { page, context } = await memberPage("someone@example.com", "personal");
  try {
    await page.click('[data-testid="template-space-entry"]');
    await page.waitForSelector('[data-testid="template-tab-mine"]');
    assert.equal(await page.$('[data-testid="template-tab-team"]'), null);
  } finally {
    await context.close();
  }
});
