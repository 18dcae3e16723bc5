import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  EngineProcess,
  engineWithModel,
  loadSourceModule,
  request,
  startFakeModelServer,
  tempDir,
} from "./helpers.mjs";

test("sessions survive a restart: listed, loaded and continued with their history", async (t) => {
  const fake = await startFakeModelServer();
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  t.after(() => fake.close());

  const first = new EngineProcess({ home, env });
  fake.enqueue({ text: "The capital is Paris." });
  first.send("send", {
    message: "Capital of France?",
    mode: "cowork",
    sessionId: "keep_me",
    attachments: [],
    traceId: null,
    displayAs: "France?",
  });
  await first.waitFor("complete");
  await first.close();
  const files = readdirSync(join(first.appHome, "engine", "sessions"));
  assert.deepEqual(
    files.sort(),
    [".index.jsonl", "keep_me.jsonl"],
    "one journal per session and the index, no temporary files left",
  );

  const second = new EngineProcess({ home, env });
  t.after(() => second.cleanup());
  second.send("listSessions", { includeAll: null, limit: null, mode: "cowork", query: null, workDir: null });
  const list = await second.waitFor("sessionList");
  assert.equal(list.data.sessions.length, 1);
  assert.deepEqual(
    {
      id: list.data.sessions[0].id,
      title: list.data.sessions[0].title,
      messageCount: list.data.sessions[0].messageCount,
    },
    { id: "keep_me", title: "France?", messageCount: 2 },
  );
  second.send("loadSession", { sessionId: "keep_me" });
  const loaded = await second.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => [m.role, m.content, m.displayAs ?? null]),
    [
      ["user", "Capital of France?", "France?"],
      ["assistant", "The capital is Paris.", null],
    ],
  );
  fake.enqueue({ text: "About 2 million." });
  second.send("send", { message: "Population?", mode: "cowork", sessionId: "keep_me", attachments: [], traceId: null });
  await second.waitFor("complete");
  const sent = fake.requests
    .at(-1)
    .messages.slice(1)
    .map((m) => [m.role, m.content]);
  assert.deepEqual(sent, [
    ["user", "Capital of France?"],
    ["assistant", "The capital is Paris."],
    ["user", "Population?"],
  ]);

  second.send("deleteSession", { sessionId: "keep_me" });
  await second.waitFor("status", (d) => d.message === "Session deleted: keep_me");
  second.send("loadSession", { sessionId: "keep_me" });
  const gone = await second.waitFor("sessionLoaded", (d) => d.notFound === true);
  assert.deepEqual(gone.data.messages, []);
  await second.close();
});

test("restoreSession replaces the history the model sees; bad ids and damaged files give clear errors", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("restoreSession", {
    mode: "chat",
    sessionId: "restored",
    workDir: null,
    messages: [
      { id: "m1", role: "user", content: "Remember 42", timestamp: 1 },
      {
        id: "m2",
        role: "assistant",
        content: "Noted.",
        timestamp: 2,
        toolCalls: [{ id: "c1", name: "Read", args: { file_path: "x" }, status: "complete" }],
      },
      { id: "n1", role: "assistant", content: "ui notice", uiOnly: true },
      "garbage",
    ],
  });
  fake.enqueue({ text: "42" });
  e.send("send", { message: "What number?", mode: "chat", sessionId: "restored", attachments: [], traceId: null });
  await e.waitFor("complete");
  const msgs = fake.requests[0].messages.slice(1);
  assert.deepEqual(
    msgs.map((m) => m.role),
    ["user", "assistant", "tool", "user"],
  );
  assert.equal(msgs[2].tool_call_id, "c1");

  for (const bad of ["../escape", "", "a/b"]) {
    e.send("loadSession", { sessionId: bad });
    const err = await e.waitFor(
      "methodError",
      (d) => d.method === "loadSession" && d.message.includes(JSON.stringify(bad)),
    );
    assert.match(err.data.message, /Invalid or missing session id/);
  }
  writeFileSync(join(e.appHome, "engine", "sessions", "broken.json"), '{"id": "broken", "messa');
  e.send("loadSession", { sessionId: "broken" });
  const damaged = await e.waitFor("methodError", (d) => d.method === "loadSession" && d.sessionId === "broken");
  assert.match(damaged.data.message, /could not be read/);
  // Writing to it starts the session anew and keeps the damaged file aside.
  e.send("send", { message: "hello again", mode: "chat", sessionId: "broken", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "broken");
  await e.waitFor("__halvonLog", (d) => d.event === "engine.session.damaged");
  const kept = readdirSync(join(e.appHome, "engine", "sessions")).filter((n) => n.startsWith("broken.json.damaged-"));
  assert.equal(kept.length, 1);
});

