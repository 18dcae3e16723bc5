// What the engine writes survives a full disk, odd model output, deep nesting, damaged files
// and a kill in the middle of an answer.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  createdFileChange,
  EngineProcess,
  journalFile,
  readStoredSession,
  startFakeModelServer,
  tempDir,
  until,
  writeOldSession,
} from "./helpers.mjs";

// A lone surrogate written as an escape: what strict JSON readers (the desktop program's) refuse.
const ESCAPED_LONE_SURROGATE = /(?<!\\)(?:\\\\)*\\u[dD][89a-fA-F][0-9a-fA-F]{2}/;

/** A fake model and a place for engines that share one home. */
async function shared(t) {
  const fake = await startFakeModelServer();
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  /** @type {EngineProcess[]} */
  const engines = [];
  t.after(async () => {
    for (const e of engines) await e.close();
    await fake.close();
    engines[0]?.cleanup();
  });
  const start = (/** @type {Record<string, string>} */ extra = {}) => {
    const e = new EngineProcess({ home, env: { ...env, ...extra } });
    engines.push(e);
    return e;
  };
  return { fake, home, start };
}

/** Waits until the session's journal holds `count` messages (its writes run off the event loop). */
async function stored(e, id, count) {
  /** @type {any} */
  let s = null;
  await until(() => {
    try {
      s = readStoredSession(e.appHome, id);
      return s.messages.length >= count && !!s.title;
    } catch {
      return false; // not written yet
    }
  }, `session ${id} holds ${count} messages`);
  return s;
}

test("a full disk fails the save loudly and keeps the previous session and settings files whole", async (t) => {
  const { fake, start } = await shared(t);
  const e = start();
  const dir = join(e.appHome, "engine");
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", dir], { stdio: "ignore" });
  } catch {
    t.skip("mounting a small tmpfs is not allowed here");
    return;
  }
  try {
    await fillTheDisk(e, fake, dir);
  } finally {
    await e.close();
    execFileSync("umount", ["-l", dir], { stdio: "ignore" });
  }
});

async function fillTheDisk(e, fake, dir) {
  fake.enqueue({ text: "First answer." });
  e.send("send", { message: "first", mode: "chat", sessionId: "full", attachments: [], traceId: null });
  await e.waitFor("complete");
  e.send("setConfig", { key: "theme", value: "dark" });
  await e.waitFor("status", (d) => d.message === "Config updated: theme");
  const before = await stored(e, "full", 2);
  const savedSession = readFileSync(journalFile(e.appHome, "full"), "utf8");
  const savedConfig = readFileSync(join(dir, "config.json"), "utf8");

  // Fill the disk but for a little room: less than the next save needs.
  const free = Number(execFileSync("df", ["--output=avail", "-B1", dir]).toString().split("\n")[1]);
  writeFileSync(join(dir, "filler"), Buffer.alloc(Math.max(0, free - 2048)));

  fake.enqueue({ text: "x".repeat(20_000) });
  const from = e.events.length;
  e.send("send", { message: "second", mode: "chat", sessionId: "full", attachments: [], traceId: null });
  // The failure is known once the disk has answered, which may be just after the turn ended.
  const shown = await e.waitFor("status", (d) => d.sessionId === "full" && d.saveFailed === true, { from });
  assert.match(shown.data.message, /^Session full could not be saved: /);
  await e.waitFor("complete", (d) => d.sessionId === "full", { from });
  const logged = e.named("__halvonLog").filter((r) => r.data.event === "engine.session.save_failed");
  assert.ok(logged.length >= 1 && logged.every((r) => r.data.level === "error"));
  assert.equal(e.named("status").filter((s) => s.data.saveFailed).length, 1, "shown once until a save works again");

  e.send("setConfig", { key: "theme", value: "x".repeat(8000) });
  const refused = await e.waitFor("methodError", (d) => d.method === "setConfig");
  assert.equal(refused.data.saveFailed, true);
  assert.match(refused.data.message, /^Engine settings could not be saved: /);

  // The records written before the disk filled stay as they were, and the journal ends at a
  // whole record: no half-written line of the failed save is left behind.
  const after = readFileSync(journalFile(e.appHome, "full"), "utf8");
  assert.ok(after.startsWith(savedSession), "the records already saved stay whole");
  assert.ok(after.endsWith("\n"));
  for (const line of after.split("\n").filter(Boolean)) JSON.parse(line);
  assert.deepEqual(readStoredSession(e.appHome, "full").messages.slice(0, 2), before.messages);
  assert.equal(readFileSync(join(dir, "config.json"), "utf8"), savedConfig, "the old settings file stays whole");
  // A rewrite that is still trying may hold a temporary file for a moment; none may stay.
  const temporaries = () =>
    [...readdirSync(dir), ...readdirSync(join(dir, "sessions"))].filter((n) => n.endsWith(".tmp"));
  await until(() => !temporaries().length, "no temporary file is left behind");
  const names = [...readdirSync(dir), ...readdirSync(join(dir, "sessions"))];
  assert.deepEqual(
    names.filter((n) => n.endsWith(".tmp")),
    [],
    "no temporary file is left behind",
  );
}

