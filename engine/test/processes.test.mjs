// Programs the engine starts (MCP servers, scripts, background tasks) end when the engine says so,
// however they behave: a server that ignores SIGTERM and its input's end, a grandchild that left
// the process group, a server that floods standard error without newlines, an engine that is
// killed. Nor does anything they leave behind outlive its stop: not a grandchild that forked
// twice, called setsid and restarted itself with an empty environment, nor a process that keeps
// forking and exiting (tests/fakes/escaper.sh), whether a script times out, an MCP server is
// removed, a background task is stopped or ends on its own, or the engine ends however it ends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { EngineProcess, REAPER, loadSourceModule, request, until } from "./helpers.mjs";
import { ESCAPER, escapeDir, escaped, noneSurvive, survivors, waitingNodeScript } from "./escaper.mjs";

const HOSTILE = fileURLToPath(new URL("./hostileMcpServer.mjs", import.meta.url));

function engine(t) {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  return e;
}

// A killed process whose parent is gone may linger as a zombie until some init reaps it.
function alive(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function pidsIn(file) {
  await until(() => existsSync(file) && readFileSync(file, "utf8").includes(" "), `pids in ${file}`);
  return readFileSync(file, "utf8").trim().split(" ").map(Number);
}

const stubborn = (pidFile) => ({
  transport: "stdio",
  command: process.execPath,
  args: [HOSTILE, "--serve", "--stubborn", "--child", "--pids", pidFile],
});

/** Adds the stubborn server (with its grandchild) and answers the file its pids are written to. */
async function addStubborn(e) {
  const pidFile = join(e.home, "pids");
  const config = stubborn(pidFile);
  const added = await request(e, "mcpAdd", { name: "stubborn", config }, "mcpAddResult", () => true, {
    timeoutMs: 30_000,
  });
  assert.equal(added.ok, true, added.error);
  return pidFile;
}

test("a server that ignores SIGTERM and the end of its input is gone after its removal, grandchild and all", async (t) => {
  const e = engine(t);
  const pidFile = await addStubborn(e);
  await pidsIn(pidFile);
  assert.ok(survivors(pidFile).length >= 2, "the server and its grandchild run");
  const removed = await request(e, "mcpRemove", { name: "stubborn" }, "mcpRemoveResult", () => true, {
    timeoutMs: 30_000,
  });
  assert.equal(removed.ok, true);
  await until(() => survivors(pidFile).length === 0, "the server and its grandchild end");
});

test("nothing the engine started outlives a kill of the engine: servers, scripts and what they left the group with", async (t) => {
  const e = engine(t);
  const pidFile = await addStubborn(e);
  const scriptPids = join(e.home, "script-pids");
  // A script that puts a child into a session of its own and then waits for a long time. Both
  // name the pid file on their command lines, which is how they are found from here.
  e.send("runScript", {
    ...waitingNodeScript(
      `const c = require("node:child_process").spawn(process.execPath, ["-e", "setInterval(() => {}, 1 << 30)", process.argv[2]], { detached: true, stdio: "ignore" });
require("node:fs").writeFileSync(${JSON.stringify(scriptPids)}, process.pid + " " + c.pid);`,
      600_000,
    ),
    args: [scriptPids],
  });
  await pidsIn(pidFile);
  await pidsIn(scriptPids);
  const running = () => [...survivors(pidFile), ...survivors(scriptPids)];
  assert.ok(survivors(pidFile).length >= 2 && survivors(scriptPids).length >= 2, "servers and scripts run");
  e.child.kill("SIGKILL");
  await e.exited;
  await until(
    () => running().length === 0,
    () => `every process of the engine ends (still: ${running().join(", ")})`,
  );
});

test("a script's child that called setsid() ends with the script's time-out", async (t) => {
  const e = engine(t);
  // The child names this folder on its command line, which is how it is found from here (the pid
  // it prints is the one the script sees, in the helper's PID namespace where there is one).
  const tag = join(e.home, "setsid-child");
  const r = await request(
    e,
    "runScript",
    {
      ...waitingNodeScript(
        'const c = require("node:child_process").spawn(process.execPath, ["-e", "setInterval(() => {}, 1 << 30)", process.argv[2]], { detached: true, stdio: "ignore" });\nconsole.log(c.pid);',
        1000,
      ),
      args: [tag],
    },
    "runScriptResponse",
  );
  assert.equal(r.timedOut, true);
  const child = Number(r.stdout.trim());
  assert.ok(child > 0, r.stdout);
  await until(() => survivors(tag).length === 0, "the detached child ends");
});

test("a server flooding standard error without newlines keeps a bounded tail and the engine answers", async (t) => {
  const e = engine(t);
  const added = await request(
    e,
    "mcpAdd",
    {
      name: "noisy",
      config: { transport: "stdio", command: process.execPath, args: [HOSTILE, "--serve", "--spam", "48"] },
    },
    "mcpAddResult",
    () => true,
    { timeoutMs: 60_000 },
  );
  assert.equal(added.ok, true, added.error);
  const config = await request(e, "getConfig", {}, "config", () => true, { timeoutMs: 30_000 });
  assert.ok(config);
  const err = await request(e, "mcpGetStderr", { name: "noisy" }, "mcpGetStderrResult", (d) => d.name === "noisy");
  const size = err.lines.reduce((n, l) => n + l.length, 0);
  assert.ok(size > 0 && size <= 64 * 1024, `kept ${size} characters`);
});

test("the standard error tail cuts long lines and keeps its newest lines within its byte limit", async () => {
  const { StderrTail } = await loadSourceModule("mcp/stderrTail.ts", "stderrTail");
  const cases = [
    { name: "no newline at all", chunks: Array(200).fill("z".repeat(10_000)), lines: ["z".repeat(100) + " …"] },
    {
      name: "a cut line ends at its newline",
      chunks: ["a".repeat(150), "b\nnext\r\n", "par"],
      lines: ["a".repeat(100) + " …", "next", "par"],
    },
    {
      name: "oldest lines go first",
      chunks: Array.from({ length: 50 }, (_, i) => `${String(i).padStart(2, "0")}${"-".repeat(48)}\n`),
      lines: null,
    },
  ];
  for (const c of cases) {
    const tail = new StderrTail(1000, 100, 500);
    for (const chunk of c.chunks) tail.push(chunk);
    const lines = tail.all();
    if (c.lines) assert.deepEqual(lines, c.lines, c.name);
    else {
      assert.equal(lines.length, 20, c.name);
      assert.ok(lines[0].startsWith("30") && lines.at(-1).startsWith("49"), c.name);
    }
  }
});

/** A node script that starts the escaper and then waits without end. */
function escapingScript(dir, timeout) {
  return waitingNodeScript(
    `require("node:child_process").spawn("/bin/sh", [${JSON.stringify(ESCAPER)}, "both", ${JSON.stringify(dir)}], { stdio: "ignore" });`,
    timeout,
  );
}

test("a script's time-out ends whatever escaped from it", async (t) => {
  const e = engine(t);
  const dir = escapeDir();
  const r = await request(e, "runScript", escapingScript(dir, 1500), "runScriptResponse", () => true, {
    timeoutMs: 30_000,
  });
  assert.equal(r.timedOut, true);
  await escaped(dir);
  await noneSurvive(dir);
});

test("the engine's end, by its input closing or by SIGKILL, ends whatever escaped from its programs", async (t) => {
  const cases = [
    { how: "its input closes", end: (e) => e.child.stdin.end() },
    { how: "it is killed", end: (e) => e.child.kill("SIGKILL") },
  ];
  for (const { how, end } of cases) {
    const e = engine(t);
    const dir = escapeDir();
    e.send("runScript", escapingScript(dir, 600_000));
    await escaped(dir);
    end(e);
    await e.exited;
    await noneSurvive(dir).catch((err) => assert.fail(`${how}: ${err.message}`));
  }
});

test("an MCP server's removal ends whatever escaped from it", async (t) => {
  const e = engine(t);
  const dir = escapeDir();
  const config = {
    transport: "stdio",
    command: "/bin/sh",
    args: [
      "-c",
      `/bin/sh '${ESCAPER}' away '${dir}'; /bin/sh '${ESCAPER}' hop '${dir}'; exec '${process.execPath}' '${HOSTILE}' --serve`,
    ],
  };
  const added = await request(e, "mcpAdd", { name: "escaping", config }, "mcpAddResult", () => true, {
    timeoutMs: 30_000,
  });
  assert.equal(added.ok, true, added.error);
  await escaped(dir);
  const removed = await request(e, "mcpRemove", { name: "escaping" }, "mcpRemoveResult", () => true, {
    timeoutMs: 30_000,
  });
  assert.equal(removed.ok, true);
  await noneSurvive(dir);
});

test("a background task's stop, and its own end, end whatever escaped from it", async (t) => {
  process.env.HALVON_REAPER_BINARY = REAPER;
  t.after(() => delete process.env.HALVON_REAPER_BINARY);
  const { BackgroundTasks } = await loadSourceModule("background/backgroundTasks.ts", "backgroundTasks");
  const ended = new Map();
  const onEnd = (task) => ended.set(task.id, task);
  const tasks = new BackgroundTasks(
    { started() {}, completed: onEnd, stopped: onEnd, output() {} },
    { stopGraceMs: 100 },
  );
  t.after(() => tasks.stopAll());
  const cases = [
    { how: "stopped", script: `/bin/sh '${ESCAPER}' both "$0"`, stop: (task) => tasks.stop(task), status: "stopped" },
    {
      how: "ending on its own",
      script: `/bin/sh '${ESCAPER}' away "$0"; /bin/sh '${ESCAPER}' hop "$0"; sleep 0.5`,
      stop: () => {},
      status: "completed",
    },
  ];
  for (const { how, script, stop, status } of cases) {
    const dir = escapeDir();
    // The folder goes in as the shell's $0, so that the command itself names it too.
    const task = tasks.start("s", `exec /bin/sh -c '${script.replaceAll("'", "'\\''")}' '${dir}'`, dir);
    await escaped(dir);
    stop(tasks.find(task.id, null));
    await noneSurvive(dir).catch((err) => assert.fail(`${how}: ${err.message}`));
    await until(() => ended.has(task.id), `${how}: the task ends`);
    assert.equal(ended.get(task.id).status, status, how);
  }
});

// The engine's own processes: the watchdog that outlives a killed engine is started with the first
// program, and until then the engine starts nothing (a fork at start-up would hold up its first answers).
test("the engine starts its watchdog with its first program, and nothing before", async (t) => {
  const e = engine(t);
  const children = () =>
    readFileSync(`/proc/${e.child.pid}/task/${e.child.pid}/children`, "utf8").trim().split(" ").filter(Boolean).map(Number);
  const commandOf = (pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  await request(e, "ping", { requestId: "p" }, "pong");
  assert.deepEqual(children(), []);
  const r = await request(
    e,
    "runScript",
    { lane: "node", script: "console.log('ran')", args: [], deps: [], env: {}, file_path: "", timeout: 30_000, traceId: "" },
    "runScriptResponse",
  );
  assert.equal(r.stdout.trim(), "ran");
  const watchdogs = children().filter((pid) => alive(pid) && commandOf(pid).includes("halvon-watchdog"));
  assert.equal(watchdogs.length, 1);
});
