import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createRequire } from "node:module";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { dirname, join } from "node:path";
import { EngineProcess, loadSourceModule, tempDir } from "./helpers.mjs";

const require = createRequire(import.meta.url);
const EVERYTHING = require.resolve("@modelcontextprotocol/server-everything/dist/index.js");

/** A stdio server that leaves a mark in `marks` each time its program starts. */
function markingServer(home, marks) {
  const script = join(home, "server.sh");
  writeFileSync(script, `#!/bin/sh\necho x >> "${marks}"\nexec "${process.execPath}" "${EVERYTHING}" stdio\n`, {
    mode: 0o755,
  });
  return { transport: "stdio", command: script, args: [], env: {} };
}

const starts = (marks) => (existsSync(marks) ? readFileSync(marks, "utf8").split("\n").filter(Boolean).length : 0);

function statusOf(e, name, status, from = 0) {
  return e.waitFor("mcpStatus", (d) => d.servers.some((s) => s.name === name && s.status === status), {
    from,
    timeoutMs: 30_000,
  });
}

/** The engine has loaded its configuration once it answers a request sent after it started. */
async function listed(e) {
  const from = e.events.length;
  e.send("mcpList", {});
  return (await e.waitFor("mcpStatus", () => true, { from })).data.servers;
}

// The digest an earlier version kept in mcp.json as its "always" approval: anyone can compute it.
function plainHash(cfg) {
  const canonical = { t: cfg.transport, c: cfg.command, a: cfg.args, e: Object.entries(cfg.env).sort(), d: null };
  return createHash("sha256").update(JSON.stringify(canonical)).digest("hex").slice(0, 16);
}

test("an always-approval counts only where this installation made it: planted, copied or old-style ones wait for the user", async (t) => {
  const root = tempDir();
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const marks = join(root, "started");
  const cfg = markingServer(root, marks);
  const homeA = join(root, "a");
  const appA = join(homeA, ".halvon");
  mkdirSync(appA, { recursive: true });
  writeFileSync(join(appA, "mcp.json"), JSON.stringify({ mcpServers: { tool: cfg } }));

  // This installation approves the server for good: it runs, and runs unasked next time.
  let e = new EngineProcess({ home: homeA });
  t.after(() => e.close());
  await e.waitFor("mcpApprovalRequest", (d) => d.name === "tool");
  e.send("mcpApprove", { name: "tool", scope: "always" });
  await statusOf(e, "tool", "connected");
  await e.close();
  e = new EngineProcess({ home: homeA });
  const again = (await statusOf(e, "tool", "connected")).data.servers.find((s) => s.name === "tool");
  assert.equal(again.approved, true);
  assert.equal(e.named("mcpApprovalRequest").length, 0);
  await e.close();
  assert.equal(starts(marks), 2);
  assert.equal(JSON.parse(readFileSync(join(appA, "mcp.json"), "utf8")).approvedConfigs, undefined);
  assert.equal(statSync(join(appA, "engine", "installation.key")).mode & 0o777, 0o600);

  const hash = plainHash(cfg);
  /** @type {Array<[string, object, null | "copy" | object]>} */
  const cases = [
    ["an approval written into mcp.json as earlier versions kept it", { approvedConfigs: [hash] }, null],
    ["this installation's approvals file copied into another one", {}, "copy"],
    [
      "an approvals file written by hand with digests anyone can compute",
      {},
      { approved: [createHash("sha256").update(hash).digest("hex"), hash.padEnd(64, "0")] },
    ],
  ];
  for (const [what, extra, approvals] of cases) {
    const home = tempDir();
    t.after(() => rmSync(home, { recursive: true, force: true }));
    const app = join(home, ".halvon");
    mkdirSync(join(app, "engine"), { recursive: true });
    writeFileSync(join(app, "mcp.json"), JSON.stringify({ mcpServers: { tool: cfg }, ...extra }));
    const file = join(app, "engine", "mcp-approvals.json");
    if (approvals === "copy") copyFileSync(join(appA, "engine", "mcp-approvals.json"), file);
    else if (approvals) writeFileSync(file, JSON.stringify(approvals));
    const other = new EngineProcess({ home });
    t.after(() => other.close());
    const ask = await other.waitFor("mcpApprovalRequest", (d) => d.name === "tool");
    assert.equal(ask.data.configHash, hash, what);
    const held = (await listed(other)).find((s) => s.name === "tool");
    assert.deepEqual([held.status, held.approved], ["pending-approval", false], what);
    await other.close();
    assert.equal(starts(marks), 2, `${what}: the server did not run`);
  }
});

