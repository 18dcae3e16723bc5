// More of the agent's working state in the built page: the files section of the right sidebar,
// the scheduled jobs screen, the model action, the worktree choice, the turn card's undo and the
// skill chips inside the input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, openPage, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const ui = (mode) => ({ "halvon-ui": JSON.stringify({ activeMode: mode, language: "en", rightSidebarOpen: true }) });

async function withPage(setup, fn) {
  const { page, context, errors } = await openPage(env.browser, env.url, setup);
  try {
    await fn(page);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), [], "no content-security-policy violations");
    assert.deepEqual(errors, [], "no page errors");
  } finally {
    await context.close();
  }
}

/** A session with a folder and a first message, as the user would start one. */
async function startSession(page, text = "Work on the folder") {
  await page.evaluate(() => {
    window.__responders.pick_native_directory = () => "/home/user/proj";
  });
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await page.getByRole("menuitem", { name: "Add project" }).click();
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_work_dir" && i.args.sessionId));
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
  const [send] = await invokes(page, "send_message");
  return send.args.sessionId;
}

/** A fake folder tree answered through renderer_fs_read_dir. */
function fakeTree(tree) {
  return (t) => {
    window.__tree = t;
    window.__responders.renderer_fs_read_dir = ({ path }) => {
      let node = window.__tree;
      for (const part of path.split("/").filter(Boolean)) node = node?.[part];
      if (!node || typeof node !== "object") throw window.__shellError("read dir failed: No such file or directory");
      return Object.entries(node).map(([name, v]) => ({
        name,
        path: `${path}/${name}`,
        isDirectory: typeof v === "object",
      }));
    };
  };
}

test("the files section lists the work folder, opens folders, searches, and reloads after written files", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    await page.evaluate(fakeTree(), {
      home: {
        user: {
          proj: {
            "README.md": "",
            ".git": { HEAD: "" },
            node_modules: { x: "" },
            src: { "main.ts": "", deep: { er: { est: { "report.md": "" } } } },
            docs: { "report.md": "" },
          },
        },
      },
    });
    await startSession(page);
    await page.waitForSelector('[data-testid="rs-files"] [data-testid="file-row"]');
    const names = () =>
      page.$$eval('[data-testid="rs-files"] [data-testid="file-row"]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(await names(), ["docs", "src", "README.md"]);
    const grants = await invokes(page, "renderer_fs_allow_paths");
    assert.ok(grants.some((g) => g.args.items[0].path === "/home/user/proj" && g.args.items[0].recursive));

    await page.click('[data-testid="file-row"][data-path="/home/user/proj/src"] .file-name');
    await waitFor(
      page,
      () => document.querySelectorAll('[data-testid="rs-files"] [data-testid="file-row"]').length === 5,
    );
    assert.deepEqual(await names(), ["docs", "src", "deep", "main.ts", "README.md"]);
    await page.click('[data-testid="file-row"][data-path="/home/user/proj/README.md"] .file-name');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "open_path" && i.args.path.endsWith("README.md")));

    // A file the engine writes shows up after the debounce, with the opened folder kept open.
    await page.evaluate(() => {
      window.__tree.home.user.proj.src["new.ts"] = "";
    });
    const before = (await invokes(page, "renderer_fs_read_dir")).length;
    for (let i = 0; i < 3; i++)
      await page.evaluate(() =>
        window.dispatchEvent(new CustomEvent("halvon:file-tree-dirty", { detail: { reason: "change-recorded" } })),
      );
    await waitFor(page, () =>
      [...document.querySelectorAll('[data-testid="file-row"]')].some((e) => e.textContent === "new.ts"),
    );
    const reads = (await invokes(page, "renderer_fs_read_dir")).slice(before).map((i) => i.args.path);
    assert.deepEqual(reads, ["/home/user/proj", "/home/user/proj/src"], "three events, one reload");

    await page.fill('[data-testid="file-search"]', "rep");
    await waitFor(page, () =>
      [...document.querySelectorAll('[data-testid="file-row"]')].every((e) => e.textContent === "report.md"),
    );
    const found = await page.$$eval('[data-testid="file-row"]', (els) => els.map((e) => e.getAttribute("data-path")));
    assert.deepEqual(found, ["/home/user/proj/docs/report.md"], "four folders down is not searched");
    await page.fill('[data-testid="file-search"]', "zzz");
    await page.waitForSelector('text="No matching files"');
  });
});

