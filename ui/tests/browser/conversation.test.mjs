// The conversation main road in the built page, against a stub shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { useBrowser, withCheckedPage, emit, invokes, waitFor } from "./harness.mjs";

const STORAGE = {
  "halvon-ui": JSON.stringify({ activeMode: "chat", showThinking: true, showToolCalls: true, language: "en" }),
};
const env = useBrowser(before, after);

async function sendFromComposer(page, text) {
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
  const [send] = await invokes(page, "send_message");
  return send.args;
}

const withPage = (setup, fn) => withCheckedPage(env, setup, fn);

test("a message sent from the composer reaches send_message with the right arguments", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const args = await sendFromComposer(page, "Hello there");
    assert.equal(args.message, "Hello there");
    assert.equal(args.mode, "chat");
    assert.match(args.sessionId, /^session_[0-9a-z]+_[0-9a-z]{8}$/);
    assert.deepEqual(args.attachments, []);
    assert.equal(args.chatHistoryId, "");
    assert.match(args.traceId, /^msg_/);
    assert.equal(args.displayAs, "");
    assert.equal(args.skillInvocation, null);
    // A chat without a folder of its own works in none.
    assert.equal(args.workDir, "");
    assert.deepEqual(Object.keys(args).sort(), [
      "attachments",
      "chatHistoryId",
      "displayAs",
      "message",
      "mode",
      "sessionId",
      "skillInvocation",
      "traceId",
      "workDir",
    ]);
    const all = await invokes(page);
    const newChat = all.findIndex(
      (i) => i.cmd === "new_chat" && i.args.sessionId === args.sessionId && i.args.mode === "chat",
    );
    const send = all.findIndex((i) => i.cmd === "send_message");
    assert.ok(newChat >= 0 && newChat < send, "the session is created at the engine before the send");
    assert.ok(
      all.some((i) => i.cmd === "ping"),
      "the page pings the shell at start",
    );
    await waitFor(page, () =>
      document.querySelector('[data-testid="user-message"]')?.textContent.includes("Hello there"),
    );
    await waitFor(page, () => !!document.querySelector('[data-testid="stop-button"]'));
  });
});

test("streamed thinking, tokens and tool events render in order and the completion ends the turn", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "inst-A", sidecarPid: 42 });
    const { sessionId } = await sendFromComposer(page, "List files");
    const stamp = { sessionId, _appInstanceId: "inst-A" };
    await emit(page, "sidecar:thinking", { ...stamp, text: "Considering the folder" });
    for (const text of ["Let me ", "check. "]) await emit(page, "sidecar:token", { ...stamp, text });
    await emit(page, "sidecar:toolCall", {
      ...stamp,
      id: "call-1",
      name: "Bash",
      args: { command: "ls -la" },
      status: "running",
    });
    await emit(page, "sidecar:toolResult", {
      ...stamp,
      id: "call-1",
      name: "Bash",
      output: "a.txt\nb.txt",
      isError: false,
    });
    for (const text of ["There are ", "**two** files."]) await emit(page, "sidecar:token", { ...stamp, text });
    await waitFor(page, () =>
      document.querySelector('[data-testid="streaming-message"]')?.textContent.includes("two files."),
    );
    const order = await page.evaluate(() => {
      const item = document.querySelector('[data-testid="streaming-message"]');
      return [
        ...item.querySelectorAll('[data-testid="thinking"], [data-testid="assistant-text"], [data-testid="tool-card"]'),
      ].map((el) =>
        el.dataset.testid === "tool-card"
          ? "tool:" + el.dataset.state
          : el.dataset.testid + ":" + el.textContent.trim().slice(0, 20),
      );
    });
    assert.deepEqual(order, [
      "thinking:Thinking",
      "assistant-text:Let me check.",
      "tool:complete",
      "assistant-text:There are two files.",
    ]);
    assert.equal(await page.locator('[data-testid="streaming-message"] strong').textContent(), "two");
    await page.click('[data-testid="streaming-message"] .thinking-header');
    assert.match(await page.locator('[data-testid="thinking"]').textContent(), /Considering the folder/);

    await emit(page, "sidecar:complete", {
      ...stamp,
      reason: "success",
      traceId: "msg_x",
      usage: { estimatedTokens: 10, contextWindow: 196000 },
    });
    await waitFor(page, () => !document.querySelector('[data-testid="streaming-message"]'));
    await waitFor(
      page,
      () =>
        !!document.querySelector('[data-testid="send-button"]') &&
        !document.querySelector('[data-testid="stop-button"]'),
    );
    const finished = await page.locator('[data-testid="assistant-message"]').textContent();
    assert.match(finished, /Let me check\..*There are two files\./s);
  });
});

