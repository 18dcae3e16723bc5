// The agent's working state in the built page: approvals, change review and undo, slash
// commands and skill chips, and the right sidebar.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, startFolderSession, emit, invokes, waitFor, readUntil } from "./harness.mjs";

const env = useBrowser(before, after);

/** In the page: how many changes the change log's database holds. */
async function storedChanges() {
  const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n?.startsWith("halvon-changes-db"));
  if (!name) return 0;
  return new Promise((resolve) => {
    const req = indexedDB.open(name);
    req.onsuccess = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains("changes")) {
        db.close();
        return resolve(0);
      }
      const get = db.transaction("changes").objectStore("changes").get("changes");
      get.onsuccess = () => resolve(get.result ? Object.values(get.result.changes).flat().length : 0);
      get.onerror = () => resolve(0);
      get.transaction.oncomplete = () => db.close();
    };
    req.onerror = () => resolve(0);
  });
}

const COWORK = { "halvon-ui": JSON.stringify({ activeMode: "cowork", language: "en", rightSidebarOpen: true }) };

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

/** The assistant's first edit of notes.md in a session, as the engine records it. */
const notesEdit = (sessionId, before, after, [additions, deletions]) => ({
  sessionId,
  filePath: "/home/user/proj/notes.md",
  type: "edit",
  before,
  after,
  timestamp: 1000,
  toolCallId: "call-1",
  turnId: "turn-1",
  stats: { additions, deletions },
});

test("the MCP approval dialog shows the command as text and answers once, always or deny", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    for (const [button, cmd, scope] of [
      ["mcp-approve-once", "mcp_approve", "once"],
      ["mcp-approve-always", "mcp_approve", "always"],
      ["mcp-deny", "mcp_deny", undefined],
    ]) {
      await emit(page, "sidecar:mcpApprovalRequest", {
        name: "files",
        transport: "stdio",
        command: "/usr/bin/node",
        args: ["<img src=x onerror=alert(1)>", "two words"],
        env: { API_TOKEN: "••••••" },
        configHash: "0123456789abcdef0123",
      });
      await page.waitForSelector('[data-testid="mcp-approval"]');
      const shown = await page.textContent('[data-testid="mcp-approval-command"]');
      assert.equal(shown, '/usr/bin/node "<img src=x onerror=alert(1)>" "two words"');
      assert.equal(await page.locator('[data-testid="mcp-approval"] img').count(), 0, "engine text is never markup");
      assert.match(await page.textContent('[data-testid="mcp-approval"]'), /Config hash: 0123456789abcdef…/);
      await page.click(`[data-testid="${button}"]`);
      await page.waitForSelector('[data-testid="mcp-approval"]', { state: "detached" });
      const calls = await invokes(page, cmd);
      assert.deepEqual(calls.at(-1).args, scope ? { name: "files", scope } : { name: "files" });
    }
  });
});

