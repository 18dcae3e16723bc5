// No way out of the containment helper for a program the engine starts: no kill by owner mark
// reaches the helper while it ends the tree, and where the system gives the helper a PID namespace,
// nothing in the tree can kill the helper either. Each stop path of the product (a background
// task's stop, a script's time-out, the engine killed, the engine told to quit) is tried against a
// crowd of processes that emptied their environment, and against a program that SIGKILLs its own
// parent, in both of the helper's ways of holding a tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { EngineProcess, REAPER, request, tempDir, until } from "./helpers.mjs";
import { ESCAPER, escapeDir, noneSurvive, waitingNodeScript } from "./escaper.mjs";

// Processes hidden away with an emptied environment in each crowd: enough that ending the tree
// takes the helper a while, few enough for a test machine.
const CROWD = 8;
// Long enough for the crowd to hide away before the script's time-out.
const SCRIPT_TIMEOUT_MS = 10_000;
const here = dirname(fileURLToPath(import.meta.url));

/** Whether the system lets a process make PID and mount namespaces, as the helper asks it. */
function pidNamespacesAllowed() {
  const ask = (args) => spawnSync("unshare", [...args, "true"], { stdio: "ignore" }).status === 0;
  return ask(["--pid", "--mount", "--fork"]) || ask(["--user", "--map-current-user", "--pid", "--mount", "--fork"]);
}

// The helper's two ways of holding a tree: a child subreaper by default, a PID namespace (where the
// system allows one) only when the user chose it.
const MODES = [
  { name: "subreaper (the default)", chosen: false, namespace: false },
  { name: "PID namespace chosen", chosen: true, namespace: pidNamespacesAllowed() },
];

/**
 * The background tasks and the owned-process module they use, from one bundle, so that the choice
 * of a PID namespace made here is the one the tasks see.
 */
async function containmentModules() {
  const { build } = await import("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "halvon-containment-bundle-"));
  const src = join(here, "..", "src");
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export { BackgroundTasks } from ${JSON.stringify(join(src, "background", "backgroundTasks.ts"))};\n` +
      `export { GroupStdioTransport } from ${JSON.stringify(join(src, "mcp", "stdioTransport.ts"))};\n` +
      `export * from ${JSON.stringify(join(src, "util", "ownedProcesses.ts"))};\n`,
  );
  const out = join(dir, "containment.js");
  await build({ entryPoints: [entry], outfile: out, bundle: true, platform: "node", format: "cjs", logLevel: "error" });
  return createRequire(import.meta.url)(out);
}
const modules = containmentModules();

/** Runs `body` with the helper passed in and the mode chosen, then puts both back. */
async function withMode(mode, body) {
  const owned = await modules;
  const before = process.env.HALVON_REAPER_BINARY;
  process.env.HALVON_REAPER_BINARY = REAPER;
  owned.setPidNamespaceChoice(() => mode.chosen);
  try {
    await body(owned);
  } finally {
    owned.setPidNamespaceChoice(() => false);
    if (before === undefined) delete process.env.HALVON_REAPER_BINARY;
    else process.env.HALVON_REAPER_BINARY = before;
  }
}

function hiddenCount(dir) {
  try {
    return readFileSync(`${dir}/hidden`, "utf8").trim().split("\n").filter(Boolean).length;
  } catch {
    return 0;
  }
}

test("the helper carries no owner mark: only the program and what it starts do", async () => {
  for (const mode of MODES) {
    await withMode(mode, async (owned) => {
      const mark = owned.newRunMark();
      const run = owned.spawnOwned(
        "/bin/sh",
        ["-c", "sleep 30 & wait"],
        { env: { ...process.env }, stdio: "ignore" },
        mark,
      );
      assert.equal(run.contained, true, mode.name);
      await until(() => owned.markedPids(mark).length >= 2, `${mode.name}: the program and its child carry the mark`);
      const helperEnv = readFileSync(`/proc/${run.child.pid}/environ`, "latin1");
      assert.ok(!helperEnv.includes(`${owned.OWNER_VAR}=`), `${mode.name}: the helper carries no mark`);
      assert.ok(!owned.markedPids(mark).includes(run.child.pid), mode.name);
      const ended = new Promise((resolve) => run.child.once("exit", resolve));
      run.kill();
      await ended;
      await until(() => owned.markedPids(mark).length === 0, `${mode.name}: the run ends`);
    });
  }
});

test("the user's choice alone picks the helper's mode; a program's environment does not", async () => {
  for (const mode of MODES) {
    await withMode(mode, async (owned) => {
      // As an MCP server's or a script's own `env` could carry it.
      const env = { ...process.env, HALVON_REAPER_MODE: mode.chosen ? "subreaper" : "namespace" };
      const run = owned.spawnOwned(
        "/bin/sh",
        ["-c", "echo $$ $PPID"],
        { env, stdio: ["ignore", "pipe", "ignore"] },
        owned.newRunMark(),
      );
      let out = "";
      run.child.stdout.on("data", (c) => (out += c));
      await new Promise((resolve) => run.child.once("close", resolve));
      // As a subreaper's child the program's pid is the one the user sees, its parent the helper;
      // in the namespace it is the second process, below the helper's init.
      const expected = mode.namespace ? "2 1" : `${out.split(" ")[0]} ${run.child.pid}`;
      assert.equal(out.trim(), expected, mode.name);
    });
  }
});

test("the switch set through setConfig picks the mode of each program started after it; no other value moves it", async (t) => {
  const home = tempDir();
  const record = join(home, "helper-args");
  const helper = join(home, "recording-helper");
  // Stands in for the helper: notes the arguments it was given, then runs the program itself.
  writeFileSync(
    helper,
    `#!/bin/sh\nprintf '%s\\n' "$*" >>'${record}'\nwhile [ "$1" != "--" ]; do shift; done\nshift\nexec "$@"\n`,
    { mode: 0o755 },
  );
  const e = new EngineProcess({ home, env: { HALVON_REAPER_BINARY: helper } });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  const script = { lane: "node", script: "0;", args: [], deps: [], env: {}, file_path: "", timeout: 0, traceId: "" };
  /** The helper's arguments for a program started now. */
  const nextStart = async () => {
    const ran = await request(e, "runScript", script, "runScriptResponse", () => true, { timeoutMs: 60_000 });
    assert.equal(ran.ok, true, ran.error);
    return readFileSync(record, "utf8").trim().split("\n").at(-1) ?? "";
  };
  const held = async () => (await request(e, "getConfig", {}, "config")).commandsInPidNamespace;

  assert.equal(await held(), false, "off until the user turns it on");
  assert.doesNotMatch(await nextStart(), /--pid-namespace/);
  for (const [value, accepted, inForce] of [
    [true, true, true],
    ["sometimes", false, true],
    [7, false, true],
    [{ on: false }, false, true],
    [false, true, false],
    ["true", true, true],
  ]) {
    const answer = accepted ? "status" : "methodError";
    await request(e, "setConfig", { key: "commandsInPidNamespace", value }, answer);
    const what = `after setting ${JSON.stringify(value)}`;
    assert.equal(await held(), inForce, what);
    const args = await nextStart();
    if (inForce) assert.match(args, /^--parent=\d+ --pid-namespace /, what);
    else assert.doesNotMatch(args, /--pid-namespace/, what);
  }
});

