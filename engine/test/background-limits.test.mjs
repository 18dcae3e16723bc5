// Background tasks cost the engine a bounded amount of memory: each keeps the newest part of its
// output, and finished tasks are let go past a limit, except those the page may still list.
import { test } from "node:test";
import assert from "node:assert/strict";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { loadSourceModule, tempDir } from "./helpers.mjs";

const { BackgroundTasks, DROPPED_NOTE } = await loadSourceModule("background/backgroundTasks.ts", "backgroundTasks");

/** Tasks with small limits, and a wait for each task's end. */
function tasksWith(limits) {
  const ended = new Map();
  const waiters = new Map();
  const onEnd = (task) => {
    ended.set(task.id, task);
    waiters.get(task.id)?.();
  };
  const tasks = new BackgroundTasks({ started() {}, completed: onEnd, stopped: onEnd, output() {} }, limits);
  /** @param {string} id */
  const whenEnded = (id) => (ended.has(id) ? Promise.resolve() : new Promise((r) => waiters.set(id, r)));
  return { tasks, whenEnded };
}

test("a task keeps the newest part of its output and says that earlier output was dropped", async (t) => {
  const { tasks, whenEnded } = tasksWith({ keepChars: 1000 });
  t.after(() => tasks.stopAll());
  const cwd = tempDir();
  /** @type {[string, string, string][]} */
  const cases = [
    ["short output is kept whole", "printf 'a%.0s' $(seq 10)", "a".repeat(10)],
    ["long output keeps its tail", "seq 1 5000", DROPPED_NOTE],
  ];
  for (const [what, command, start] of cases) {
    const { id } = tasks.start("s", command, cwd);
    await whenEnded(id);
    const { stdout } = tasks.get(id);
    assert.ok(stdout.startsWith(start), what);
    assert.ok(stdout.length <= DROPPED_NOTE.length + 1000, what);
    if (start === DROPPED_NOTE) assert.ok(stdout.endsWith("4999\n5000\n"), what);
  }
});

test("finished tasks past the limit are let go, oldest first, but not those the page may list", async (t) => {
  const { tasks, whenEnded } = tasksWith({ keepFinished: 3, pageShows: 1 });
  t.after(() => tasks.stopAll());
  const cwd = tempDir();
  const long = tasks.start("busy", "sleep 30", cwd);
  const ids = [];
  for (let i = 0; i < 8; i++) {
    const { id } = tasks.start(i < 6 ? "many" : "other", "true", cwd);
    ids.push(id);
    await whenEnded(id);
  }
  const listed = (/** @type {string} */ session) => tasks.ofSession(session).map((/** @type {any} */ x) => x.id);
  // The three newest finished tasks stay; the running one stays whatever the limit.
  assert.deepEqual([listed("many"), listed("other")], [[ids[5]], [ids[7], ids[6]]]);
  assert.equal(tasks.get(long.id)?.status, "running");
  // Past the limit again: the oldest finished task is the newest of "many", which its list
  // shows, so the next oldest goes instead.
  const last = tasks.start("third", "true", cwd);
  await whenEnded(last.id);
  assert.deepEqual([listed("many"), listed("other"), listed("third")], [[ids[5]], [ids[7]], [last.id]]);
});

test("tasks kept only for the page's lists of many sessions keep a short tail, and only so many", async (t) => {
  const limits = { keepChars: 1000, keepFinished: 2, pageShows: 1, listedChars: 100, keepListed: 5 };
  const { tasks, whenEnded } = tasksWith(limits);
  t.after(() => tasks.stopAll());
  const cwd = tempDir();
  // Every scheduled run is a session of its own: each task here is the newest of its session.
  const sessions = Array.from({ length: 8 }, (_, i) => `run-${i}`);
  for (const session of sessions) {
    const { id } = tasks.start(session, "seq 1 5000", cwd);
    await whenEnded(id);
  }
  const kept = sessions.map((s) => tasks.ofSession(s).map((/** @type {any} */ x) => x.stdout.length));
  const full = DROPPED_NOTE.length + limits.keepChars;
  const short = DROPPED_NOTE.length + limits.listedChars;
  assert.deepEqual(kept, [[], [], [], [short], [short], [short], [full], [full]]);
  for (const session of sessions.slice(3)) assert.ok(tasks.ofSession(session)[0].stdout.endsWith("4999\n5000\n"));
  // A deleted session's tasks go with it.
  tasks.forgetSession("run-7");
  assert.deepEqual(tasks.ofSession("run-7"), []);
});

test("a finished task costs about the output it keeps, not the longer text it was cut from", async (t) => {
  setFlagsFromString("--expose-gc");
  const gc = runInNewContext("gc");
  const keepChars = 32 * 1024;
  const { tasks, whenEnded } = tasksWith({ keepChars, keepFinished: 1000 });
  t.after(() => tasks.stopAll());
  const cwd = tempDir();
  const run = async (/** @type {number} */ n) => {
    for (let i = 0; i < n; i++) await whenEnded(tasks.start("s", "seq 1 100000", cwd).id);
  };
  await run(2);
  gc();
  const before = process.memoryUsage().heapUsed;
  const count = 20;
  await run(count);
  gc();
  const perTask = (process.memoryUsage().heapUsed - before) / count;
  // The kept tail is one byte a character; the rest of a record is a few kilobytes.
  assert.ok(perTask < 2 * keepChars, `${Math.round(perTask)} bytes kept per finished task`);
});
