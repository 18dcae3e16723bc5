import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { chmodSync, mkdirSync, writeFileSync, realpathSync, readFileSync, unlinkSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { engineWithModel, EngineProcess, tempDir } from "./helpers.mjs";

const require = createRequire(import.meta.url);
const EVERYTHING = require.resolve("@modelcontextprotocol/server-everything/dist/index.js");
const FILESYSTEM = require.resolve("@modelcontextprotocol/server-filesystem/dist/index.js");

const everything = (args = ["stdio"]) => ({
  transport: "stdio",
  command: process.execPath,
  args: [EVERYTHING, ...args],
});

async function added(e, name, config) {
  const from = e.events.length;
  e.send("mcpAdd", { name, config });
  return (await e.waitFor("mcpAddResult", (d) => d.name === name, { from, timeoutMs: 30_000 })).data;
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (s.address());
      s.close(() => resolve(port));
    });
  });
}

test("a stdio server is added, its tools are listed, and a tool call waits for approval: once, then denied", async (t) => {
  const { fake, e } = await engineWithModel(t, { HALVON_API_KEY: "sk-do-not-leak" });
  const work = join(e.home, "w");
  mkdirSync(work);
  e.send("setWorkDir", { path: work, sessionId: "s1" });
  const r = await added(e, "every", { ...everything(), instructions: "Prefer the echo tool.", toolTimeoutMs: 120000 });
  assert.equal(r.ok, true, r.error);
  e.send("mcpList", {});
  const status = await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.status === "connected"));
  const srv = status.data.servers.find((s) => s.name === "every");
  assert.ok(srv.tools.some((x) => x.name === "echo"));
  assert.equal(srv.tools.find((x) => x.name === "echo").inputSchema.type, "object");
  assert.equal(srv.toolCount, srv.tools.length);
  assert.equal(srv.toolTimeoutMs, 120000);
  const saved = JSON.parse(readFileSync(join(e.appHome, "mcp.json"), "utf8"));
  assert.deepEqual(saved.mcpServers.every.args, [EVERYTHING, "stdio"]);
  assert.equal(saved.mcpServers.every.instructions, "Prefer the echo tool.");

  // Offered to the model under a prefixed name; the call asks for approval first.
  fake.enqueue({ toolCalls: [{ id: "c1", name: "mcp__every__get-env", arguments: {} }] }, { text: "env read" });
  e.send("send", { message: "show env", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  const ask = await e.waitFor("mcpApprovalRequest");
  assert.equal(ask.data.name, "every");
  // While the question waits, the server is reported as waiting for approval.
  await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "every" && s.status === "pending-approval"));
  assert.equal(ask.data.transport, "stdio");
  assert.equal(ask.data.command, process.execPath);
  assert.match(ask.data.configHash, /^[0-9a-f]{16}$/);
  assert.ok(fake.requests[0].tools.some((x) => x.function.name === "mcp__every__echo"));
  assert.match(JSON.stringify(fake.requests[0].messages[0]), /\[every\] Prefer the echo tool\./);
  assert.equal(e.named("toolResult").length, 0, "nothing runs before the answer");
  e.send("mcpApprove", { name: "every", scope: "once" });
  await e.waitFor("mcpApprovalResult", (d) => d.name === "every" && d.approved === true);
  const res = await e.waitFor("toolResult", (d) => d.id === "c1");
  assert.equal(res.data.isError, false);
  assert.ok(!res.data.output.includes("sk-do-not-leak"), "the program secrets are not handed to the server");
  assert.match(res.data.output, /PATH/);
  await e.waitFor("complete", (d) => d.sessionId === "s1");

  // "once" covered only that call; a denial reaches the model as a refusal.
  const from = e.events.length;
  fake.enqueue({ toolCalls: [{ id: "c2", name: "mcp__every__echo", arguments: { message: "hi" } }] }, { text: "ok" });
  e.send("send", { message: "echo", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  await e.waitFor("mcpApprovalRequest", () => true, { from });
  e.send("mcpDeny", { name: "every" });
  const denied = await e.waitFor("toolResult", (d) => d.id === "c2");
  assert.equal(denied.data.isError, true);
  assert.match(denied.data.output, /denied/);
  await e.waitFor("complete", () => true, { from });

  // "always" is remembered for this configuration.
  const from2 = e.events.length;
  fake.enqueue(
    { toolCalls: [{ id: "c3", name: "mcp__every__echo", arguments: { message: "hello there" } }] },
    { text: "ok" },
  );
  e.send("send", { message: "echo again", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  await e.waitFor("mcpApprovalRequest", () => true, { from: from2 });
  e.send("mcpApprove", { name: "every", scope: "always" });
  const echoed = await e.waitFor("toolResult", (d) => d.id === "c3");
  assert.match(echoed.data.output, /hello there/);
  await e.waitFor("complete", () => true, { from: from2 });
  const from3 = e.events.length;
  fake.enqueue({ toolCalls: [{ id: "c4", name: "mcp__every__get-sum", arguments: { a: 2, b: 3 } }] }, { text: "ok" });
  e.send("send", { message: "sum", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  const sum = await e.waitFor("toolResult", (d) => d.id === "c4");
  assert.match(sum.data.output, /5/);
  assert.equal(e.events.slice(from3).filter((x) => x.event === "mcpApprovalRequest").length, 0);

  e.send("mcpGetStderr", { name: "every" });
  const err = await e.waitFor("mcpGetStderrResult", (d) => d.name === "every");
  assert.ok(Array.isArray(err.data.lines));
  e.send("mcpRemove", { name: "every" });
  assert.equal((await e.waitFor("mcpRemoveResult")).data.ok, true);
});

test("a server killed in the middle of a call is reported, the engine goes on, and it reconnects", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const r = await added(e, "ev", everything());
  assert.equal(r.ok, true, r.error);
  const status = await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "ev" && s.pid));
  const pid = status.data.servers.find((s) => s.name === "ev").pid;
  fake.enqueue(
    {
      toolCalls: [
        { id: "slow", name: "mcp__ev__trigger-long-running-operation", arguments: { duration: 30, steps: 30 } },
      ],
    },
    { text: "done" },
  );
  e.send("send", { message: "long", mode: "chat", sessionId: "k1", attachments: [], traceId: null });
  await e.waitFor("toolCall", (d) => d.id === "slow");
  await new Promise((r) => setTimeout(r, 300));
  process.kill(pid, "SIGKILL");
  const res = await e.waitFor("toolResult", (d) => d.id === "slow", { timeoutMs: 15_000 });
  assert.equal(res.data.isError, true);
  await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "ev" && s.status === "needs-reconnect"));
  await e.waitFor("complete", (d) => d.sessionId === "k1");
  const before = e.events.length;
  e.send("mcpReconnect", { name: "ev" });
  await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "ev" && s.status === "reconnecting"), {
    from: before,
  });
  const again = await e.waitFor("mcpReconnectResult", (d) => d.name === "ev", { timeoutMs: 30_000 });
  assert.equal(again.data.ok, true, again.data.error);
});

