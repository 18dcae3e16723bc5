// File tools stay inside the work directory even while links are swapped under them, Chat
// has no work directory of its own, slow tool work never holds the engine, and keys never
// reach a log.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  realpathSync,
  renameSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { once } from "node:events";
import { join } from "node:path";
import { engineWithModel, loadSourceModule, tempDir, toolRunning } from "./helpers.mjs";

async function setup(t, env = {}) {
  const { fake, e } = await engineWithModel(t, env);
  const work = join(e.home, "project");
  mkdirSync(work);
  return { fake, e, work: realpathSync(work) };
}

/**
 * Flips `work/box` between a real folder inside the work directory and a link to a folder
 * outside it, as fast as it can, until killed.
 */
function startSwapper(t, work, outside) {
  const script = `
    const fs = require('node:fs');
    const [box, kept, link] = process.argv.slice(1);
    fs.symlinkSync(${JSON.stringify(outside)}, link);
    for (;;) {
      try { fs.renameSync(box, kept); fs.renameSync(link, box); fs.renameSync(box, link); fs.renameSync(kept, box); } catch {}
    }`;
  const child = spawn(
    process.execPath,
    ["-e", script, join(work, "box"), join(work, "box-kept"), join(work, "box-link")],
    { stdio: "ignore" },
  );
  t.after(() => child.kill("SIGKILL"));
  return child;
}

test("file tools never read or write outside through a link swapped in after the check", async (t) => {
  const { fake, e, work } = await setup(t);
  const outside = join(e.home, "outside");
  mkdirSync(outside);
  writeFileSync(join(outside, "f.txt"), "SECRET-OUTSIDE");
  writeFileSync(join(outside, "outside-only.txt"), "");
  mkdirSync(join(work, "box"));
  writeFileSync(join(work, "box", "f.txt"), "inside");
  e.send("setConfig", { key: "permissionMode", value: "bypass" });
  e.send("setWorkDir", { path: work, sessionId: "race" });
  await e.waitFor("workDirChanged");
  const swapper = startSwapper(t, work, outside);

  const calls = [];
  for (let i = 0; i < 60; i++) {
    calls.push({ id: `r${i}`, name: "Read", arguments: { file_path: "box/f.txt" } });
    calls.push({ id: `g${i}`, name: "LS", arguments: { path: "box" } });
    calls.push({ id: `w${i}`, name: "Write", arguments: { file_path: `box/new${i}.txt`, content: "written" } });
  }
  fake.enqueue({ toolCalls: calls }, { text: "done" });
  e.send("send", { message: "race", mode: "code", sessionId: "race", attachments: [], traceId: null });
  await e.waitFor("complete", () => true, { timeoutMs: 60_000 });
  assert.deepEqual(
    e.named("error").map((x) => x.data),
    [],
    "the turn ends without an error",
  );
  const results = e.named("toolResult");
  assert.equal(results.length, calls.length);
  for (const r of results)
    assert.doesNotMatch(r.data.output, /SECRET-OUTSIDE|outside-only/, `${r.data.id}: ${r.data.output}`);
  const leaked = Array.from({ length: 60 }, (_, i) => `new${i}.txt`).filter((n) => existsSync(join(outside, n)));
  assert.deepEqual(leaked, [], "nothing was written outside");
  // Once the swapping stops and the folder is back, reads inside work again. (While it runs, a
  // loaded machine may let every read land on the link or on the gap between two renames.)
  swapper.kill("SIGKILL");
  await once(swapper, "exit");
  const box = join(work, "box");
  const kept = join(work, "box-kept");
  if (existsSync(kept)) {
    rmSync(box, { recursive: true, force: true }); // the link, or a folder a write made in a gap
    renameSync(kept, box);
  }
  fake.enqueue({ toolCalls: [{ id: "after", name: "Read", arguments: { file_path: "box/f.txt" } }] }, { text: "done" });
  e.send("send", { message: "again", mode: "code", sessionId: "race", attachments: [], traceId: null });
  await e.waitFor("toolResult", (d) => d.id === "after", { timeoutMs: 60_000 });
  const after = e.named("toolResult").find((r) => r.data.id === "after");
  assert.match(after.data.output, /inside/, "reads inside still work");
});

