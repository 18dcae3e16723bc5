// Templates in the built page against a stub shell whose file access is a folder tree in memory:
// starting a template while a turn runs, and writing a template that then shows in the space.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const STORAGE = {
  "halvon-ui": JSON.stringify({
    activeMode: "cowork",
    language: "en",
    showThinking: true,
    showToolCalls: true,
    workDir: "/home/u/proj",
  }),
};

const REPORT = [
  "---",
  "title: Data report",
  "description: Report on a data file",
  "inputs:",
  "  - name: data",
  "    label: Data file",
  "    type: file",
  "    required: true",
  "    accept: [csv]",
  "  - name: focus",
  "    label: Focus",
  "    type: text",
  "prompt: |",
  "  Analyse ${data} with a focus on ${Focus}.",
  "---",
  "",
  "## Output",
  "",
  "A short report",
].join("\n");

// Runs in the page: the shell's file commands over a Map, and the program's file commands.
function installMemoryFs(seed) {
  const files = new Map(Object.entries(seed.files));
  window.__files = files;
  const dirs = () => {
    const out = new Set();
    for (const f of files.keys())
      for (let d = f.slice(0, f.lastIndexOf("/")); d; d = d.slice(0, d.lastIndexOf("/"))) out.add(d);
    for (const d of window.__dirs ?? []) out.add(d);
    return out;
  };
  window.__dirs = new Set();
  const missing = (p) => window.__shellError(`failed to read ${p}: No such file or directory`, "not_found");
  const r = window.__responders;
  r.get_log_paths = () => ({ appHome: "/home/u/.halvon" });
  r["plugin:fs|read_text_file"] = ({ path }) => {
    if (!files.has(path)) throw missing(path);
    return files.get(path);
  };
  r["plugin:fs|read_dir"] = ({ path }) => {
    const all = dirs();
    if (!all.has(path)) throw missing(path);
    return [...all]
      .filter((d) => d.startsWith(path + "/") && !d.slice(path.length + 1).includes("/"))
      .map((d) => ({ name: d.slice(path.length + 1), isDirectory: true, isFile: false, isSymlink: false }));
  };
  r["plugin:fs|exists"] = ({ path }) => files.has(path) || dirs().has(path);
  r["plugin:fs|stat"] = ({ path }) => ({ isFile: files.has(path), mtime: 1765700000000 });
  r["plugin:fs|mkdir"] = ({ path }) => void window.__dirs.add(path);
  r["plugin:fs|write_text_file"] = ({ path, data }) => void files.set(path, data);
  r["plugin:fs|remove"] = ({ path }) => {
    for (const k of [...files.keys()]) if (k.startsWith(path + "/")) files.delete(k);
  };
  r.gatewyn_meterly_template_marketplace = () => ({ version: 1, templates: [] });
  r.pick_native_files = () => ["/home/u/data.csv"];
  r.renderer_fs_stat = () => ({ size: 7, isFile: true });
  r.renderer_fs_read_text_file = () => "a,b\n1,2";
}

const withPage = (files, fn) =>
  withCheckedPage(env, { storage: STORAGE, init: installMemoryFs, initArg: { files } }, fn);

test("a template with inputs and a file, chosen while a turn runs, queues and then starts with its card", async () => {
  await withPage({ "/home/u/.halvon/templates/report/TEMPLATE.md": REPORT }, async (page) => {
    await page.fill('[data-testid="composer-input"]', "First task");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [first] = await invokes(page, "send_message");
    const sessionId = first.args.sessionId;

    await page.click('[data-testid="template-picker-button"]');
    await page.click('[data-testid="template-popover-row"][data-template-id="report"]');
    await page.waitForSelector('[data-testid="template-form"]');
    await page.click('[data-testid="template-form-send"]');
    await waitFor(page, () =>
      document.querySelector('[data-testid="template-form-error"]')?.textContent.includes("Data file"),
    );

    await page.fill('[data-testid="template-field"][data-field="focus"] input', "totals");
    await page.click('[data-testid="template-file-pick"]');
    await waitFor(page, () => document.querySelector('[data-testid="template-file-name"]')?.textContent === "data.csv");
    await page.click('[data-testid="template-form-send"]');
    await page.waitForSelector('[data-testid="queue-panel"]');
    assert.equal((await invokes(page, "send_message")).length, 1, "nothing is sent while the turn runs");

    await emit(page, "sidecar:token", { sessionId, text: "done" });
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "send_message").length === 2);
    const second = (await invokes(page, "send_message"))[1].args;
    assert.equal(second.sessionId, sessionId);
    assert.equal(second.message, "Analyse /home/u/data.csv with a focus on totals.");
    assert.equal(second.attachments.length, 1);
    assert.equal(second.attachments[0].path, "/home/u/data.csv");
    assert.match(
      second.attachments[0].content,
      /^\[Template attached file: data\.csv\]\nFull path: \/home\/u\/data\.csv\n\na,b\n1,2$/,
    );
    await page.waitForSelector('[data-testid="template-start-card"]');
    const card = await page.textContent('[data-testid="template-start-card"]');
    assert.match(card, /Data report/);
    assert.match(card, /Focus:\s*totals/);
    assert.match(card, /Data file:\s*data\.csv/);
  });
});