test("a recorded change is reviewed as a diff and undone with two clicks; an outside edit blocks the undo", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await startFolderSession(page);
    const change = notesEdit(sessionId, "alpha\nbeta\ngamma\n", "alpha\nBETA\ngamma\ndelta\n", [2, 1]);
    await emit(page, "sidecar:changeRecorded", change);
    await page.waitForSelector('[data-testid="change-row"]');
    assert.match(await page.textContent('[data-testid="change-row"]'), /notes\.md\s*\+2\s*-1/);
    // The file on disk still holds what the assistant wrote.
    await page.evaluate((after) => {
      window.__responders.renderer_fs_exists = () => true;
      window.__responders.renderer_fs_read_text_file = () => window.__disk ?? after;
    }, change.after);

    await page.click('[data-testid="change-row"] .change-name');
    await page.waitForSelector('[data-testid="diff-modal"]');
    const lines = await page.$$eval('[data-testid="diff-view"] .diff-line', (els) =>
      els.map((e) => [e.className.split(" ")[1], e.textContent]),
    );
    assert.deepEqual(lines, [
      ["same", " alpha"],
      ["del", "-beta"],
      ["add", "+BETA"],
      ["same", " gamma"],
      ["add", "+delta"],
    ]);
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="diff-modal"]', { state: "detached" });

    await page.click('[data-testid="change-undo"]');
    assert.equal((await invokes(page, "undo_change")).length, 0, "the first click only arms the button");
    await page.click('[data-testid="change-undo"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "undo_change"));
    const [undo] = await invokes(page, "undo_change");
    assert.deepEqual(undo.args, {
      sessionId,
      filePath: change.filePath,
      type: "edit",
      before: change.before,
      after: change.after,
      turnId: "turn-1",
      timestamp: 1000,
      toolCallId: "call-1",
      stats: { additions: 2, deletions: 1 },
      revertScope: "change",
    });
    await emit(page, "sidecar:changeReverted", { ...change, revertScope: "change" });
    await page.waitForSelector('[data-testid="change-row"]', { state: "detached" });

    // A later change, then the user edits the file: undo is refused and says why.
    await emit(page, "sidecar:changeRecorded", {
      ...change,
      before: "alpha\n",
      after: "alpha\nmore\n",
      timestamp: 2000,
      toolCallId: "call-2",
    });
    await page.evaluate(() => {
      window.__disk = "alpha\nmore\nuser line\n";
    });
    await page.click('[data-testid="change-undo"]');
    await page.click('[data-testid="change-undo"]');
    await page.waitForSelector('[data-testid="undo-blocked"]');
    assert.match(
      await page.textContent('[data-testid="undo-blocked"]'),
      /notes\.md was changed after the assistant wrote it/,
    );
    assert.equal((await invokes(page, "undo_change")).length, 1, "nothing more was sent");
    // The review shows what is on disk now.
    await page.keyboard.press("Escape");
    assert.match(await page.textContent('[data-testid="change-row"]'), /\+2/);
    // The change log survives a reload through IndexedDB.
    // The write is deferred: wait until the database holds the two changes.
    const stored = await readUntil(
      page,
      () => page.evaluate(storedChanges),
      (count) => count >= 2,
    );
    assert.equal(stored, 2);
  });
});

/** A folder session that is not answering, with one installed skill "haiku" (the user's own). */
async function idleSessionWithHaiku(page) {
  const sessionId = await startFolderSession(page);
  await emit(page, "sidecar:complete", { sessionId, reason: "success", usage: {} });
  await waitFor(page, () => !!document.querySelector('[data-testid="send-button"]'));
  await emit(page, "sidecar:skillList", {
    skills: [{ name: "haiku", description: "Answer in a haiku", source: "user" }],
  });
  return sessionId;
}

test("a slash command from the menu and a skill chip that goes out as its skill invocation", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await idleSessionWithHaiku(page);
    await page.fill('[data-testid="composer-input"]', "/hel");
    await page.waitForSelector('[data-testid="slash-menu"]');
    const rows = await page.$$eval('[data-testid="slash-row"] strong', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ["/help"]);
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () =>
      document.querySelector('[data-testid="session-content"]')?.textContent.includes("Halvon Help"),
    );
    assert.equal(await page.inputValue('[data-testid="composer-input"]'), "");

    await page.fill('[data-testid="composer-input"]', "/hai");
    await page.waitForSelector('[data-testid="slash-row"]');
    assert.match(
      await page.textContent('[data-testid="slash-menu"]'),
      /haiku.*Answer in a haiku.*optional.*your skill/,
    );
    await page.press('[data-testid="composer-input"]', "Tab");
    // The named skill turns the input into the chip field, which reads back as the plain text.
    await page.waitForSelector('[data-testid="composer-input"] .skill-chip');
    assert.equal(await page.getAttribute('[data-testid="composer-input"]', "data-text"), "/haiku ");
    await page.type('[data-testid="composer-input"]', "the sea");
    assert.equal(await page.textContent('[data-testid="composer-input"] .skill-chip'), "haiku");
    assert.equal(await page.getAttribute('[data-testid="composer-input"]', "data-text"), "/haiku the sea");
    const before = (await invokes(page, "send_message")).length;
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "send_message").length > n, before);
    const send = (await invokes(page, "send_message")).at(-1).args;
    assert.equal(send.message, "the sea");
    assert.equal(send.displayAs, "/haiku the sea");
    assert.deepEqual(send.skillInvocation, { name: "haiku", rawInput: "/haiku the sea", source: "explicit_slash" });
  });
});

