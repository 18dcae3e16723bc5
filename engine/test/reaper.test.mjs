// No way out of the containment helper for a program the engine starts: no kill by owner mark
// reaches the helper while it ends the tree, and where the system gives the helper a PID namespace,
// nothing in the tree can kill the helper either. Each stop path of the product (a background
// task's stop, a script's time-out, the engine killed, the engine told to quit) is tried against a
// crowd of processes that emptied their environment, and against a program that SIGKILLs its own
// parent, in both of the helper's ways of holding a tree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { EngineProcess, REAPER, loadSourceModule, until } from "./helpers.mjs";
import { ESCAPER, escapeDir, noneSurvive, waitingNodeScript } from "./escaper.mjs";

const MODE_VAR = "HALVON_REAPER_MODE";
// Processes hidden away with an emptied environment in each crowd: enough that ending the tree
// takes the helper a while, few enough for a test machine.
const CROWD = 8;
// Long enough for the crowd to hide away before the script's time-out.
const SCRIPT_TIMEOUT_MS = 10_000;

/** Whether the system lets a process make PID and mount namespaces, as the helper asks it. */
function pidNamespacesAllowed() {
  const ask = (args) => spawnSync("unshare", [...args, "true"], { stdio: "ignore" }).status === 0;
  return ask(["--pid", "--mount", "--fork"]) || ask(["--user", "--map-current-user", "--pid", "--mount", "--fork"]);
}

const MODES = [
  { name: "namespace where allowed", value: undefined, namespace: pidNamespacesAllowed() },
  { name: "subreaper", value: "subreaper", namespace: false },
];

/** Runs `body` with the helper passed in and told to take `mode`, then puts the environment back. */
async function withMode(mode, body) {
  const before = { mode: process.env[MODE_VAR], helper: process.env.HALVON_REAPER_BINARY };
  if (mode.value === undefined) delete process.env[MODE_VAR];
  else process.env[MODE_VAR] = mode.value;
  process.env.HALVON_REAPER_BINARY = REAPER;
  try {
    await body();
  } finally {
    /** @type {[string, string | undefined][]} */
    const restore = [
      [MODE_VAR, before.mode],
      ["HALVON_REAPER_BINARY", before.helper],
    ];
    for (const [name, value] of restore) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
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
  const owned = await loadSourceModule("util/ownedProcesses.ts", "ownedProcesses");
  for (const mode of MODES) {
    await withMode(mode, async () => {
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

function engine(t, mode) {
  const e = new EngineProcess({ env: mode.value === undefined ? {} : { [MODE_VAR]: mode.value } });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  return e;
}

const STOPS = [
  {
    how: "a background task's stop",
    async run(t, dir, killsHelper) {
      const { BackgroundTasks } = await loadSourceModule("background/backgroundTasks.ts", "backgroundTasks");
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
        await withMode(mode, () => stop.run(t, dir, killsHelper, mode));
        await noneSurvive(dir).catch((err) => assert.fail(`${what}: ${err.message}`));
      }
    }
  });
}
