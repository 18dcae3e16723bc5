import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, realpathSync } from "node:fs";
import { join } from "node:path";
import {
  EngineProcess,
  engineWithModel,
  request,
  startFakeModelServer,
  streamedText,
  tempDir,
  until,
} from "./helpers.mjs";

test("abort in the middle of a stream stops it at once and settles the stop", async (t) => {
  const { fake, e } = await engineWithModel(t);
  fake.enqueue({ text: Array.from({ length: 200 }, (_, i) => `w${i} `), chunkDelayMs: 20 });
  e.send("send", { message: "long answer", mode: "chat", sessionId: "ab", attachments: [], traceId: null });
  await e.waitFor("token", (d) => d.text === "w3 ");
  const t0 = performance.now();
  e.send("abort", { sessionId: "ab" });
  const requested = await e.waitFor("abortRequested");
  const done = await e.waitFor("complete");
  const settled = await e.waitFor("abortSettled");
  // The stream had seconds left to run; the stop's own latency is measured by the benchmark.
  assert.ok(settled.at - t0 < 2500, `settled after ${settled.at - t0} ms`);
  assert.equal(done.data.reason, "aborted");
  assert.equal(settled.data.confirmed, true);
  assert.ok(requested.at <= done.at && done.at <= settled.at, "abortRequested, complete, abortSettled in order");
  // The stream's connection is dropped (the server would go on sending for seconds), and an
  // answer asked for after that comes after anything the stream could still have put out.
  await fake.whenDropped();
  // The partial answer is kept in the session.
  e.send("loadSession", { sessionId: "ab" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.deepEqual(
    e.events.slice(e.events.indexOf(settled)).filter((x) => x.event === "token"),
    [],
    "no tokens after the stop",
  );
  const assistant = loaded.data.messages.find((m) => m.role === "assistant");
  assert.equal(assistant.content, streamedText(e, "ab"));
});

test("abort stops a running shell command and its children", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const work = join(e.home, "w");
  mkdirSync(work);
  e.send("setWorkDir", { path: realpathSync(work), sessionId: "sh" });
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const started = join(work, "started");
  fake.enqueue({
    toolCalls: [{ name: "Bash", arguments: { command: ": > started; sleep 30 & sleep 30; echo never" } }],
  });
  e.send("send", { message: "wait", mode: "code", sessionId: "sh", attachments: [], traceId: null });
  await until(() => existsSync(started), "the command runs");
  const t0 = performance.now();
  e.send("abort", { sessionId: "sh" });
  const settled = await e.waitFor("abortSettled");
  assert.ok(settled.at - t0 < 5000, `settled after ${settled.at - t0} ms, not after the 30 s command`);
  assert.equal((await e.waitFor("complete")).data.reason, "aborted");
  assert.equal(fake.requests.length, 1, "the model is not asked again after the stop");
});

test("abort while waiting for permission ends the wait, and abort with nothing running settles at once", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const work = join(e.home, "w");
  mkdirSync(work);
  e.send("setWorkDir", { path: realpathSync(work), sessionId: "p" });
  fake.enqueue({ toolCalls: [{ name: "Write", arguments: { file_path: "x", content: "y" } }] });
  e.send("send", { message: "go", mode: "code", sessionId: "p", attachments: [], traceId: null });
  const ask = await e.waitFor("permissionRequest");
  e.send("abort", { sessionId: "p" });
  await e.waitFor("abortSettled", (d) => d.sessionId === "p");
  // A late answer to the closed request is ignored.
  e.send("permissionResponse", { id: ask.data.id, decision: "allow", traceId: null });
  e.send("abort", { sessionId: "idle" });
  const idle = await e.waitFor("abortSettled", (d) => d.sessionId === "idle");
  assert.equal(idle.data.confirmed, true);
  await e.waitFor("__halvonLog", (d) => d.event === "engine.answer.unmatched");
});

test("a stop by the user stays with the history across a restart; a shutdown is no stop by the user", async (t) => {
  const fake = await startFakeModelServer();
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  t.after(() => fake.close());
  const first = new EngineProcess({ home, env });
  // One answer cut off after some text, one stopped before anything streamed.
  fake.enqueue({ text: Array.from({ length: 200 }, (_, i) => `w${i} `), chunkDelayMs: 20 }, { hang: true });
  first.send("send", { message: "long answer", mode: "chat", sessionId: "cut", attachments: [], traceId: null });
  await first.waitFor("token", (d) => d.sessionId === "cut" && d.text === "w3 ");
  first.send("abort", { sessionId: "cut" });
  await first.waitFor("complete", (d) => d.sessionId === "cut");
  first.send("send", { message: "never answered", mode: "chat", sessionId: "early", attachments: [], traceId: null });
  await first.waitFor("streamAttemptStart", (d) => d.sessionId === "early");
  first.send("abort", { sessionId: "early" });
  await first.waitFor("complete", (d) => d.sessionId === "early");
  // A turn still running when the engine ends was not stopped by the user.
  fake.enqueue({ hang: true });
  first.send("send", { message: "cut by quitting", mode: "chat", sessionId: "quit", attachments: [], traceId: null });
  await first.waitFor("streamAttemptStart", (d) => d.sessionId === "quit");
  await first.close();

  const second = new EngineProcess({ home, env });
  t.after(async () => {
    await second.close();
    second.cleanup();
  });
  const marks = {};
  for (const sessionId of ["cut", "early", "quit"]) {
    const loaded = await request(
      second,
      "loadSession",
      { sessionId },
      "sessionLoaded",
      (d) => d.sessionId === sessionId,
    );
    marks[sessionId] = loaded.messages.map((m) => `${m.role}${m.stoppedByUser ? " stopped" : ""}`);
  }
  assert.deepEqual(marks, {
    cut: ["user", "assistant stopped"],
    early: ["user stopped"],
    quit: ["user"],
  });
});