/**
 * The attack as shell lines: a crowd hides away, then the program's parent gets SIGKILL. A
 * program whose helper could not be killed goes on and says so in DIR/killed.
 */
function attackLines(dir, killsHelper) {
  return `/bin/sh '${ESCAPER}' crowd '${dir}' ${CROWD}${killsHelper ? `; kill -KILL $PPID; : >'${dir}/killed'` : ""}`;
}

/** A node script that runs the attack, kills its own parent if asked, and waits without end. */
function attackScript(dir, killsHelper, timeout) {
  const killed = JSON.stringify(`${dir}/killed`);
  return waitingNodeScript(
    `require("node:child_process").execFileSync("/bin/sh", ["-c", ${JSON.stringify(attackLines(dir, false))}], { stdio: "ignore" });
${killsHelper ? `try { process.kill(process.ppid, "SIGKILL"); } catch {}\nrequire("node:fs").writeFileSync(${killed}, "");` : ""}`,
    timeout,
  );
}

/** Waits until the crowd has hidden away and, when the program kills its helper, it has tried. */
function attacked(dir, killsHelper) {
  return until(
    () => hiddenCount(dir) === CROWD && (!killsHelper || existsSync(`${dir}/killed`)),
    killsHelper ? "the crowd hides away and the program goes on after killing its helper" : "the crowd hides away",
    60_000,
  );
}

/** An engine whose user chose the mode, in its settings. */
function engine(t, mode) {
  const home = tempDir();
  mkdirSync(join(home, ".halvon", "engine"), { recursive: true });
  writeFileSync(
    join(home, ".halvon", "engine", "config.json"),
    JSON.stringify({ commandsInPidNamespace: mode.chosen }),
  );
  const e = new EngineProcess({ home });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  return e;
}

