import { test } from "node:test";
import assert from "node:assert/strict";
import { EngineProcess, engineWithModel, streamedText } from "./helpers.mjs";

async function setup(t, env = {}) {
  const { fake, e } = await engineWithModel(t, env);
  e.send("setConfig", { key: "apiKey", value: "sk-test", managed: false, traceId: null });
  return { fake, e };
}

test("a full turn streams thinking and tokens, stamps its events and completes with usage", async (t) => {
  const { fake, e } = await setup(t);
  fake.enqueue({
    thinking: ["Let me ", "think."],
    text: ["Hello", ", ", "world", "!"],
    usage: { prompt_tokens: 50, completion_tokens: 7 },
  });
  e.send("send", {
    message: "Hi",
    mode: "chat",
    sessionId: "sess_a",
    attachments: [],
    traceId: "trace-1",
    chatHistoryId: null,
    displayAs: null,
    skillInvocation: null,
  });
  const done = await e.waitFor("complete");
  const started = e.named("sidecarStarted")[0].data;

  assert.equal(streamedText(e, "sess_a"), "Hello, world!");
  const thinking = e
    .named("thinking")
    .map((x) => x.data.text)
    .join("");
  assert.equal(thinking, "Let me think.");
  assert.deepEqual(
    { reason: done.data.reason, traceId: done.data.traceId, sessionId: done.data.sessionId },
    { reason: "success", traceId: "trace-1", sessionId: "sess_a" },
  );
  assert.equal(done.data.usage.promptTokens, 50);
  assert.equal(done.data.usage.contextWindow, 196000);
  assert.equal(done.data.usage.estimatedTokens, 57);
  for (const ev of e.events.filter((x) =>
    ["token", "thinking", "complete", "contextUsage", "streamAttemptStart"].includes(x.event),
  )) {
    assert.equal(ev.data._appInstanceId, started.appInstanceId, ev.event);
    assert.equal(ev.data._sidecarPid, started.sidecarPid, ev.event);
    assert.equal(ev.data.sessionId, "sess_a", ev.event);
  }
  const title = await e.waitFor("sessionTitle");
  assert.equal(title.data.title, "Hi");
  // The model saw the system prompt and the user's message.
  const req = fake.requests[0];
  assert.equal(req.stream, true);
  assert.equal(req.messages[0].role, "system");
  assert.deepEqual(req.messages.at(-1), { role: "user", content: "Hi" });
});

test("model failures end the turn with the error event and a retry-exhausted completion", async (t) => {
  const { fake, e } = await setup(t, { HALVON_MODEL_IDLE_TIMEOUT_MS: "2000" });
  /** @type {Array<[object, RegExp, string]>} */
  const cases = [
    [{ error: { status: 401, message: "Incorrect API key provided" } }, /rejected the API key \(401\)/, "401"],
    [
      { error: { status: 429, message: "Rate limit reached", code: "rate_limit_exceeded" } },
      /rate limiting.*\(429\)/,
      "429",
    ],
    [
      { error: { status: 429, message: "You exceeded your current quota", code: "insufficient_quota" } },
      /quota/,
      "429",
    ],
    [{ text: ["partial ", "answer ", "lost"], breakAfter: 2 }, /broke off|ended before/, ""],
    [{ text: ["never finished"], noFinish: true }, /ended before the answer was complete/, ""],
    [{ hang: true }, /time-out/, ""],
  ];
  for (const [i, [reply, pattern, statusCode]] of cases.entries()) {
    const sessionId = `err_${i}`;
    fake.enqueue(reply);
    e.send("send", { message: "go", mode: "chat", sessionId, attachments: [], traceId: null });
    const err = await e.waitFor("error", (d) => d.sessionId === sessionId, { timeoutMs: 5000 });
    assert.match(err.data.message, pattern);
    const done = await e.waitFor("complete", (d) => d.sessionId === sessionId);
    assert.equal(done.data.reason, "retry_exhausted");
    assert.equal(done.data.statusCode, statusCode);
    assert.equal(done.data.errorMessage, err.data.message);
  }
  // The engine is still healthy afterwards.
  e.send("send", { message: "again", mode: "chat", sessionId: "ok_after", attachments: [], traceId: null });
  const ok = await e.waitFor("complete", (d) => d.sessionId === "ok_after");
  assert.equal(ok.data.reason, "success");
  assert.equal(streamedText(e, "ok_after"), "You said: again");
});

test("a refused key is said so and never retried, whether the endpoint answers 401/403 or reports it inside the stream", async (t) => {
  const { fake, e } = await setup(t, { HALVON_MODEL_MAX_RETRIES: "2", HALVON_MODEL_RETRY_BASE_MS: "10" });
  const cases = [
    [{ error: { status: 401, message: "Incorrect API key provided" } }, "401"],
    [{ error: { status: 403, message: "Forbidden" } }, "403"],
    [{ text: ["Hel"], streamError: { code: 401, message: "User not found." } }, "401"],
    [{ streamError: { message: "No access", type: "auth", code: "403" } }, "403"],
    // A gateway that answers 200 and names no status, only what kind of error it is.
    [{ streamError: { message: "Incorrect API key provided", type: "invalid_request_error", code: "invalid_api_key" } }, ""],
    [{ text: ["Hel"], streamError: { message: "Invalid API key. Check your settings." } }, ""],
  ];
  for (const [i, [reply, statusCode]] of cases.entries()) {
    const sessionId = `refused_${i}`;
    const asked = fake.requests.length;
    const from = e.events.length;
    fake.enqueue(reply);
    e.send("send", { message: "go", mode: "chat", sessionId, attachments: [], traceId: null });
    const done = await e.waitFor("complete", (d) => d.sessionId === sessionId, { from });
    assert.deepEqual(
      { statusCode: done.data.statusCode, errorCode: done.data.errorCode, asked: fake.requests.length - asked },
      { statusCode, errorCode: "unauthorized", asked: 1 },
      `case ${i}`,
    );
    assert.match(done.data.errorMessage, /rejected the API key/);
    assert.equal(e.events.slice(from).filter((x) => x.event === "status" && /retrying/.test(x.data.message)).length, 0);
  }
});