test("lone surrogates from the model become U+FFFD: every line is strict JSON and the session loads again", async (t) => {
  const { fake, home, start } = await shared(t);
  const e = start();
  // A pair split across two deltas stays a pair; unpaired halves are replaced.
  fake.enqueue({ thinking: ["think \udc01"], text: ["ok \ud800 lone ", "\ud83d", "\ude00 pair ", "tail \udbff"] });
  e.send("send", { message: "odd text \ud801", mode: "chat", sessionId: "sur", attachments: [], traceId: null });
  await e.waitFor("complete");
  const tokens = e
    .named("token")
    .map((x) => x.data.text)
    .join("");
  assert.equal(tokens, "ok \ufffd lone \ud83d\ude00 pair tail \ufffd");
  assert.equal(
    e
      .named("thinking")
      .map((x) => x.data.text)
      .join(""),
    "think \ufffd",
  );
  for (const line of e.lines) assert.doesNotMatch(line, ESCAPED_LONE_SURROGATE, line.slice(0, 120));
  await e.close();

  // A file written by an older engine with escaped lone surrogates still loads, well-formed.
  const saved = readStoredSession(e.appHome, "sur");
  saved.messages.push({ id: "old", role: "assistant", content: "legacy \ud800 text", timestamp: 5 });
  writeOldSession(e.appHome, "sur", JSON.stringify(saved));
  const again = start();
  again.send("loadSession", { sessionId: "sur" });
  const loaded = await again.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => m.content),
    ["odd text \ufffd", "ok \ufffd lone \ud83d\ude00 pair tail \ufffd", "legacy \ufffd text"],
  );
  for (const line of again.lines) assert.doesNotMatch(line, ESCAPED_LONE_SURROGATE);
  assert.ok(home);
});

test("every load answers: an unreadable session file answers with its error, not silence", async (t) => {
  const { start } = await shared(t);
  const e = start();
  mkdirSync(join(e.appHome, "engine", "sessions"), { recursive: true });
  /** @type {[string, string, boolean][]} */
  const files = [
    ["not_json", '{"messages": [ {"role": "user", "content": "cut off', false],
    ["not_object", "[1, 2, 3]", false],
    ["not_records", "[1, 2, 3]\nnot a record\n", true],
  ];
  for (const [id, content, journal] of files) {
    if (journal) writeFileSync(journalFile(e.appHome, id), content);
    else writeOldSession(e.appHome, id, content);
    e.send("loadSession", { sessionId: id });
    const answer = await e.waitFor("sessionLoaded", (d) => d.sessionId === id);
    assert.deepEqual(answer.data.messages, []);
    assert.match(answer.data.error, new RegExp(`Session ${id}`));
    await e.waitFor("methodError", (d) => d.method === "loadSession" && d.sessionId === id);
  }
});

test("deeply nested tool arguments are refused with a clear error to the model; saving and loading do not depend on nesting", async (t) => {
  const { fake, start } = await shared(t);
  const e = start();
  const deep = (n) => `{"file_path":"a.txt","x":${"[".repeat(n)}${"]".repeat(n)}}`;
  for (const [i, levels] of [200, 100_000].entries()) {
    const from = e.events.length;
    fake.enqueue(
      { toolCalls: [{ id: `deep_${i}`, name: "AskUserQuestion", arguments: deep(levels) }] },
      { text: "Understood." },
    );
    e.send("send", { message: `nest ${levels}`, mode: "chat", sessionId: "deep", attachments: [], traceId: null });
    const call = await e.waitFor("toolCall", (d) => d.id === `deep_${i}`, { from });
    assert.deepEqual(call.data.args, {});
    const result = await e.waitFor("toolResult", (d) => d.id === `deep_${i}`, { from });
    assert.equal(result.data.isError, true);
    assert.match(result.data.output, new RegExp(`nested too deeply \\(${levels + 1} levels; at most 64`));
    await e.waitFor("complete", () => true, { from });
    const told = fake.requests.at(-1).messages.find((m) => m.role === "tool" && m.tool_call_id === `deep_${i}`);
    assert.match(told.content, /nested too deeply/);
  }
  assert.equal(e.named("__halvonLog").filter((r) => r.data.event === "engine.session.save_failed").length, 0);
  await e.close();

  // A file nested 100,000 levels deep (written by hand) loads, and later saves still work.
  const saved = readStoredSession(e.appHome, "deep");
  assert.equal(saved.messages.length, 6);
  const text = JSON.stringify(saved).replace('"args":{}', `"args":${deep(100_000)}`);
  writeOldSession(e.appHome, "deep", text);
  const again = start();
  again.send("loadSession", { sessionId: "deep" });
  const loaded = await again.waitFor("sessionLoaded");
  assert.equal(loaded.data.messages.length, 6);
  fake.enqueue({ text: "still here" });
  again.send("send", { message: "and now?", mode: "chat", sessionId: "deep", attachments: [], traceId: null });
  await again.waitFor("complete");
  assert.equal(again.named("__halvonLog").filter((r) => r.data.event === "engine.session.save_failed").length, 0);
  await again.close();
  assert.equal(readStoredSession(e.appHome, "deep").messages.length, 8);
});