test("a Chat session gets no work directory and no file tools unless one is set for that session", async (t) => {
  const { fake, e, work } = await setup(t);
  e.send("setWorkDir", { path: work });
  await e.waitFor("workDirChanged");
  const toolsOf = (req) => (req.tools ?? []).map((x) => x.function.name);
  for (const [mode, sessionId] of [
    ["chat", "chat_a"],
    ["code", "code_a"],
  ]) {
    fake.enqueue({ text: "ok" });
    e.send("send", { message: "hi", mode, sessionId, attachments: [], traceId: null });
    await e.waitFor("complete", (d) => d.sessionId === sessionId);
  }
  assert.deepEqual(toolsOf(fake.requests[0]), ["AskUserQuestion"]);
  assert.ok(toolsOf(fake.requests[1]).includes("Read"));
  assert.doesNotMatch(fake.requests[0].messages[0].content, new RegExp(work));
  e.send("newChat", { mode: "chat", sessionId: "chat_b" });
  e.send("loadSession", { sessionId: "chat_b" });
  assert.equal((await e.waitFor("sessionLoaded", (d) => d.sessionId === "chat_b")).data.workDir, null);

  // Picked for the session itself: then Chat has it.
  e.send("setWorkDir", { path: work, sessionId: "chat_a" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "chat_a");
  fake.enqueue({ text: "ok" });
  e.send("send", { message: "again", mode: "chat", sessionId: "chat_a", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "chat_a", { from: e.events.length });
  assert.ok(toolsOf(fake.requests.at(-1)).includes("Read"));
});

test("a catastrophic pattern, a FIFO or a slow search never freezes the engine, and abort still works", async (t) => {
  // Short enough that the backtracking search is stopped soon, long enough that the harmless glob
  // (in a worker of its own) finishes well inside it on a loaded two-core machine. The bounds below
  // are fractions of it: an answer or an abort within a quarter of it cannot be the limit's doing.
  const limitMs = 6000;
  const { fake, e, work } = await setup(t, { HALVON_TOOL_TIME_LIMIT_MS: String(limitMs) });
  writeFileSync(join(work, "evil.txt"), `${"a".repeat(64)}!\n`);
  execFileSync("mkfifo", [join(work, "pipe")]);
  e.send("setWorkDir", { path: work, sessionId: "slow" });
  await e.waitFor("workDirChanged");

  let from = e.events.length;
  fake.enqueue(
    {
      toolCalls: [
        { id: "fifo", name: "Read", arguments: { file_path: "pipe" } },
        { id: "evil", name: "Grep", arguments: { pattern: "^(a+)+$" } },
        { id: "glob", name: "Glob", arguments: { pattern: `${"*a".repeat(30)}b` } },
      ],
    },
    { text: "done" },
  );
  const started = performance.now();
  e.send("send", { message: "search", mode: "code", sessionId: "slow", attachments: [], traceId: null });
  const fifo = await e.waitFor("toolResult", (d) => d.id === "fifo", { from });
  assert.equal(fifo.data.isError, true);
  assert.match(fifo.data.output, /Not a regular file/);
  // While the pattern backtracks, the engine still answers.
  await e.waitFor("toolCall", (d) => d.id === "evil", { from });
  const asked = performance.now();
  e.send("getConfig", {});
  const config = await e.waitFor("config", () => true, { from });
  assert.ok(config.at - asked < limitMs / 4, `getConfig answered after ${Math.round(config.at - asked)} ms`);
  const evil = await e.waitFor("toolResult", (d) => d.id === "evil", { from });
  assert.equal(evil.data.isError, true);
  assert.match(evil.data.output, /took longer than 6 s and was stopped/);
  const glob = await e.waitFor("toolResult", (d) => d.id === "glob", { from });
  assert.equal(glob.data.isError, false, glob.data.output);
  await e.waitFor("complete", () => true, { from });
  assert.ok(performance.now() - started < 4 * limitMs);

  // Abort during a long search ends the turn at once.
  from = e.events.length;
  fake.enqueue({ toolCalls: [{ id: "evil2", name: "Grep", arguments: { pattern: "^(a+)+$" } }] });
  e.send("send", { message: "search again", mode: "code", sessionId: "slow", attachments: [], traceId: null });
  await toolRunning(e, "evil2", from);
  const abortAt = performance.now();
  e.send("abort", { sessionId: "slow" });
  const done = await e.waitFor("complete", () => true, { from });
  assert.equal(done.data.reason, "aborted");
  assert.ok(done.at - abortAt < limitMs / 4, `abort took ${Math.round(done.at - abortAt)} ms`);
});

test("keys the engine holds and credential shapes never reach a log line, standard error or getConfig", async (t) => {
  const envKey = "env-key-ABCDEF123456";
  const { fake, e } = await setup(t, { HALVON_API_KEY: envKey });
  e.send("getConfig", {});
  const config = await e.waitFor("config");
  assert.equal(config.data.hasApiKey, true);
  assert.equal(config.data.apiKeySource, "environment");
  fake.enqueue({ text: "hello" });
  e.send("send", { message: "hi", mode: "chat", sessionId: "k", attachments: [], traceId: null });
  await e.waitFor("complete");
  assert.equal(fake.requests[0].headers.authorization, `Bearer ${envKey}`);

  const pushed = "sk-pushed-SECRET-7890";
  e.send("setConfig", { key: "apiKey", value: pushed });
  const echoed = [
    `Incorrect API key provided: ${envKey}.`,
    'request had password=hunter2 pwd: swordfish passphrase="open sesame" privateKey=PRIVKEY99',
    "Authorization: Bearer tok-abcdefgh123 and https://user:pa55word@example.invalid/v1",
    `{"credentials":"cred-value-1","auth":"auth-value-2"} ${pushed}`,
  ].join(" | ");
  fake.enqueue({ error: { status: 401, message: echoed } });
  e.send("send", { message: "again", mode: "chat", sessionId: "k", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.reason === "retry_exhausted");
  await e.close();
  const secrets = [
    envKey,
    pushed,
    "hunter2",
    "swordfish",
    "open sesame",
    "PRIVKEY99",
    "tok-abcdefgh123",
    "pa55word",
    "cred-value-1",
    "auth-value-2",
  ];
  const logLines = e.lines.filter((l) => l.includes('"__halvonLog"'));
  assert.ok(logLines.some((l) => l.includes("engine.turn.failed")));
  for (const s of secrets) {
    for (const l of logLines) assert.ok(!l.includes(s), `${s} in ${l}`);
    assert.ok(!e.stderr.includes(s), `${s} on standard error`);
  }
  // The held keys are gone from every line, the chat's error text included.
  for (const l of e.lines) assert.ok(!l.includes(envKey) && !l.includes(pushed), l);
  await e.close();
  assert.ok(!readFileSync(join(e.appHome, "engine", "sessions", "k.jsonl"), "utf8").includes(envKey));
});

test("a name that begins with two dots is inside its folder for every check of a path", async () => {
  const { resolveInWorkDir } = await loadSourceModule("util/workPaths.ts", "workPaths");
  const { readConfined, writeConfined } = await loadSourceModule("util/confinedFs.ts", "confinedFs");
  const { appHomeGuard } = await loadSourceModule("tools/appHomeGuard.ts", "appHomeGuard");
  const work = realpathSync(tempDir());
  const app = join(work, ".halvon");
  mkdirSync(app);
  for (const name of ["..notes.txt", "...", "..d/f"]) {
    const file = resolveInWorkDir(work, name);
    assert.equal(file, join(work, name), name);
    writeConfined(work, file, Buffer.from(name));
    assert.equal(readConfined(work, file, 100).data.toString(), name, name);
    // In the program's own home, such a file is asked about like any other.
    assert.deepEqual(appHomeGuard(app, work, join(app, name)), { ask: join(app, name) }, name);
  }
  assert.throws(() => resolveInWorkDir(work, "../x"), /outside the work directory/);
  assert.equal(appHomeGuard(app, work, join(work, "x")), null);
});

test("a write sees where the folder it opened really is before anything is written, and a refusal leaves nothing", async () => {
  const { writeConfined } = await loadSourceModule("util/confinedFs.ts", "confinedFs");
  const work = realpathSync(tempDir());
  mkdirSync(join(work, "a", "b"), { recursive: true });
  const seen = [];
  const refuse = (real) => {
    seen.push(real);
    throw new Error(`refused ${real}`);
  };
  assert.throws(
    () => writeConfined(work, join(work, "a", "b", "f.json"), Buffer.from("x"), "b/f.json", refuse),
    /refused/,
  );
  assert.deepEqual(seen, [join(work, "a", "b", "f.json")]);
  assert.deepEqual(readdirSync(join(work, "a", "b")), [], "no file and no temporary file");
  writeConfined(work, join(work, "a", "b", "f.json"), Buffer.from("y"), "b/f.json", (real) => seen.push(real));
  assert.equal(readFileSync(join(work, "a", "b", "f.json"), "utf8"), "y");
});