test("a folder that cannot be listed says so", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    await page.evaluate(fakeTree(), {});
    await startSession(page);
    await page.waitForSelector('[data-testid="files-error"]');
    assert.match(await page.textContent('[data-testid="files-error"]'), /Could not list the folder.*No such file/s);
  });
});

test("the jobs screen lists, creates with a cron expression or a date, switches and deletes jobs", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    await page.click('[data-testid="open-jobs"]');
    await page.waitForSelector('[data-testid="jobs-dialog"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "list_jobs"));
    const job = {
      id: "job-1",
      name: "Morning summary",
      cron: "0 9 * * 1-5",
      mode: "cowork",
      prompt: "Summarise <b>yesterday</b>",
      enabled: true,
      createdAt: 1,
      lastRunAt: Date.UTC(2026, 11, 14, 9, 0),
      lastSessionId: "s-job",
      runCount: 3,
      nextRunAt: Date.UTC(2026, 11, 15, 9, 0),
    };
    await emit(page, "sidecar:jobList", { jobs: [job] });
    await page.waitForSelector('[data-testid="job-row"]');
    const row = await page.textContent('[data-testid="job-row"]');
    assert.match(
      row,
      /Morning summary.*Cron: 0 9 \* \* 1-5.*Summarise <b>yesterday<\/b>.*Last run .*\(3 runs\).*next /s,
    );
    assert.equal(await page.locator('[data-testid="job-row"] b').count(), 0, "a prompt is text, never markup");

    // A plainly broken expression is caught before anything is sent.
    await page.fill('[data-testid="job-name"]', "Weekly");
    await page.fill('[data-testid="job-prompt"]', "Check the inbox");
    await page.fill('[data-testid="job-cron"]', "every monday");
    await page.click('[data-testid="job-create"]');
    await page.waitForSelector('[data-testid="job-error"]');
    assert.equal((await invokes(page, "create_job")).length, 0);
    await page.fill('[data-testid="job-cron"]', "0 8 * * 1");
    await page.click('[data-testid="job-create"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "create_job"));
    assert.deepEqual((await invokes(page, "create_job"))[0].args, {
      name: "Weekly",
      cron: "0 8 * * 1",
      mode: "cowork",
      prompt: "Check the inbox",
    });
    // The engine's refusal is shown; its success asks for the list again.
    await emit(page, "sidecar:jobCreated", { ok: false, error: "Invalid schedule: bad day", job: null });
    await waitFor(page, () => document.querySelector('[data-testid="job-error"]')?.textContent.includes("bad day"));
    const lists = (await invokes(page, "list_jobs")).length;
    await emit(page, "sidecar:jobCreated", { ok: true, job: { ...job, id: "job-2" } });
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "list_jobs").length > n, lists);

    // A one-off date goes out as an exact instant.
    await page.selectOption('[data-testid="job-kind"]', "date");
    await page.fill('[data-testid="job-date"]', "2099-06-01T08:30");
    await page.click('[data-testid="job-create"]');
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "create_job").length === 2);
    const once = (await invokes(page, "create_job"))[1].args.cron;
    assert.equal(once, new Date(2099, 5, 1, 8, 30).toISOString());

    await page.click('[data-testid="job-toggle"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "toggle_job"));
    assert.deepEqual((await invokes(page, "toggle_job"))[0].args, { id: "job-1" });
    await page.click('[data-testid="job-delete"]');
    assert.equal((await invokes(page, "delete_job")).length, 0, "the first click only arms");
    await page.click('[data-testid="job-delete"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "delete_job"));
    assert.deepEqual((await invokes(page, "delete_job"))[0].args, { id: "job-1" });
  });
});