test("a broken stream is retried: the page is told to drop the partial attempt", async (t) => {
  const { fake, e } = await setup(t, { HALVON_MODEL_MAX_RETRIES: "1", HALVON_MODEL_RETRY_BASE_MS: "10" });
  fake.enqueue({ text: ["Hal", "f ", "gone"], breakAfter: 2 }, { text: ["Whole ", "answer"] });
  e.send("send", { message: "x", mode: "chat", sessionId: "retry", attachments: [], traceId: null });
  const done = await e.waitFor("complete");
  assert.equal(done.data.reason, "success");
  const order = e.events
    .filter((x) => ["streamAttemptStart", "streamReset", "token"].includes(x.event))
    .map((x) => x.event);
  assert.deepEqual(order, [
    "streamAttemptStart",
    "token",
    "token",
    "streamReset",
    "streamAttemptStart",
    "token",
    "token",
  ]);
  assert.equal(e.named("error").length, 0);
});

test("without a model endpoint the turn fails with a clear message", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  e.send("send", { message: "hello", mode: "chat", sessionId: "nocfg", attachments: [], traceId: null });
  const err = await e.waitFor("error");
  assert.match(err.data.message, /No model endpoint is configured/);
});

test("the turn ends after the iteration limit even when the model keeps calling tools", async (t) => {
  const { fake, e } = await setup(t, { HALVON_ENGINE_MAX_ITERATIONS: "2" });
  const call = { toolCalls: [{ name: "AskUserQuestion", arguments: '{"questions": []}' }] };
  fake.enqueue(call, call, call, call);
  e.send("send", { message: "loop", mode: "chat", sessionId: "loop", attachments: [], traceId: null });
  const done = await e.waitFor("complete");
  assert.equal(done.data.reason, "success");
  assert.equal(done.data.usage.iterations, 2);
  assert.equal(fake.requests.length, 2);
  assert.equal(fake.requests[1].tools, undefined, "the last request offers no tools");
  const results = e.named("toolResult").map((r) => r.data.output);
  assert.deepEqual(results, [
    "At least one question with text is required",
    "Unknown or unavailable tool: AskUserQuestion",
  ]);
});

test("attachments reach the model: inline text, images, and parsed documents from the app home only", async (t) => {
  const { fake, e } = await setup(t);
  const { mkdirSync, writeFileSync } = await import("node:fs");
  const { join } = await import("node:path");
  const cache = join(e.appHome, "attachment-cache", "abc");
  mkdirSync(cache, { recursive: true });
  writeFileSync(join(cache, "content.md"), "# Quarterly report\nRevenue grew.");
  writeFileSync(join(e.home, "outside.md"), "must not be read");
  const image = "data:image/png;base64,iVBORw0KGgo=";
  e.send("send", {
    message: "Summarize these",
    mode: "cowork",
    sessionId: "att",
    traceId: null,
    attachments: [
      { id: "a1", name: "notes.txt", type: "file", mimeType: "text/plain", size: 5, content: "hello notes" },
      { id: "a2", name: "shot.png", type: "image", mimeType: "image/png", size: 9, data: image },
      {
        id: "a3",
        name: "report.pdf",
        type: "file",
        mimeType: "application/pdf",
        size: 9,
        path: "/docs/report.pdf",
        parseStatus: "ready",
        parsed: { contentPath: join(cache, "content.md"), summary: "s" },
      },
      {
        id: "a4",
        name: "x.pdf",
        type: "file",
        mimeType: "application/pdf",
        size: 9,
        parsed: { contentPath: join(e.home, "outside.md"), summary: "only the summary" },
      },
    ],
  });
  await e.waitFor("complete");
  const user = fake.requests[0].messages.at(-1);
  const text = user.content.find((p) => p.type === "text").text;
  assert.match(text, /\[File: notes\.txt\]\nhello notes/);
  assert.match(text, /\[File: report\.pdf\]\nFull path: \/docs\/report\.pdf\n# Quarterly report\nRevenue grew\./);
  assert.match(text, /\[File: x\.pdf\]\nonly the summary/);
  assert.ok(!text.includes("must not be read"));
  assert.deepEqual(
    user.content.filter((p) => p.type === "image_url").map((p) => p.image_url.url),
    [image],
  );
});

test("a message steered in while the answer streams is answered in the same turn", async (t) => {
  const { fake, e } = await setup(t);
  const slow = ["one ", "two ", "three ", "four ", "five ", "six ", "seven ", "eight ", "nine ", "ten"];
  fake.enqueue({ text: slow, chunkDelayMs: 150 }, { text: "Steered answer." });
  e.send("send", { message: "first", mode: "chat", sessionId: "st", attachments: [], traceId: null });
  await e.waitFor("token", (d) => d.text === "one ");
  e.send("steer", { message: "also this", mode: "chat", sessionId: "st" });
  const done = await e.waitFor("complete");
  assert.equal(done.data.usage.iterations, 2);
  assert.equal(streamedText(e, "st"), `${slow.join("")}Steered answer.`);
  assert.deepEqual(
    fake.requests[1].messages.slice(-2).map((m) => [m.role, m.content]),
    [
      ["assistant", slow.join("")],
      ["user", "also this"],
    ],
  );
});