test("each change to mcp.json is made to the file as it is now: hand edits stay, a hand-added server waits, a broken file is left alone", async (t) => {
  const home = tempDir();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const app = join(home, ".halvon");
  mkdirSync(app, { recursive: true });
  const file = join(app, "mcp.json");
  const marks = join(home, "started");
  const byHand = { ...markingServer(home, marks), comment: "added in an editor" };
  const e = new EngineProcess({ home });
  t.after(() => e.close());
  assert.deepEqual(await listed(e), []);
  const read = () => JSON.parse(readFileSync(file, "utf8"));
  /** @param {string} event @param {string} method @param {{ name: string, config?: object }} params */
  const result = async (event, method, params) => {
    const from = e.events.length;
    e.send(method, params);
    return (await e.waitFor(event, (d) => d.name === params.name, { from, timeoutMs: 30_000 })).data;
  };
  // An address nobody answers: saved all the same, and quick to fail.
  const web = { transport: "http", url: "http://127.0.0.1:9/mcp", headers: {} };

  // Written by hand after the engine read the file.
  writeFileSync(file, JSON.stringify({ note: "mine", mcpServers: { byhand: byHand }, extra: { a: 1 } }));
  let from = e.events.length;
  await result("mcpAddResult", "mcpAdd", { name: "web", config: web });
  let saved = read();
  assert.equal(saved.note, "mine");
  assert.deepEqual(saved.extra, { a: 1 });
  assert.deepEqual(saved.mcpServers.byhand, byHand, "the hand-added server is kept as written");
  assert.equal(saved.mcpServers.web.url, web.url);
  const held = (await statusOf(e, "byhand", "pending-approval", from)).data.servers.find((s) => s.name === "byhand");
  assert.equal(held.approved, false);
  assert.equal(starts(marks), 0);

  // An approval leaves the file alone.
  writeFileSync(file, JSON.stringify({ ...read(), later: true }, null, 1));
  const beforeApproval = readFileSync(file, "utf8");
  from = e.events.length;
  e.send("mcpApprove", { name: "byhand", scope: "always" });
  await statusOf(e, "byhand", "connected", from);
  assert.equal(readFileSync(file, "utf8"), beforeApproval);

  const removed = await result("mcpRemoveResult", "mcpRemove", { name: "web" });
  assert.equal(removed.ok, true);
  saved = read();
  assert.deepEqual(Object.keys(saved.mcpServers), ["byhand"]);
  assert.deepEqual([saved.later, saved.note], [true, "mine"]);

  // A file that no longer parses: every change fails, says which file and where, and writes nothing.
  const broken = '{\n  "mcpServers": {,\n}';
  writeFileSync(file, broken);
  /** @type {Array<[string, string, { name: string, config?: object }]>} */
  const attempts = [
    ["mcpAddResult", "mcpAdd", { name: "web2", config: web }],
    ["mcpRemoveResult", "mcpRemove", { name: "byhand" }],
  ];
  for (const [event, method, params] of attempts) {
    from = e.events.length;
    const r = await result(event, method, params);
    assert.equal(r.ok, false, method);
    assert.ok(r.error.includes(file), `${method}: ${r.error}`);
    assert.match(r.error, /line 2, column 18/, method);
    const failed = await e.waitFor("methodError", () => true, { from });
    assert.match(JSON.stringify(failed.data), /line 2, column 18/);
    const shown = (await e.waitFor("mcpConfigError", () => true, { from })).data;
    assert.deepEqual([shown.path, shown.line, shown.col], [file, 2, 18], "the screen's banner names the place too");
    assert.equal(readFileSync(file, "utf8"), broken, `${method} wrote nothing`);
  }
  assert.deepEqual(
    (await listed(e)).map((s) => [s.name, s.status]),
    [["byhand", "connected"]],
    "nothing changed in the engine either",
  );
  await e.close();
});

test("the installation's secret is trusted only as a private file of this user, else made anew", async (t) => {
  const { loadInstallSecret, installSecretPath } = await loadSourceModule("util/installSecret.ts", "installSecret");
  const good = "ab".repeat(32);
  /** @type {Array<[string, (file: string, home: string) => void, boolean]>} */
  const cases = [
    ["missing", () => {}, false],
    ["kept as made", (f) => writeFileSync(f, `${good}\n`, { mode: 0o600 }), false],
    ["readable by others", (f) => (writeFileSync(f, good), chmodSync(f, 0o644)), true],
    ["malformed", (f) => writeFileSync(f, "not a key", { mode: 0o600 }), true],
    [
      "a link to a file chosen elsewhere",
      (f, home) => {
        writeFileSync(join(home, "planted"), good, { mode: 0o600 });
        symlinkSync(join(home, "planted"), f);
      },
      true,
    ],
  ];
  for (const [what, prepare, replaced] of cases) {
    const home = tempDir();
    t.after(() => rmSync(home, { recursive: true, force: true }));
    const file = installSecretPath(home);
    mkdirSync(join(home, "engine"), { recursive: true });
    prepare(file, home);
    const r = loadInstallSecret(home);
    assert.equal(r.replaced, replaced, what);
    assert.equal(r.key.toString("hex") === good, what === "kept as made", what);
    const st = statSync(file);
    assert.ok(st.isFile() && (st.mode & 0o777) === 0o600, what);
    assert.equal(readFileSync(file, "latin1").trim(), r.key.toString("hex"), what);
    assert.deepEqual(loadInstallSecret(home), { key: r.key, replaced: false }, `${what}: the same secret next time`);
    if (existsSync(join(home, "planted"))) assert.equal(readFileSync(join(home, "planted"), "utf8"), good);
  }
});