test("compact replaces older messages with a model-written summary; revert rewinds the history", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("compact", { mode: null, sessionId: "unknown_s" });
  await e.waitFor("methodError", (d) => d.method === "compact" && /Unknown session/.test(d.message));
  for (let i = 0; i < 3; i++) {
    const from = e.events.length;
    e.send("send", {
      message: `question ${i} ${"with some padding ".repeat(20)}`,
      mode: "chat",
      sessionId: "long",
      attachments: [],
      traceId: null,
    });
    await e.waitFor("complete", () => true, { from });
  }
  fake.enqueue({ text: "The user asked three questions." });
  e.send("compact", { mode: "chat", sessionId: "long" });
  const summary = await e.waitFor("compactSummary");
  assert.equal(summary.data.summary, "The user asked three questions.");
  assert.equal(summary.data.messagesSummarized, 4);
  assert.equal(summary.data.tokensFreed, Math.max(0, summary.data.tokensBefore - summary.data.tokensAfter));
  assert.ok(summary.data.endedAtMs >= summary.data.startedAtMs, "the compaction carries its start and end");
  e.send("loadSession", { sessionId: "long" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => [m.role, m.isCompactSummary === true]),
    [
      ["user", true],
      ["user", false],
      ["assistant", false],
    ],
  );

  e.send("revertToMessage", { sessionId: "long", messageIndex: 1 });
  const reverted = await e.waitFor("sessionReverted");
  assert.equal(reverted.data.messageCount, 1);
  e.send("revertToMessage", { sessionId: "long", messageIndex: 9 });
  await e.waitFor("methodError", (d) => d.method === "revertToMessage" && /out of range/.test(d.message));
});

test("status lines say what they are: compaction steps and bookkeeping carry a mark, progress none", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const statusAfter = async (from, send) => {
    send();
    const { _appInstanceId, _sidecarPid, ...data } = (await e.waitFor("status", () => true, { from })).data;
    return data;
  };
  const opened = await statusAfter(0, () => e.send("newChat", { mode: "chat", sessionId: "marks" }));
  assert.deepEqual(opened, { sessionId: "marks", message: "New conversation started", kind: "bookkeeping" });
  let from = e.events.length;
  const tooSmall = await statusAfter(from, () => e.send("compact", { mode: "chat", sessionId: "marks" }));
  assert.deepEqual(tooSmall, {
    sessionId: "marks",
    message: "Nothing to compact: the conversation is too small",
    compaction: "skipped",
  });
  for (let i = 0; i < 3; i++) {
    from = e.events.length;
    fake.enqueue({ text: `answer ${i}` });
    e.send("send", { message: `question ${i}`, mode: "chat", sessionId: "marks", attachments: [], traceId: null });
    await e.waitFor("complete", () => true, { from });
  }
  fake.enqueue({ error: { status: 400, message: "no summary today" } });
  from = e.events.length;
  e.send("compact", { mode: "chat", sessionId: "marks" });
  const failed = await e.waitFor("status", (d) => d.compaction === "failed", { from });
  assert.match(failed.data.message, /^compact failed: /);
  const steps = e.events
    .slice(from)
    .filter((ev) => ev.event === "status")
    .map((ev) => ev.data.compaction);
  assert.deepEqual(steps, ["started", "failed"]);

  // Every confirmation the engine writes: the page hides all of them by the mark.
  const set = (key, value) => () => e.send("setConfig", { key, value });
  for (const [send, message] of [
    [set("theme", "dark"), "Config updated: theme"],
    [set("resetPermissions", true), "All permissions reset to defaults"],
    [set("resetPermissions", false), "Config updated: resetPermissions"],
    [set("permissionMode", "bypass"), "Permission mode: bypass"],
    [set("autoSafeTools", "true"), "Auto-safe mode: on"],
    [set("searchEngine", "bing"), "Search engine: bing"],
    [set("apiKey", "sk-test"), "Config updated: apiKey"],
    [() => e.send("switchModel", { model: "" }), "Invalid model selection"],
    [() => e.send("switchModel", { model: "fake-model" }), "Model switched to fake-model"],
    [() => e.send("setPlanningMode", { sessionId: "marks", enabled: true }), "Planning mode ON"],
    [() => e.send("setPlanningMode", { sessionId: "marks", enabled: false }), "Planning mode OFF"],
    [() => e.send("deleteSession", { sessionId: "marks" }), "Session deleted: marks"],
  ]) {
    from = e.events.length;
    const line = await statusAfter(from, send);
    assert.equal(line.message, message);
    assert.equal(line.kind, "bookkeeping");
  }
});

