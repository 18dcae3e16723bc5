// Background tasks cost the engine a bounded amount of memory: each keeps the newest part of its
// output, and finished tasks are let go past a limit, except those the page may still list.
import { test } from "node:test";
import assert from "node:assert/strict";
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