test("the right sidebar follows a sub-agent's progress, todos and background tasks", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await startFolderSession(page);
    await emit(page, "sidecar:todosUpdated", {
      sessionId,
      todos: [
        { id: "1", content: "Read files", status: "completed" },
        { id: "2", content: "Write summary", status: "in_progress", activeForm: "Writing summary" },
      ],
    });
    await page.waitForSelector('[data-testid="todo-row"]');
    assert.match(await page.textContent('[data-testid="rs-todos"]'), /1\/2.*Read files.*Writing summary/s);
    await emit(page, "sidecar:agentSpawned", {
      sessionId,
      id: "agent-1",
      name: "Write notes",
      description: "Write notes",
      task: "write notes.txt",
      background: false,
      parentToolCallId: "t1",
    });
    await emit(page, "sidecar:agentProgress", {
      sessionId,
      id: "agent-1",
      progressId: "p1",
      kind: "tool_call",
      toolCallId: "c1",
      toolName: "Write",
      args: {},
    });
    await page.waitForSelector('[data-testid="agent-row"]');
    assert.match(await page.textContent('[data-testid="agent-row"]'), /Write notes.*Running.*Write/s);
    await emit(page, "sidecar:agentProgress", {
      sessionId,
      id: "agent-1",
      progressId: "p2",
      kind: "tool_result",
      toolCallId: "c1",
      toolName: "Write",
      output: "ok",
      isError: false,
    });
    await emit(page, "sidecar:agentComplete", {
      sessionId,
      id: "agent-1",
      result: "done",
      error: null,
      finalStatus: "completed",
    });
    await waitFor(page, () => document.querySelector('[data-testid="agent-row"]')?.textContent.includes("Done"));
    // A row opens to the sub-agent's whole run and its result, and closes again.
    assert.equal(await page.locator('[data-testid="agent-outcome"]').count(), 0);
    await page.click('[data-testid="agent-row-toggle"]');
    assert.equal(await page.textContent('[data-testid="agent-outcome"]'), "done");
    assert.equal(await page.getAttribute('[data-testid="agent-row-toggle"]', "aria-expanded"), "true");
    await page.click('[data-testid="agent-row-toggle"]');
    assert.equal(await page.locator('[data-testid="agent-outcome"]').count(), 0);
    await emit(page, "sidecar:contextUsage", { sessionId, usage: { estimatedTokens: 49000, contextWindow: 196000 } });
    await waitFor(page, () => document.querySelector('[data-testid="context-usage"]')?.textContent.includes("25%"));
  });
});

test("background commands of a Work session show with their output and stop with two clicks", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await startFolderSession(page);
    const task = {
      id: "bg_1",
      command: "npm run dev",
      cwd: "/home/user/proj",
      pid: 4242,
      status: "running",
      startedAt: 1,
    };
    await emit(page, "sidecar:backgroundTaskStarted", { sessionId, task: { ...task, stdout: "", stderr: "" } });
    await page.waitForSelector('[data-testid="background-row"]');
    assert.match(await page.textContent('[data-testid="background-row"]'), /4242.*Running/s);
    await emit(page, "sidecar:backgroundTaskOutput", {
      sessionId,
      task: { ...task, stdout: "compiling\nready on http://127.0.0.1:5173\n", stderr: "" },
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="background-output"]')?.textContent.includes("ready on"),
    );
    await page.click('[data-testid="background-stop"]');
    await page.click('[data-testid="background-stop"]');
    await waitFor(page, () => !document.querySelector('[data-testid="background-row"]'));
    const calls = await invokes(page, "stop_background_task");
    assert.deepEqual(calls.at(-1).args, { taskId: "bg_1", sessionId, pid: 4242 });
  });
});

