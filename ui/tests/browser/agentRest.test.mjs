// More of the agent's working state in the built page: the files section of the right sidebar,
// the scheduled jobs screen, the model action, the worktree choice, the turn card's undo and the
// skill chips inside the input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, startFolderSession, emit, invokes, waitFor } from "./harness.mjs";

const env = useBrowser(before, after);
const ui = (mode) => ({ "halvon-ui": JSON.stringify({ activeMode: mode, language: "en", rightSidebarOpen: true }) });

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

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
    await startFolderSession(page);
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
    await startFolderSession(page);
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
    // The job was taken: the form is empty for the next one.
    await waitFor(page, () => document.querySelector('[data-testid="job-name"]').value === "");
    assert.equal(await page.inputValue('[data-testid="job-prompt"]'), "");
    await page.fill('[data-testid="job-name"]', "Once");
    await page.fill('[data-testid="job-prompt"]', "Remind me");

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

test("the model action switches the composer's model option like its button", async () => {
  await withPage({ storage: ui("chat") }, async (page) => {
    await page.waitForSelector('[data-testid="model-button"]');
    const before = await page.textContent('[data-testid="model-button"]');
    await page.fill('[data-testid="composer-input"]', "/model");
    await page.waitForSelector('[data-testid="slash-menu"]');
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, (b) => document.querySelector('[data-testid="model-button"]').textContent !== b, before);
    assert.equal(await page.inputValue('[data-testid="composer-input"]'), "");
    assert.equal((await invokes(page, "send_message")).length, 0, "an action, not a message");
    await page.click('[data-testid="model-button"]');
    await waitFor(page, (b) => document.querySelector('[data-testid="model-button"]').textContent === b, before);
  });
});

test("code mode asks for an isolated worktree when the switch is on, then offers the merge", async () => {
  await withPage({ storage: ui("code") }, async (page) => {
    await page.waitForSelector('[data-testid="worktree-toggle"]');
    await page.click('[data-testid="worktree-toggle"]');
    assert.equal(await page.getAttribute('[data-testid="worktree-toggle"]', "aria-pressed"), "true");
    const sessionId = await startFolderSession(page, "Refactor the parser");
    const [send] = await invokes(page, "send_message");
    assert.equal(send.args.useWorktree, true);
    const branch = `halvon-session-${sessionId.replace(/[^A-Za-z0-9]/g, "-")}`.slice(0, 30);
    await emit(page, "sidecar:worktreeChanged", {
      sessionId,
      active: true,
      branchName: branch,
      baseBranch: "main",
      worktreePath: `/home/user/proj/.halvon/worktrees/${branch}`,
    });
    await emit(page, "sidecar:complete", { sessionId, reason: "success", usage: {} });
    await page.waitForSelector('[data-testid="merge-worktree"]');
    assert.equal(await page.locator('[data-testid="worktree-toggle"]').count(), 0);
    await page.click('[data-testid="merge-worktree"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "merge_worktree"));
    assert.deepEqual((await invokes(page, "merge_worktree"))[0].args, { sessionId });
    // A later message of the same session does not ask again.
    await page.fill('[data-testid="composer-input"]', "Next step");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "send_message").length === 2);
    assert.equal((await invokes(page, "send_message"))[1].args.useWorktree, undefined);
  });
});