test("a build that locks the model says so as bookkeeping", async (t) => {
  const { e } = await engineWithModel(t, { HALVON_LOCK_MODEL_CONFIG: "1" });
  for (const params of [
    { key: "baseUrl", value: "http://127.0.0.1:9" },
    { key: "model", value: "other" },
  ]) {
    const line = await request(e, "setConfig", params, "status");
    assert.deepEqual(line, { message: "Model config is locked in this build", kind: "bookkeeping" });
  }
});

test("a killed engine loses nothing that was saved: the next one loads the session", async (t) => {
  const fake = await startFakeModelServer();
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  t.after(() => fake.close());
  const first = new EngineProcess({ home, env });
  fake.enqueue({ text: ["done"] }, { text: Array.from({ length: 500 }, () => "x "), chunkDelayMs: 10 });
  first.send("send", { message: "first question", mode: "chat", sessionId: "killed", attachments: [], traceId: null });
  await first.waitFor("complete");
  first.send("send", { message: "second question", mode: "chat", sessionId: "killed", attachments: [], traceId: null });
  await first.waitFor("token", (d) => d.text === "x ");
  first.child.kill("SIGKILL");
  await first.exited;

  const second = new EngineProcess({ home, env });
  t.after(async () => {
    await second.close();
    second.cleanup();
  });
  second.send("loadSession", { sessionId: "killed" });
  const loaded = await second.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => [m.role, m.content]),
    [
      ["user", "first question"],
      ["assistant", "done"],
      ["user", "second question"],
    ],
  );
  const leftovers = readdirSync(join(second.appHome, "engine", "sessions")).filter(
    (n) => n !== "killed.jsonl" && !n.startsWith(".index."),
  );
  assert.ok(
    leftovers.every((n) => n.endsWith(".tmp")),
    `only temporary files may be left: ${leftovers}`,
  );
});