test("a template's reference files are granted as records and never leave its folder", async () => {
  const brief = [
    "---",
    "title: Brief",
    "description: Writes a brief",
    "attachments:",
    "  - name: style.txt",
    "    path: attachments/style.txt",
    "  - name: secret.txt",
    "    path: ../../../secret.txt",
    "prompt: Write the brief",
    "---",
    "",
  ].join("\n");
  await withPage({ "/home/u/.halvon/templates/brief/TEMPLATE.md": brief }, async (page) => {
    await page.click('[data-testid="template-picker-button"]');
    await page.click('[data-testid="template-popover-row"][data-template-id="brief"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const [send] = await invokes(page, "send_message");
    assert.deepEqual(
      send.args.attachments.map((a) => [a.name, a.path]),
      [["style.txt", "/home/u/.halvon/templates/brief/attachments/style.txt"]],
    );
    const grants = (await invokes(page, "renderer_fs_allow_paths")).flatMap((i) => i.args.items);
    const fileGrants = new Set(grants.filter((g) => g.path !== "/home/u/proj").map((g) => `${g.path} ${g.recursive}`));
    assert.deepEqual([...fileGrants], ["/home/u/.halvon/templates/brief/attachments/style.txt false"]);
  });
});

test("a template written in the editor is saved as TEMPLATE.md and found in the space", async () => {
  await withPage({}, async (page) => {
    await page.click('[data-testid="template-space-entry"]');
    await page.waitForSelector('[data-testid="template-space"]');
    await waitFor(page, () => document.querySelectorAll('[data-testid="template-card"]').length === 2, undefined);
    await page.click('[data-testid="template-create"]');
    await page.fill('[data-testid="template-editor-title"]', "Launch notes");
    await page.click('[data-testid="template-editor-add-input"]');
    await page.fill('[data-testid="template-editor-input-label"]', "Product name");
    await page.fill('[data-testid="template-editor-prompt"]', "Write launch notes for ${Product name} and ${missing}");
    await waitFor(page, () =>
      document.querySelector('[data-testid="template-editor-lint"]')?.textContent.includes("missing"),
    );
    await page.fill('[data-testid="template-editor-prompt"]', "Write launch notes for @Prod");
    await page.waitForSelector('[data-testid="template-mention-menu"]');
    await page.press('[data-testid="template-editor-prompt"]', "Enter");
    assert.equal(
      await page.inputValue('[data-testid="template-editor-prompt"]'),
      "Write launch notes for ${Product name}",
    );
    // Leaving the prompt with no summary asks the model for one through a hidden session.
    await page.evaluate(() => document.querySelector('[data-testid="template-editor-prompt"]').blur());
    await waitFor(page, () =>
      window.__invokes.some((i) => i.cmd === "send_message" && i.args.sessionId.startsWith("__extract_")),
    );
    const hidden = (await invokes(page, "send_message")).find((i) => i.args.sessionId.startsWith("__extract_")).args
      .sessionId;
    await emit(page, "sidecar:token", {
      sessionId: hidden,
      text: '{"description":"Notes for a launch","process":"Drafts notes.","output":"Launch notes."}',
    });
    await emit(page, "sidecar:complete", { sessionId: hidden, reason: "success" });
    await waitFor(
      page,
      () => document.querySelector('[data-testid="template-editor-description"]')?.value === "Notes for a launch",
    );
    assert.equal(await page.locator(`[data-session-id^="__extract_"]`).count(), 0, "the hidden session is not listed");
    // A reference file picked in the editor is granted for reading and copied into the template's folder.
    await page.click('[data-testid="template-editor-add-file"]');
    await waitFor(page, () => document.querySelector(".template-editor")?.textContent.includes("data.csv"));
    await page.click('[data-testid="template-editor-save"]');
    await page.waitForSelector('[data-testid="template-editor"]', { state: "detached" });
    assert.deepEqual((await invokes(page, "renderer_fs_copy_file")).map((i) => i.args), [
      { from: "/home/u/data.csv", to: "/home/u/.halvon/templates/launch-notes/attachments/data.csv" },
    ]);
    const saved = await page.evaluate(() => window.__files.get("/home/u/.halvon/templates/launch-notes/TEMPLATE.md"));
    assert.match(saved, /attachments:\n  - name: "data\.csv"\n    path: "attachments\/data\.csv"\n/);
    assert.match(saved, /^---\ntitle: Launch notes\n/);
    assert.match(saved, /  - name: product_name\n    label: Product name\n    type: text\n/);
    assert.match(saved, /prompt: \|\n  Write launch notes for \$\{Product name\}\n---\n/);
    assert.match(saved, /\ndescription: Notes for a launch\n/);
    assert.match(saved, /## 输入说明\n\n• Product name\n/);
    assert.match(saved, /## 流程说明\n\nDrafts notes\.\n/);
    await page.fill('[data-testid="template-search"]', "launch");
    await waitFor(
      page,
      () =>
        [...document.querySelectorAll('[data-testid="template-card"]')].map((c) => c.dataset.templateId).join() ===
        "launch-notes",
    );
  });
});

test("turns picked from a conversation become a template draft through a hidden session", async () => {
  await withPage({}, async (page) => {
    await page.fill('[data-testid="composer-input"]', "Summarise my notes for the weekly digest");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
    const sessionId = (await invokes(page, "send_message"))[0].args.sessionId;
    await emit(page, "sidecar:token", { sessionId, text: "Here is the digest." });
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });

    await page.click('[data-testid="template-picker-button"]');
    await page.click('[data-testid="template-extract"]');
    await waitFor(page, () => document.querySelectorAll('[data-testid="template-selectable"] input').length === 2);
    for (const box of await page.$$('[data-testid="template-selectable"] input')) await box.check();
    assert.match(await page.textContent('[data-testid="template-creation-bar"]'), /2 turns selected, 0 attachments/);
    await page.click('[data-testid="template-creation-confirm"]');

    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message" && i.args.sessionId.startsWith("__extract_")));
    const hidden = (await invokes(page, "send_message")).find((i) => i.args.sessionId.startsWith("__extract_")).args;
    assert.match(hidden.message, /### USER\nSummarise my notes for the weekly digest\n\n### ASSISTANT\nHere is the digest\./);
    const reply = {
      title: "Weekly digest",
      description: "Digest of notes",
      inputs: [{ name: "notes", label: "Notes", type: "longtext", required: true }],
      attachments: [],
      prompt: "Summarise ${notes}",
      sections: { input: "Notes", process: "Summarises", output: "A digest" },
    };
    await emit(page, "sidecar:token", { sessionId: hidden.sessionId, text: "```json\n" + JSON.stringify(reply) + "\n```" });
    await emit(page, "sidecar:complete", { sessionId: hidden.sessionId, reason: "success" });
    await page.waitForSelector('[data-testid="template-editor"]');
    assert.equal(await page.inputValue('[data-testid="template-editor-title"]'), "Weekly digest");
    assert.equal(await page.inputValue('[data-testid="template-editor-prompt"]'), "Summarise ${Notes}");

    // The hidden session is offered neither in the sidebar nor by "/resume".
    assert.equal(await page.locator('[data-session-id^="__extract_"]').count(), 0);
    await emit(page, "sidecar:sessionList", {
      sessions: [
        { id: hidden.sessionId, mode: "cowork", title: "Hidden call", messageCount: 2, updatedAt: 2 },
        { id: sessionId, mode: "cowork", title: "Summarise", messageCount: 2, updatedAt: 1 },
      ],
      scopeWorkDir: null,
      includeAll: true,
    });
    await waitFor(page, () => document.querySelectorAll(".resume-item").length > 0);
    assert.deepEqual(await page.$$eval(".resume-item strong", (els) => els.map((e) => e.textContent)), ["Summarise"]);
  });
});