test("a scheduled job's run opens as a conversation of its own: its prompt, its own folder state, one toolbar line", async () => {
  await withPage({ storage: ui("code") }, async (page) => {
    await page.setViewportSize({ width: 960, height: 640 });
    await page.waitForSelector('[data-testid="worktree-toggle"]');
    await page.click('[data-testid="worktree-toggle"]');
    // Another session works in a worktree of its own.
    const other = await startFolderSession(page, "Refactor the parser");
    const branch = `halvon-session-${other.replace(/[^A-Za-z0-9]/g, "-")}`.slice(0, 30);
    await emit(page, "sidecar:worktreeChanged", {
      sessionId: other,
      active: true,
      branchName: branch,
      baseBranch: "main",
      worktreePath: `/home/user/proj/.halvon/worktrees/${branch}`,
    });
    await emit(page, "sidecar:complete", { sessionId: other, reason: "success", usage: {} });
    await page.waitForSelector('[data-testid="merge-worktree"]');

    const job = { id: "job-9", name: "Nightly check", cron: "0 2 * * *", mode: "code", prompt: "Run the nightly checks" };
    await emit(page, "sidecar:jobRun", { jobId: job.id, name: job.name, sessionId: "session_job_9", job });
    await page.click('[data-session-id="session_job_9"]');
    await waitFor(page, () =>
      document.querySelector('[data-testid="user-message"]')?.textContent.includes("Run the nightly checks"),
    );
    assert.equal(await page.locator('[data-testid="merge-worktree"]').count(), 0, "not the other session's worktree");
    assert.equal(await page.locator('[data-testid="worktree-toggle"]').count(), 0, "the run already works in place");
    await emit(page, "sidecar:token", { sessionId: "session_job_9", text: "All checks passed." });
    await emit(page, "sidecar:complete", { sessionId: "session_job_9", reason: "success", usage: {} });
    await page.waitForSelector('[data-testid="send-button"]');
    const [attach, send] = await page.evaluate(() =>
      ['[data-testid="attach-button"]', '[data-testid="send-button"]'].map(
        (s) => document.querySelector(s).getBoundingClientRect().top,
      ),
    );
    assert.ok(send < attach + 16, `the send button stays on the toolbar's first line (${send} vs ${attach})`);
  });
});

test("a turn's card undoes its own files in code mode: one at a time, the whole turn, never over a later edit", async () => {
  await withPage({ storage: ui("code") }, async (page) => {
    const sessionId = await startFolderSession(page, "Edit two files");
    const disk = { "/home/user/proj/a.md": "A2\n", "/home/user/proj/b.md": "B1\n" };
    await page.evaluate((files) => {
      window.__disk = files;
      window.__responders.renderer_fs_exists = ({ path }) => path in window.__disk;
      window.__responders.renderer_fs_read_text_file = ({ path }) => window.__disk[path];
    }, disk);
    const change = (filePath, before, after, ts, id) => ({
      sessionId,
      filePath,
      type: before === null ? "create" : "edit",
      before,
      after,
      timestamp: ts,
      toolCallId: id,
      turnId: "turn-1",
      fileRole: before === null ? "final_output" : undefined,
      stats: { additions: 1, deletions: before === null ? 0 : 1 },
    });
    await emit(page, "sidecar:changeRecorded", change("/home/user/proj/a.md", "A0\n", "A1\n", 1000, "c1"));
    await emit(page, "sidecar:changeRecorded", change("/home/user/proj/a.md", "A1\n", "A2\n", 1001, "c2"));
    await emit(page, "sidecar:changeRecorded", change("/home/user/proj/b.md", null, "B1\n", 1002, "c3"));
    await emit(page, "sidecar:complete", { sessionId, reason: "success", usage: {} });
    await page.waitForSelector('[data-testid="turn-undo-file"]');
    assert.equal(await page.locator('[data-testid="changed-file"]').count(), 2);

    // One file: two clicks; the turn's two writes of a.md go back to what it held before the turn.
    const aRow = page.locator('[data-testid="changed-file"]', { hasText: "a.md" });
    await aRow.locator('[data-testid="turn-undo-file"]').click();
    assert.equal((await invokes(page, "undo_change")).length, 0, "the first click only arms");
    await aRow.locator('[data-testid="turn-undo-file"]').click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "undo_change"));
    const one = (await invokes(page, "undo_change"))[0].args;
    assert.deepEqual(
      [one.filePath, one.toolCallId, one.before, one.after, one.revertScope],
      ["/home/user/proj/a.md", "c2", "A0\n", "A2\n", "change"],
    );
    await emit(page, "sidecar:changeReverted", {
      sessionId,
      filePath: "/home/user/proj/a.md",
      revertScope: "change",
      type: "edit",
      timestamp: 1001,
      toolCallId: "c2",
      turnId: "turn-1",
      before: "A0\n",
      after: "A2\n",
    });

    // The rest of the turn: b.md was edited after the assistant, so nothing is undone.
    await page.evaluate(() => {
      window.__disk["/home/user/proj/b.md"] = "B1 and my own line\n";
    });
    await page.click('[data-testid="turn-undo-all"]');
    await page.click('[data-testid="turn-undo-all"]');
    await page.waitForSelector('[data-testid="undo-blocked"]');
    assert.match(await page.textContent('[data-testid="undo-blocked"]'), /b\.md/);
    assert.equal((await invokes(page, "undo_all")).length, 0);
  });
});