test("a server whose program can no longer be started is reported with the reason's code", async (t) => {
  const { e } = await engineWithModel(t);
  const script = join(e.home, "server.sh");
  writeFileSync(script, `#!/bin/sh\nexec "${process.execPath}" "${EVERYTHING}" stdio\n`, { mode: 0o755 });
  assert.equal((await added(e, "script", { transport: "stdio", command: script, args: [] })).ok, true);
  for (const { change, code } of [
    { change: () => chmodSync(script, 0o644), code: "EACCES" },
    { change: () => unlinkSync(script), code: "ENOENT" },
  ]) {
    change();
    const from = e.events.length;
    e.send("mcpReconnect", { name: "script" });
    const r = await e.waitFor("mcpReconnectResult", (d) => d.name === "script", { from, timeoutMs: 30_000 });
    assert.equal(r.data.ok, false, code);
    const status = await e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.status === "failed"), { from });
    assert.equal(status.data.servers.find((s) => s.name === "script").errorCode, code);
  }
});

test("the filesystem server over stdio and the everything server over streamable HTTP", async (t) => {
  const { e } = await engineWithModel(t);
  const root = realpathSync(e.home);
  writeFileSync(join(root, "hello.txt"), "filesystem says hi\n");
  const fsr = await added(e, "files", { transport: "stdio", command: process.execPath, args: [FILESYSTEM, root] });
  assert.equal(fsr.ok, true, fsr.error);

  const port = await freePort();
  const http = spawn(process.execPath, [EVERYTHING, "streamableHttp"], {
    env: { ...process.env, PORT: String(port) },
    stdio: ["ignore", "ignore", "pipe"],
  });
  t.after(() => http.kill("SIGKILL"));
  await /** @type {Promise<void>} */ (
    new Promise((resolve) => http.stderr.on("data", (c) => String(c).includes("listening") && resolve()))
  );
  const hr = await added(e, "remote", { transport: "http", url: `http://127.0.0.1:${port}/mcp` });
  assert.equal(hr.ok, true, hr.error);
  e.send("mcpList", {});
  const st = await e.waitFor(
    "mcpStatus",
    (d) => d.servers.length === 2 && d.servers.every((s) => s.status === "connected"),
  );
  const names = st.data.servers.map((s) => [s.name, s.transport]);
  assert.deepEqual(names, [
    ["files", "stdio"],
    ["remote", "http"],
  ]);
  assert.ok(st.data.servers[0].tools.some((x) => x.name === "read_text_file"));
  assert.ok(st.data.servers[1].tools.some((x) => x.name === "echo"));
  // A restarted engine reconnects to what was saved.
  await e.close();
  const e2 = new EngineProcess({ home: e.home });
  t.after(() => e2.close());
  await e2.waitFor("mcpStatus", (d) => d.servers.length === 2 && d.servers.every((s) => s.status === "connected"), {
    timeoutMs: 30_000,
  });
});