test("events stamped by a replaced engine instance are ignored", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "old" });
    const { sessionId } = await sendFromComposer(page, "Hi");
    await emit(page, "sidecar:sidecarStarted", { appInstanceId: "new" });
    await emit(page, "sidecar:token", { sessionId, text: "STALE", _appInstanceId: "old" });
    await emit(page, "sidecar:token", { sessionId, text: "fresh ", _appInstanceId: "new" });
    await emit(page, "sidecar:token", { sessionId, text: "unstamped" });
    await emit(page, "sidecar:complete", { sessionId, reason: "success", _appInstanceId: "old" });
    await waitFor(page, () =>
      document.querySelector('[data-testid="streaming-message"]')?.textContent.includes("fresh unstamped"),
    );
    const text = await page.locator('[data-testid="streaming-message"]').textContent();
    assert.ok(!text.includes("STALE"));
    assert.equal(
      await page.locator('[data-testid="stop-button"]').count(),
      1,
      "the stale completion did not end the turn",
    );
  });
});

test("a closed engine channel during a send ends the turn with the backend-lost text", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    await page.evaluate(() => {
      window.__responders.send_message = () => {
        throw window.__shellError("channel closed", "channel_closed");
      };
      window.__disconnects = 0;
      window.addEventListener("halvon:sidecar-disconnected", () => window.__disconnects++);
    });
    await sendFromComposer(page, "Are you there?");
    await waitFor(page, () =>
      document.querySelector('[data-testid="assistant-message"]')?.textContent.includes("Backend connection was lost"),
    );
    await waitFor(page, () => !!document.querySelector('[data-testid="send-button"]'));
    assert.equal(await page.locator('[data-testid="streaming-message"]').count(), 0);
    assert.equal(await page.locator('[data-testid="assistant-message"] strong').first().textContent(), "Error:");
    assert.equal(await page.evaluate(() => window.__disconnects), 1);
  });
});

test("stop ends the stream once the engine settles the stop", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Write a long essay");
    await emit(page, "sidecar:token", { sessionId, text: "Once upon a time" });
    await waitFor(page, () =>
      document.querySelector('[data-testid="streaming-message"]')?.textContent.includes("Once upon"),
    );
    await page.click('[data-testid="stop-button"]');
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "abort"));
    assert.deepEqual((await invokes(page, "abort"))[0].args, { sessionId });
    await waitFor(page, () => !!document.querySelector('[data-testid="stopping-button"]'));
    await emit(page, "sidecar:abortRequested", { sessionId, runningAgentIds: [] });
    await emit(page, "sidecar:complete", { sessionId, reason: "aborted" });
    assert.equal(
      await page.locator('[data-testid="streaming-message"]').count(),
      1,
      "the stream stays open while the stop settles",
    );
    await emit(page, "sidecar:abortSettled", {
      sessionId,
      confirmed: true,
      stoppedAgentIds: [],
      unresolvedAgentIds: [],
    });
    await waitFor(page, () => !document.querySelector('[data-testid="streaming-message"]'));
    await waitFor(page, () =>
      document.querySelector('[data-testid="message-list"]').textContent.includes("Manually stopped by user."),
    );
    await waitFor(page, () => !!document.querySelector('[data-testid="send-button"]'));
    assert.match(await page.locator('[data-testid="assistant-message"]').first().textContent(), /Once upon a time/);
  });
});

test("markdown shows raw HTML as text and opens only web links through the shell", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Show me");
    const md =
      'Inline <img src="x" onerror="window.__pwned=1"> html\n\n[good](https://example.com/a) [bad](javascript:window.__pwned=2) [file](file:///etc/passwd)\n\n```js\nconst a = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';
    await emit(page, "sidecar:token", { sessionId, text: md });
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });
    await waitFor(page, () => !!document.querySelector('[data-testid="assistant-message"] table'));
    const msg = page.locator('[data-testid="assistant-message"]');
    assert.equal(await msg.locator("img").count(), 0);
    assert.match(await msg.textContent(), /<img src="x"/);
    assert.equal(await msg.locator(".code-block").count(), 1);
    await msg.locator("a", { hasText: "bad" }).click();
    await msg.locator("a", { hasText: "file" }).click();
    await msg.locator("a", { hasText: "good" }).click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "plugin:shell|open"));
    const opened = (await invokes(page, "plugin:shell|open")).map((i) => i.args.path);
    assert.deepEqual(opened, ["https://example.com/a"]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("goal and action paragraphs show as status lines without their markers", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Plan it");
    const md =
      "[[goal:success]] Open the file\n\n[[goal:FAILED]] Save a copy\n\n[[goal:working]] Write **the** summary\n\n[[action]] click Save\n\nplain [[goal:success]] text";
    await emit(page, "sidecar:token", { sessionId, text: md });
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });
    await waitFor(page, () => !!document.querySelector('[data-testid="assistant-message"] [data-testid="action-line"]'));
    const msg = page.locator('[data-testid="assistant-message"]');
    const goals = await msg
      .locator('[data-testid="goal-line"]')
      .evaluateAll((els) => els.map((e) => [e.dataset.state, e.textContent.trim()]));
    assert.deepEqual(goals, [
      ["success", "Open the file"],
      ["failed", "Save a copy"],
      ["running", "Write the summary"],
    ]);
    assert.equal((await msg.locator('[data-testid="action-line"]').textContent()).trim(), "click Save");
    assert.doesNotMatch(await msg.textContent(), /\[\[action\]\]|\[\[goal:(success|FAILED|working)\]\] [OSW]/);
    assert.match(await msg.textContent(), /plain \[\[goal:success\]\] text/);
  });
});