test("a change to mcp.json keeps every other value exactly as written, and a hand save made meanwhile", async (t) => {
  const { McpConfigFile } = await loadSourceModule("mcp/mcpConfigFile.ts", "mcpConfigFile");
  const app = tempDir();
  t.after(() => rmSync(app, { recursive: true, force: true }));
  const file = join(app, "mcp.json");
  const web = { transport: "http", url: "http://127.0.0.1:9/mcp", headers: {} };
  // Values a parse and a new stringify would change; the BOM an editor may keep at the start.
  const handWritten =
    '\uFEFF{\n  "big": 12345678901234567890123,\n  "huge": 1e400,\n  "lone": "\\ud800",\n  "mcpServers": {\n    "old": {"transport": "http", "url": "http://127.0.0.1:9/old", "headers": {}}\n  }\n}\n';
  writeFileSync(file, handWritten);
  const config = new McpConfigFile(app);
  config.put("web", web);
  let text = readFileSync(file, "utf8");
  for (const kept of ["\uFEFF{", '"big": 12345678901234567890123', '"huge": 1e400', '"lone": "\\ud800"'])
    assert.ok(text.includes(kept), `${kept} is kept as written:\n${text}`);
  assert.deepEqual(Object.keys(JSON.parse(text.slice(1)).mcpServers), ["old", "web"]);
  config.remove("old");
  text = readFileSync(file, "utf8");
  assert.ok(text.includes('"big": 12345678901234567890123') && text.includes('"huge": 1e400'), text);
  assert.deepEqual(Object.keys(JSON.parse(text.slice(1)).mcpServers), ["web"]);

  // A hand save lands between the engine's read and its write: the change is made again on it.
  let saves = 0;
  const racing = new McpConfigFile(app, {
    beforeReplace: () => {
      if (saves++ < 2) writeFileSync(file, JSON.stringify({ saved: saves, mcpServers: { web } }));
    },
  });
  racing.put("other", { ...web, url: "http://127.0.0.1:9/other" });
  const after = JSON.parse(readFileSync(file, "utf8"));
  assert.equal(after.saved, 2, "the last hand save is kept");
  assert.deepEqual(Object.keys(after.mcpServers), ["web", "other"]);
});

test("an mcp.json that links to the user's own file is updated where it points; a FIFO or device there is refused by name", async (t) => {
  const { McpConfigFile, McpConfigFileError } = await loadSourceModule("mcp/mcpConfigFile.ts", "mcpConfigFile");
  const home = tempDir();
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const app = join(home, ".halvon");
  mkdirSync(app);
  const own = join(home, "dotfiles", "mcp.json");
  mkdirSync(dirname(own));
  writeFileSync(own, '{ "mine": true, "mcpServers": {} }\n', { mode: 0o644 });
  chmodSync(own, 0o644);
  const file = join(app, "mcp.json");
  symlinkSync(join("..", "dotfiles", "mcp.json"), file);
  const web = { transport: "http", url: "http://127.0.0.1:9/mcp", headers: {} };
  new McpConfigFile(app).put("web", web);
  assert.ok(lstatSync(file).isSymbolicLink(), "the link stays");
  const saved = JSON.parse(readFileSync(own, "utf8"));
  assert.deepEqual([saved.mine, Object.keys(saved.mcpServers)], [true, ["web"]]);
  assert.equal(statSync(own).mode & 0o777, 0o644, "the user's file keeps its access");

  /** @type {[string, () => void][]} */
  const others = [
    ["a FIFO", () => execFileSync("mkfifo", [file])],
    ["a link to /dev/zero", () => symlinkSync("/dev/zero", file)],
    ["a link to nothing", () => symlinkSync(join(home, "missing.json"), file)],
  ];
  for (const [what, plant] of others) {
    rmSync(file);
    plant();
    const config = new McpConfigFile(app);
    const { fileError } = config.load();
    assert.equal(fileError?.path, file, what);
    assert.throws(() => config.put("web", web), McpConfigFileError, what);
    assert.ok(lstatSync(file).isFIFO() || lstatSync(file).isSymbolicLink(), `${what} is left alone`);
  }
});
