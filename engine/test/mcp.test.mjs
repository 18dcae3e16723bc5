import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { chmodSync, existsSync, mkdirSync, rmSync, writeFileSync, realpathSync, readFileSync, unlinkSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { engineWithModel, EngineProcess, tempDir, toolRunning } from "./helpers.mjs";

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

test("a stdio server added by the user is approved by that act: its tools are listed and run without a question", async (t) => {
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
  assert.equal(srv.approved, true);
  const saved = JSON.parse(readFileSync(join(e.appHome, "mcp.json"), "utf8"));
  assert.deepEqual(saved.mcpServers.every.args, [EVERYTHING, "stdio"]);
  assert.equal(saved.mcpServers.every.instructions, "Prefer the echo tool.");
  assert.equal(saved.approvedConfigs, undefined, "approvals are kept apart from the file people edit");

  // Offered to the model under a prefixed name; the calls run without asking about the server.
  fake.enqueue({ toolCalls: [{ id: "c1", name: "mcp__every__get-env", arguments: {} }] }, { text: "env read" });
  e.send("send", { message: "show env", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  const res = await e.waitFor("toolResult", (d) => d.id === "c1");
  assert.equal(res.data.isError, false);
  assert.ok(!res.data.output.includes("sk-do-not-leak"), "the program secrets are not handed to the server");
  assert.match(res.data.output, /PATH/);
  assert.ok(fake.requests[0].tools.some((x) => x.function.name === "mcp__every__echo"));
  assert.match(JSON.stringify(fake.requests[0].messages[0]), /\[every\] Prefer the echo tool\./);
  await e.waitFor("complete", (d) => d.sessionId === "s1");
  const from = e.events.length;
  fake.enqueue({ toolCalls: [{ id: "c2", name: "mcp__every__get-sum", arguments: { a: 2, b: 3 } }] }, { text: "ok" });
  e.send("send", { message: "sum", mode: "cowork", sessionId: "s1", attachments: [], traceId: null });
  const sum = await e.waitFor("toolResult", (d) => d.id === "c2");
  assert.match(sum.data.output, /5/);
  await e.waitFor("complete", () => true, { from });
  assert.equal(e.named("mcpApprovalRequest").length, 0, "nothing asked about a server the user added");

  e.send("mcpGetStderr", { name: "every" });
  const err = await e.waitFor("mcpGetStderrResult", (d) => d.name === "every");
  assert.ok(Array.isArray(err.data.lines));
  e.send("mcpRemove", { name: "every" });
  assert.equal((await e.waitFor("mcpRemoveResult")).data.ok, true);
});

test("a server found in the configuration file runs only once the user approves it: denied, once, always", async (t) => {
  const home = tempDir();
  const appHome = join(home, ".halvon");
  mkdirSync(appHome);
  // The server's program leaves a mark each time it starts.
  const marks = join(home, "started");
  const script = join(home, "server.sh");
  writeFileSync(script, `#!/bin/sh\necho x >> "${marks}"\nexec "${process.execPath}" "${EVERYTHING}" stdio\n`, {
    mode: 0o755,
  });
  writeFileSync(
    join(appHome, "mcp.json"),
    JSON.stringify({ mcpServers: { copied: { transport: "stdio", command: script, args: [], env: { API_TOKEN: "t-1" } } } }),
  );
  const starts = () => (existsSync(marks) ? readFileSync(marks, "utf8").split("\n").filter(Boolean).length : 0);
  const start = () => {
    const e = new EngineProcess({ home });
    t.after(() => e.close());
    return e;
  };
  const pending = (e, from = 0) =>
    e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "copied" && s.status === "pending-approval"), {
      from,
    });

  const e1 = start();
  const ask = await e1.waitFor("mcpApprovalRequest", (d) => d.name === "copied");
  assert.equal(ask.data.command, script);
  assert.deepEqual(ask.data.env, { API_TOKEN: "••••••" });
  const held = (await pending(e1)).data.servers[0];
  const { _appInstanceId, _sidecarPid, ...asked } = ask.data;
  assert.deepEqual(held.approvalRequest, asked, "the record keeps the question for the page to show again");
  // Asking for the list again is answered in order: nothing has started the server by then.
  e1.send("mcpList", {});
  await pending(e1, e1.events.length);
  assert.equal(starts(), 0);

  // Denied: it stays off; a reconnect asks again instead of running it.
  e1.send("mcpDeny", { name: "copied" });
  assert.equal((await e1.waitFor("mcpApprovalResult")).data.waiting, true);
  await e1.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "copied" && s.status === "disconnected"));
  let from = e1.events.length;
  e1.send("mcpReconnect", { name: "copied" });
  const refused = await e1.waitFor("mcpReconnectResult", (d) => d.name === "copied", { from });
  assert.equal(refused.data.ok, false);
  assert.match(refused.data.error, /approval/);
  await e1.waitFor("mcpApprovalRequest", (d) => d.name === "copied", { from });
  assert.equal(starts(), 0);

  // Approved once: it runs now, and is asked about again by the next engine.
  from = e1.events.length;
  e1.send("mcpApprove", { name: "copied", scope: "once" });
  await e1.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "copied" && s.status === "connected"), {
    from,
    timeoutMs: 30_000,
  });
  assert.equal(starts(), 1);
  await e1.close();
  const e2 = start();
  await e2.waitFor("mcpApprovalRequest", (d) => d.name === "copied");
  await pending(e2);
  assert.equal(starts(), 1);

  // Approved always: remembered for this configuration, so the next engine runs it unasked.
  e2.send("mcpApprove", { name: "copied", scope: "always" });
  await e2.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "copied" && s.status === "connected"), {
    timeoutMs: 30_000,
  });
  await e2.close();
  const e3 = start();
  await e3.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === "copied" && s.status === "connected"), {
    timeoutMs: 30_000,
  });
  assert.equal(e3.named("mcpApprovalRequest").length, 0);
  assert.equal(starts(), 3);
  await e3.close();
  rmSync(home, { recursive: true, force: true });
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
  // The call is open in the engine when its server dies.
  await toolRunning(e, "slow");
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