test("the page's hidden one-prompt sessions are never listed", async (t) => {
  const fake = await startFakeModelServer();
  t.after(() => fake.close());
  const e = new EngineProcess({ home: tempDir(), env: { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" } });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  for (const sessionId of ["__extract_lq2x_abc123", "visible"]) {
    fake.enqueue({ text: "ok" });
    e.send("send", { message: "hi", mode: "cowork", sessionId, attachments: [], traceId: null });
    await e.waitFor("complete", (d) => d.sessionId === sessionId);
  }
  e.send("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
  const list = await e.waitFor("sessionList");
  assert.deepEqual(
    list.data.sessions.map((s) => s.id),
    ["visible"],
  );
});

test("a restore of the page's copy taken before an answer arrived keeps the answer; a copy that differs replaces the history", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const cases = [
    // The page's copy, and the texts of the next question's request (a question the model got no
    // answer to is joined to the next one).
    {
      name: "the copy ends before the answer",
      given: [["user", "Capital of France?"]],
      sent: ["Capital of France?", "The capital is Paris.", "And Italy?"],
    },
    {
      name: "the copy holds the answer in part",
      given: [
        ["user", "Capital of France?"],
        ["assistant", "The capital"],
      ],
      sent: ["Capital of France?", "The capital is Paris.", "And Italy?"],
    },
    {
      name: "the copy holds the whole exchange",
      given: [
        ["user", "Capital of France?"],
        ["assistant", "The capital is Paris."],
      ],
      sent: ["Capital of France?", "The capital is Paris.", "And Italy?"],
    },
    {
      name: "the copy is another conversation",
      given: [["user", "Capital of Spain?"]],
      sent: ["Capital of Spain?\n\nAnd Italy?"],
    },
    {
      name: "an answer the copy holds is not the start of the kept one",
      given: [
        ["user", "Capital of France?"],
        ["assistant", "Paris"],
      ],
      sent: ["Capital of France?", "Paris", "And Italy?"],
    },
  ];
  for (const [i, c] of cases.entries()) {
    const sessionId = `restored_${i}`;
    fake.enqueue({ text: "The capital is Paris." });
    await request(
      e,
      "send",
      { message: "Capital of France?", mode: "chat", sessionId, attachments: [], traceId: null },
      "complete",
      (d) => d.sessionId === sessionId,
    );
    e.send("restoreSession", {
      mode: "chat",
      sessionId,
      workDir: null,
      messages: c.given.map(([role, content], k) => ({ id: `p${k}`, role, content, timestamp: k + 1 })),
    });
    fake.enqueue({ text: "ok" });
    await request(
      e,
      "send",
      { message: "And Italy?", mode: "chat", sessionId, attachments: [], traceId: null },
      "complete",
      (d) => d.sessionId === sessionId,
    );
    const texts = fake.requests
      .at(-1)
      .messages.slice(1)
      .map((m) => m.content);
    assert.deepEqual(texts, c.sent, c.name);
  }
});

test("a computer-use timeline restored by the page is kept for the page and never reaches the model", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const timeline = {
    statusText: "已完成",
    goals: [{ id: "g1", goal: "Open the site", status: "success" }],
    taskId: "t1",
  };
  e.send("restoreSession", {
    mode: "cua",
    sessionId: "cua-run",
    workDir: null,
    messages: [
      { id: "u1", role: "user", content: "Check the weather", timestamp: 1 },
      { id: "cua_timeline_2_abcdefgh", role: "assistant", content: "", timestamp: 2, cuaTimeline: timeline },
      { id: "x", role: "assistant", content: "", timestamp: 3, cuaTimeline: "not a timeline" },
    ],
  });
  e.send("loadSession", { sessionId: "cua-run" });
  const loaded = (await e.waitFor("sessionLoaded", (d) => d.sessionId === "cua-run")).data;
  assert.deepEqual(
    loaded.messages.map((m) => [m.id, m.cuaTimeline ?? null]),
    [
      ["u1", null],
      ["cua_timeline_2_abcdefgh", timeline],
    ],
  );
  fake.enqueue({ text: "ok" });
  e.send("send", { message: "Again", mode: "cua", sessionId: "cua-run", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "cua-run");
  const sent = fake.requests[0].messages.slice(1);
  assert.equal(sent.filter((m) => m.role === "assistant").length, 0);
  assert.match(JSON.stringify(sent.at(-1).content), /Again/);
});

test("the session list keeps its shape, stays well-formed and follows each change of a session", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const say = async (message) => {
    fake.enqueue({ text: "ok" });
    e.send("send", { message, mode: "chat", sessionId: "s1", attachments: [], traceId: null });
    await e.waitFor("complete", (d) => d.sessionId === "s1");
  };
  const listed = async () => {
    const from = e.events.length;
    e.send("listSessions", { includeAll: false, limit: null, mode: null, query: null, workDir: "/x/\ud800y" });
    const ev = await e.waitFor("sessionList", () => true, { from });
    return { ev, line: e.lines.find((l, i) => i >= from && l.startsWith('{"event":"sessionList"')) };
  };
  await say("a lone \ud800 half in the first question");
  const first = await listed();
  assert.doesNotMatch(first.line, /\\u[dD][89abAB]/);
  assert.deepEqual(Object.keys(first.ev.data), [
    "sessions",
    "scopeWorkDir",
    "includeAll",
    "_appInstanceId",
    "_sidecarPid",
  ]);
  assert.equal(first.ev.data.scopeWorkDir, "/x/\ufffdy");
  // Nothing is in the asked work folder: the list is empty, and with includeAll the session shows.
  assert.deepEqual(first.ev.data.sessions, []);
  const all = async () => {
    const from = e.events.length;
    e.send("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
    return (await e.waitFor("sessionList", () => true, { from })).data.sessions;
  };
  const [before] = await all();
  assert.deepEqual(Object.keys(before), ["id", "mode", "title", "workDir", "createdAt", "updatedAt", "messageCount"]);
  assert.deepEqual(await all(), [before]);
  await say("a second question");
  const [after] = await all();
  assert.ok(after.messageCount > before.messageCount, `${after.messageCount} after ${before.messageCount}`);
  assert.ok(after.updatedAt >= before.updatedAt);
});

test("a kept session list is made anew whenever the engine's held keys change, so none of them shows in it", async () => {
  const { Engine } = await loadSourceModule("engine.ts", "engine");
  const { Emitter } = await loadSourceModule("protocol/emitter.ts", "emitter");
  /** @type {string[]} */
  const lines = [];
  const engine = new Engine(
    new Emitter((/** @type {string} */ line) => lines.push(line), "inst", 1),
    { appHome: join(tempDir(), ".halvon"), lockModelConfig: false, envModel: "", envBaseUrl: "" },
    { sessionCompactMinBytes: 1 << 20 },
  );
  const key = "sk-held-0123456789abcdef";
  const s = engine.sessions.getOrCreate("s_a", "chat");
  s.title = `pasted ${key} here`;
  s.messages.push({ id: "m", role: "user", content: "x", timestamp: 1 });
  engine.sessions.save(s, false);
  const listedTitle = () => {
    lines.length = 0;
    engine.handle("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
    const line = lines.find((l) => l.startsWith('{"event":"sessionList"'));
    return JSON.parse(line ?? "null")?.data.sessions[0]?.title;
  };
  /** @type {[string, string, string][]} */
  const steps = [
    ["no key held", "", `pasted ${key} here`],
    ["the same list once the key is held", key, "pasted [REDACTED] here"],
    ["and once it is no longer held", "", `pasted ${key} here`],
  ];
  for (const [what, held, title] of steps) {
    engine.handle("setConfig", { key: "apiKey", value: held });
    assert.equal(listedTitle(), title, what);
    assert.equal(listedTitle(), title, `${what}, asked again`);
  }
  await engine.sessions.flush();
});