test("configurations are checked before anything runs", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  /** @type {Array<[string, unknown, RegExp]>} */
  const cases = [
    ["bad name!", { transport: "stdio", command: "node" }, /Invalid server name/],
    ["a", { transport: "stdio", command: "no-such-program-here" }, /Command not found/],
    ["b", { transport: "stdio", command: "node", args: "one two" }, /list of texts/],
    ["c", { transport: "stdio", command: "node", args: ["ok", 3] }, /list of texts/],
    ["d", { transport: "http", url: "file:///etc/passwd" }, /http and https/],
    ["e", { transport: "smoke" }, /Unknown transport/],
    ["f", null, /must be an object/],
    ["g", { transport: "stdio", command: "node", toolTimeoutMs: 0 }, /toolTimeoutMs/],
    ["h", { transport: "http", url: "https://x.test/mcp", toolTimeoutMs: "60000" }, /toolTimeoutMs/],
    ["i", { transport: "stdio", command: "node", toolTimeoutMs: 1.5 }, /toolTimeoutMs/],
    ["j", { transport: "http", url: "https://x.test/mcp", instructions: 7 }, /instructions/],
  ];
  for (const [name, config, re] of cases) {
    const r = await added(e, name, config);
    assert.equal(r.ok, false, name);
    assert.match(r.error, re, name);
  }
  e.send("mcpTestConfig", {
    config: { transport: "stdio", command: "node", env: { API_TOKEN: "x1", LEVEL: "3" }, toolTimeoutMs: 5000 },
  });
  const tc = await e.waitFor("mcpTestConfigResult");
  assert.equal(tc.data.ok, true);
  assert.deepEqual(tc.data.config.env, { API_TOKEN: "••••••", LEVEL: "3" });
  assert.equal(tc.data.config.toolTimeoutMs, 5000);
  e.send("mcpWhichCommand", { requestId: "w1", command: "node" });
  const w = await e.waitFor("mcpWhichCommandResult");
  assert.equal(w.data.found, true);
  assert.match(w.data.path, /node$/);
  e.send("mcpDryRun", { requestId: "d1", config: everything() });
  const dry = await e.waitFor("mcpDryRunResult", (d) => d.requestId === "d1", { timeoutMs: 30_000 });
  assert.equal(dry.data.ok, true, dry.data.error);
  assert.ok(dry.data.tools.length > 3);
  e.send("mcpList", {});
  assert.deepEqual((await e.waitFor("mcpStatus")).data.servers, [], "a dry run adds nothing");
  e.send("mcpOAuthStart", { name: "nothing" });
  await e.waitFor("mcpOAuthFailed", (d) => d.name === "nothing");
});

test("an unreadable configuration file is reported with its position", async () => {
  const home = tempDir();
  mkdirSync(join(home, ".halvon"));
  writeFileSync(join(home, ".halvon", "mcp.json"), '{\n  "mcpServers": {,\n}');
  const e = new EngineProcess({ home });
  const err = await e.waitFor("mcpConfigError");
  assert.equal(err.data.scope, "user");
  assert.deepEqual([err.data.line, err.data.col], [2, 18]);
  await e.close();
  e.cleanup();
});

test("a token in a server's environment never reaches the page or a log, even when the server prints it", async (t) => {
  const { e } = await engineWithModel(t);
  const token = "mcp-token-do-not-leak-42";
  const r = await added(e, "leaky", {
    transport: "stdio",
    command: process.execPath,
    args: ["-e", "console.error('token is ' + process.env.SERVICE_TOKEN); process.exit(1)"],
    env: { SERVICE_TOKEN: token },
  });
  assert.equal(r.ok, false);
  assert.match(r.error, /token is \[REDACTED\]/);
  e.send("mcpGetStderr", { name: "leaky" });
  const err = await e.waitFor("mcpGetStderrResult");
  assert.match(err.data.lines.join("\n"), /token is \[REDACTED\]/);
  for (const l of e.lines) assert.ok(!l.includes(token), l);
});