test("skills from the composer: text typed right after a chip stays the request, the menu refreshes the list, /list-skills answers locally", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await idleSessionWithHaiku(page);
    // Opening the menu asks the engine again: a skill folder added meanwhile shows without a restart.
    const listed = (await invokes(page, "list_skills")).length;
    await page.fill('[data-testid="composer-input"]', "/");
    await page.waitForSelector('[data-testid="slash-menu"]');
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "list_skills").length > n, listed);
    await emit(page, "sidecar:skillList", {
      skills: [
        { name: "haiku", description: "Answer in a haiku", source: "user" },
        { name: "limerick", description: "Answer in a limerick", source: "project" },
      ],
    });
    await page.fill('[data-testid="composer-input"]', "/lim");
    await waitFor(page, () =>
      /limerick.*project skill/.test(document.querySelector('[data-testid="slash-menu"]')?.textContent ?? ""),
    );

    // The whole name typed by hand makes the chip at once; what follows is the request.
    await page.fill('[data-testid="composer-input"]', "");
    await page.type('[data-testid="composer-input"]', "/haiku");
    await page.waitForSelector('[data-testid="composer-input"] .skill-chip');
    await page.keyboard.type("hello");
    assert.equal(await page.getAttribute('[data-testid="composer-input"]', "data-text"), "/haiku hello");
    const before = (await invokes(page, "send_message")).length;
    await page.keyboard.press("Enter");
    await waitFor(page, (n) => window.__invokes.filter((i) => i.cmd === "send_message").length > n, before);
    const send = (await invokes(page, "send_message")).at(-1).args;
    assert.deepEqual([send.message, send.skillInvocation?.name], ["hello", "haiku"]);

    // "/list-skills" is answered by the page from the engine's list; nothing goes to the model.
    // Your own skills' folder is the one this build's engine reads, under its app home.
    await page.evaluate(() => {
      window.__responders.get_log_paths = () => ({
        appHome: "/home/u/.halvon-test",
        logDir: "/home/u/.halvon-test/logs",
        appLogPath: "/home/u/.halvon-test/logs/app.log",
      });
    });
    const sent = (await invokes(page, "send_message")).length;
    await page.fill('[data-testid="composer-input"]', "/list-skills");
    await page.press('[data-testid="composer-input"]', "Enter");
    await waitFor(page, () =>
      /Installed skills[\s\S]*haiku[\s\S]*your skill[\s\S]*limerick[\s\S]*project skill[\s\S]*~\/\.halvon-test\/skills\/<name>\//.test(
        document.querySelector('[data-testid="session-content"]')?.textContent ?? "",
      ),
    );
    assert.equal((await invokes(page, "send_message")).length, sent);
  });
});

test("undo from the Changes panel says a second click is needed, and the turn's card then shows the file undone", async () => {
  await withPage({ storage: COWORK }, async (page) => {
    const sessionId = await startFolderSession(page);
    const change = notesEdit(sessionId, "alpha\nbeta\n", "alpha\nBETA\n", [1, 1]);
    await page.evaluate((after) => {
      window.__responders.renderer_fs_exists = () => true;
      window.__responders.renderer_fs_read_text_file = () => after;
    }, change.after);
    await emit(page, "sidecar:changeRecorded", change);
    await emit(page, "sidecar:complete", { sessionId, reason: "success", usage: {} });
    const card = page.locator('[data-testid="changed-files"] [data-testid="changed-file"]');
    await card.waitFor();
    assert.match(await card.textContent(), /notes\.md\s*\+1\s*-1/);

    const undo = page.locator('[data-testid="change-undo"]');
    assert.equal((await undo.textContent()).trim(), "");
    await undo.click();
    assert.equal((await undo.textContent()).trim(), "Click again to undo");
    await undo.click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "undo_change"));
    await emit(page, "sidecar:changeReverted", { ...change, revertScope: "change" });
    await page.waitForSelector('[data-testid="change-row"]', { state: "detached" });
    assert.equal(await card.locator('[data-testid="turn-undo-state"]').textContent(), "Reverted");
    assert.equal(
      await card.locator('[data-testid="turn-undo-file"]').count(),
      0,
      "undo from the card is for code mode",
    );
  });
});