const STOPS = [
  {
    how: "a background task's stop",
    async run(t, dir, killsHelper, _mode, { BackgroundTasks }) {
      const tasks = new BackgroundTasks(
        { started() {}, completed() {}, stopped() {}, output() {} },
        { stopGraceMs: 100 },
      );
      t.after(() => tasks.stopAll());
      const lines = `${attackLines(dir, killsHelper)}; sleep 600`;
      const task = tasks.start("s", `exec /bin/sh -c '${lines.replaceAll("'", "'\\''")}' '${dir}'`, dir);
      await attacked(dir, killsHelper);
      tasks.stop(tasks.find(task.id, null));
    },
  },
  {
    how: "a script's time-out",
    async run(t, dir, killsHelper, mode) {
      const e = engine(t, mode);
      const from = e.events.length;
      e.send("runScript", attackScript(dir, killsHelper, SCRIPT_TIMEOUT_MS));
      await attacked(dir, killsHelper);
      const { data } = await e.waitFor("runScriptResponse", () => true, { from, timeoutMs: 60_000 });
      assert.equal(data.timedOut, true, "the script runs until its time-out");
    },
  },
  ...[
    { how: "the engine killed", end: (e) => e.child.kill("SIGKILL") },
    { how: "the engine told to quit", end: (e) => e.child.stdin.end() },
  ].map(({ how, end }) => ({
    how,
    async run(t, dir, killsHelper, mode) {
      const e = engine(t, mode);
      e.send("runScript", attackScript(dir, killsHelper, 600_000));
      await attacked(dir, killsHelper);
      end(e);
      await e.exited;
    },
  })),
];

for (const stop of STOPS) {
  test(`${stop.how} leaves nothing of a tree that emptied its environment or killed its helper`, async (t) => {
    for (const mode of MODES) {
      // Only a PID namespace keeps a program of the same user from killing its helper.
      for (const killsHelper of mode.namespace ? [false, true] : [false]) {
        const what = `${mode.name}${killsHelper ? ", the program kills its helper" : ""}`;
        const dir = escapeDir();
        await withMode(mode, (owned) => stop.run(t, dir, killsHelper, mode, owned));
        await noneSurvive(dir).catch((err) => assert.fail(`${what}: ${err.message}`));
      }
    }
  });
}

// A bounded fork bomb: 2^depth processes forked twice away with an emptied environment, each beside
// a `sleep` of its own, all of them children of the helper once their parents ended.
const BOMB_DEPTH = 10;

function leafCount(dir) {
  try {
    return readFileSync(`${dir}/leaves`, "utf8").split("\n").filter(Boolean).length;
  } catch {
    return 0;
  }
}

const BOMB_STOPS = [
  {
    how: "a background task's stop",
    async start({ BackgroundTasks }, command, dir) {
      const tasks = new BackgroundTasks(
        { started() {}, completed() {}, stopped() {}, output() {} },
        { stopGraceMs: 100 },
      );
      const task = tasks.start("s", command, dir);
      return () => tasks.stop(tasks.find(task.id, null));
    },
  },
  {
    how: "an MCP server's removal",
    async start({ GroupStdioTransport }, command, dir) {
      const transport = new GroupStdioTransport(
        { command: "/bin/sh", args: ["-c", command], env: {}, cwd: dir },
        () => {},
        100,
      );
      await transport.start();
      return () => transport.close();
    },
  },
];

for (const stop of BOMB_STOPS) {
  test(`${stop.how} leaves nothing of a fork bomb of two thousand processes, by default`, async () => {
    const dir = escapeDir();
    await withMode(MODES[0], async (modules) => {
      const end = await stop.start(modules, `/bin/sh '${ESCAPER}' bomb '${dir}' ${BOMB_DEPTH}; sleep 600`, dir);
      await until(() => leafCount(dir) === 2 ** BOMB_DEPTH, "the bomb has spread", 120_000);
      await end();
    });
    await noneSurvive(dir, 60_000);
  });
}

test("a background task's stop ends the tree of a program that stopped its helper", async () => {
  const dir = escapeDir();
  await withMode(MODES[0], async ({ BackgroundTasks }) => {
    const tasks = new BackgroundTasks(
      { started() {}, completed() {}, stopped() {}, output() {} },
      { stopGraceMs: 100 },
    );
    const lines = `${attackLines(dir, false)}; kill -STOP $PPID; : >'${dir}/stopped'; sleep 600`;
    const task = tasks.start("s", `exec /bin/sh -c '${lines.replaceAll("'", "'\\''")}' '${dir}'`, dir);
    await until(
      () => hiddenCount(dir) === CROWD && existsSync(`${dir}/stopped`),
      "the crowd hides and the helper is stopped",
      60_000,
    );
    tasks.stop(tasks.find(task.id, null));
  });
  await noneSurvive(dir);
});