test("damaged entries in a session file are skipped and reported; the rest loads", async (t) => {
  const { start } = await shared(t);
  const e = start();
  mkdirSync(join(e.appHome, "engine", "sessions"), { recursive: true });
  const good = createdFileChange();
  writeOldSession(
    e.appHome,
    "damaged",
    JSON.stringify({
      id: "damaged",
      mode: "code",
      title: "Damaged",
      messages: [
        { id: "u1", role: "user", content: "make a.txt", timestamp: 1 },
        null,
        "garbage",
        {
          id: "a1",
          role: "assistant",
          content: "made",
          timestamp: 2,
          toolCalls: [{ id: "c1", name: "Write", args: {}, status: "complete" }],
        },
      ],
      changes: [null, good, { filePath: 7 }, { ...good, type: "explode" }],
    }),
  );
  e.send("loadSession", { sessionId: "damaged" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => m.id),
    ["u1", "a1"],
  );
  assert.deepEqual(
    loaded.data.messages[1].changes.map((c) => c.filePath),
    ["/w/a.txt"],
  );
  assert.deepEqual(loaded.data.skippedEntries, { messages: 2, changes: 3 });
  const report = await e.waitFor("__halvonLog", (d) => d.event === "engine.session.entries_skipped");
  assert.equal(report.data.sessionId, "damaged");
  assert.match(report.data.message, /2 messages, 3 file changes/);
  e.send("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
  const list = await e.waitFor("sessionList");
  assert.deepEqual(
    list.data.sessions.map((s) => [s.id, s.messageCount]),
    [["damaged", 2]],
  );
});

test("a kill during a streamed answer keeps what was streamed, marked as interrupted", async (t) => {
  const { fake, start } = await shared(t);
  const e = start({ HALVON_PARTIAL_SAVE_MS: "50" });
  fake.enqueue({ text: Array.from({ length: 400 }, (_, i) => `w${i} `), chunkDelayMs: 5 });
  e.send("send", { message: "tell a long story", mode: "chat", sessionId: "cut", attachments: [], traceId: null });
  await e.waitFor("token", (d) => d.text === "w60 ");
  // A save of the growing answer is on disk.
  await until(() => {
    try {
      return readStoredSession(e.appHome, "cut").messages[1]?.content.length >= "w0 ".length * 50;
    } catch {
      return false; // not written yet
    }
  }, "a part of the answer is saved");
  e.child.kill("SIGKILL");
  await e.exited;
  // Every token the engine wrote before the kill, read to the end of its output: on a loaded
  // machine some are still in the pipe when the kill lands, though already saved.
  if (!e.child.stdout.readableEnded) await new Promise((r) => e.child.stdout.once("end", r));
  const streamed = e
    .named("token")
    .map((x) => x.data.text)
    .join("");

  const again = start();
  again.send("loadSession", { sessionId: "cut" });
  const loaded = await again.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => m.role),
    ["user", "assistant"],
  );
  const partial = loaded.data.messages[1];
  assert.equal(partial.interrupted, true);
  assert.ok(partial.content.startsWith("w0 w1 w2 "), partial.content.slice(0, 40));
  assert.ok(
    streamed.startsWith(partial.content) && partial.content.length >= "w0 ".length * 50,
    `saved ${partial.content.length} chars`,
  );

  // A turn that ends normally leaves no mark.
  fake.enqueue({ text: "short" });
  again.send("send", { message: "again", mode: "chat", sessionId: "cut", attachments: [], traceId: null });
  await again.waitFor("complete");
  await again.close();
  assert.deepEqual(
    readStoredSession(again.appHome, "cut").messages.map((m) => m.interrupted ?? false),
    [false, true, false, false],
  );
});