test("a message typed while the answer streams is queued and sent after the turn ends, or steered in", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "first");
    await emit(page, "sidecar:token", { sessionId, text: "working" });
    for (const text of ["second", "third"]) {
      await page.fill('[data-testid="composer-input"]', text);
      await page.click('[data-testid="queue-button"]');
    }
    await waitFor(page, () => document.querySelectorAll(".queue-item").length === 2);
    assert.equal((await invokes(page, "send_message")).length, 1);
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });
    await waitFor(page, () => window.__invokes.filter((i) => i.cmd === "send_message").length === 2);
    assert.equal((await invokes(page, "send_message"))[1].args.message, "second");
    await waitFor(page, () => document.querySelectorAll(".queue-item").length === 1);
    await page.getByRole("button", { name: "Send now" }).click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "steer"));
    assert.deepEqual((await invokes(page, "steer"))[0].args, { message: "1. third", mode: "chat", sessionId });
    await waitFor(page, () => document.querySelectorAll(".queue-item").length === 0);
    assert.equal((await invokes(page, "send_message")).length, 2);
  });
});

test("files the turn changed are listed and open only when their path is a local absolute path", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Write the report");
    await emit(page, "sidecar:toolCall", {
      sessionId,
      id: "w1",
      name: "Write",
      args: { file_path: "/home/u/report.md" },
    });
    await emit(page, "sidecar:changeRecorded", {
      sessionId,
      filePath: "/home/u/report.md",
      type: "create",
      toolCallId: "w1",
      stats: { additions: 12, deletions: 0 },
    });
    await emit(page, "sidecar:changeRecorded", {
      sessionId,
      filePath: "notes/relative.txt",
      type: "edit",
      toolCallId: "w1",
      stats: { additions: 1, deletions: 1 },
    });
    await emit(page, "sidecar:changeRecorded", {
      sessionId,
      filePath: "/home/u/.halvon_working/tmp.md",
      type: "create",
      toolCallId: "w1",
    });
    await emit(page, "sidecar:token", { sessionId, text: "Done." });
    await emit(page, "sidecar:complete", { sessionId, reason: "success" });
    await waitFor(page, () => document.querySelectorAll('[data-testid="changed-file"]').length === 2);
    const rows = page.locator('[data-testid="changed-file"]');
    assert.match(await rows.nth(0).textContent(), /report\.md\+12-0/);
    assert.equal(await rows.nth(1).locator('button[title="Open"]').count(), 0, "a relative path is not opened");
    await rows.nth(0).locator('button[title="Open"]').click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "open_path"));
    assert.deepEqual(
      (await invokes(page, "open_path")).map((i) => i.args),
      [{ path: "/home/u/report.md" }],
    );
  });
});

test("a permission request is answered from the bar above the composer", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Write a file");
    await emit(page, "sidecar:permissionRequest", {
      sessionId,
      id: "perm-1",
      toolName: "Write",
      description: "Write /tmp/x.txt",
      traceId: "trace-p",
    });
    await waitFor(page, () =>
      document.querySelector('[data-testid="permission-bar"]')?.textContent.includes("Write /tmp/x.txt"),
    );
    await page.locator('[data-testid="permission-bar"]').getByRole("button", { name: "Allow", exact: true }).click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "permission_response"));
    assert.deepEqual((await invokes(page, "permission_response"))[0].args, {
      id: "perm-1",
      decision: "allow",
      traceId: "trace-p",
    });
    await waitFor(page, () => !document.querySelector('[data-testid="permission-bar"]'));
  });
});

test("a question from the engine is answered from the question bar", async () => {
  await withPage({ storage: STORAGE }, async (page) => {
    const { sessionId } = await sendFromComposer(page, "Make a report");
    await emit(page, "sidecar:questionRequest", {
      sessionId,
      id: "q-1",
      questions: [{ question: "Which format?", header: "Format", options: ["PDF", "Word"] }],
    });
    const bar = page.locator('[data-testid="question-bar"]');
    await waitFor(page, () =>
      document.querySelector('[data-testid="question-bar"]')?.textContent.includes("Which format?"),
    );
    await bar.getByRole("button", { name: "2. Word" }).click();
    await bar.getByRole("button", { name: "Submit" }).click();
    await waitFor(page, () => window.__invokes.some((i) => i.cmd === "question_response"));
    const [resp] = await invokes(page, "question_response");
    assert.equal(resp.args.id, "q-1");
    assert.deepEqual(resp.args.answers, { "Which format?": "Word" });
    assert.equal(
      resp.args.answerText,
      'questions:\n  - question: "Format"\n    type: single_select\n    answer: "Word"',
    );
    await waitFor(page, () => !document.querySelector('[data-testid="question-bar"]'));
    await waitFor(page, () =>
      document.querySelector('[data-testid="question-response"]')?.textContent.includes("Which format? Word"),
    );
  });
});