test("skill chips live inside the input: typed, edited around, pasted into as text, deleted back to plain text", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    await startFolderSession(page);
    const sessionId = (await invokes(page, "send_message"))[0].args.sessionId;
    await emit(page, "sidecar:complete", { sessionId, reason: "success", usage: {} });
    await emit(page, "sidecar:skillList", {
      skills: [
        { name: "haiku", description: "Answer in a haiku" },
        { name: "review-pr", description: "Review a pull request" },
      ],
    });
    const input = '[data-testid="composer-input"]';
    const value = () => page.getAttribute(input, "data-text");
    await page.fill(input, "");
    await page.type(input, "Write /hai");
    assert.equal(await page.locator(`${input} .skill-chip`).count(), 0, "no chip for a part of a name");
    await page.keyboard.type("ku about rain");
    await page.waitForSelector(`${input} .skill-chip`);
    assert.equal(await value(), "Write /haiku about rain");

    // A line break and a second skill; pasted markup arrives as its text only.
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("then /review-pr ");
    await waitFor(page, () => document.querySelectorAll('[data-testid="composer-input"] .skill-chip').length === 2);
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/html", "<img src=x onerror=alert(1)><b>bold</b>");
      data.setData("text/plain", "<b>bold</b>");
      document
        .querySelector('[data-testid="composer-input"]')
        .dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="composer-input"]').dataset.text.endsWith("<b>bold</b>"),
    );
    assert.equal(await page.locator(`${input} img, ${input} b`).count(), 0, "never markup");
    assert.equal(await value(), "Write /haiku about rain\nthen /review-pr <b>bold</b>");

    // Deleting everything after the first chip and the chip itself leaves the plain area.
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.waitForSelector(`textarea${input}`);
    assert.equal(await page.inputValue(input), "");
    await page.type(input, "/haiku calm sea");
    await page.waitForSelector(`${input} .skill-chip`);
    await page.keyboard.press("Enter");
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "send_message").length === 2);
    const send = (await invokes(page, "send_message"))[1].args;
    assert.equal(send.message, "calm sea");
    assert.deepEqual(send.skillInvocation, { name: "haiku", rawInput: "/haiku calm sea", source: "explicit_slash" });
    await page.waitForSelector(`textarea${input}`);
  });
});

test("an HTTP server that needs sign-in offers Authenticate, and the sign-in dialog follows the engine", async () => {
  await withPage({ storage: ui("cowork") }, async (page) => {
    await page.click('[data-testid="open-mcp"]');
    await page.waitForSelector('[data-testid="mcp-dialog"]');
    await emit(page, "sidecar:mcpStatus", {
      servers: [
        {
          name: "guarded",
          transport: "http",
          url: "https://mcp.example.com/mcp",
          status: "needs-auth",
          tools: [],
          toolCount: 0,
        },
      ],
    });
    await page.waitForSelector('text="Needs sign-in"');
    await page.getByRole("button", { name: "Authenticate" }).click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "mcp_oauth_start"));
    assert.deepEqual((await invokes(page, "mcp_oauth_start"))[0].args, { name: "guarded" });
    await emit(page, "sidecar:mcpOAuthStart", {
      name: "guarded",
      authorizationUrl: "https://auth.example.com/authorize?state=s",
      redirectUri: "http://127.0.0.1:43123/callback",
    });
    await waitFor(page, () =>
      window.__invokes.some(
        (i) => i.cmd === "open_path" && i.args.path === "https://auth.example.com/authorize?state=s",
      ),
    );
    await page.waitForSelector('text="this link"');
    await emit(page, "sidecar:mcpOAuthComplete", { name: "guarded" });
    await page.waitForSelector('text="this link"', { state: "detached" });
  });
});
