// The engine's output: event lines are the same JSON whatever way they are built, and lines
// gathered during one turn of the event loop go out in one write, in order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadSourceModule } from "./helpers.mjs";

const loadEmitter = () => loadSourceModule("protocol/emitter.ts", "emitter");

test("every event line is the event with its fields, then the instance stamps", async () => {
  const { Emitter } = await loadEmitter();
  /** @type {string[]} */
  const lines = [];
  const e = new Emitter((/** @type {string} */ l) => lines.push(l), "inst-1", 42);
  const stamp = { _appInstanceId: "inst-1", _sidecarPid: 42 };
  /** @type {[string, unknown, unknown][]} */
  const cases = [
    [
      "token",
      { sessionId: "s", turnId: "t", text: 'a "quoted"\n' },
      { sessionId: "s", turnId: "t", text: 'a "quoted"\n', ...stamp },
    ],
    ["status", {}, { ...stamp }],
    [
      "status",
      { message: "x", skipped: undefined, nested: { a: [1, null] } },
      { message: "x", nested: { a: [1, null] }, ...stamp },
    ],
    ["status", { _sidecarPid: 7, message: "own" }, { _sidecarPid: 42, message: "own", _appInstanceId: "inst-1" }],
    ["status", { toJSON: () => ({ shown: true }) }, { shown: true }],
    ["list", [1, 2], [1, 2]],
    ["nothing", undefined, null],
    ["config", { model: "m" }, { model: "m" }],
  ];
  for (const [event, data, expected] of cases) {
    lines.length = 0;
    e.emit(event, data);
    assert.equal(lines.length, 1);
    assert.ok(lines[0].endsWith("\n"));
    assert.deepEqual(JSON.parse(lines[0]), { event, data: expected }, event);
  }
  // Key order is kept: the stamps come last.
  lines.length = 0;
  e.emit("token", { text: "x" });
  assert.equal(lines[0], '{"event":"token","data":{"text":"x","_appInstanceId":"inst-1","_sidecarPid":42}}\n');
  // Data handed over as the text of its fields makes the very line its object would.
  /** @type {[string, string, unknown][]} */
  const texts = [
    [
      "sessionList",
      '"sessions":[{"id":"a"}],"scopeWorkDir":null,"includeAll":true',
      { sessions: [{ id: "a" }], scopeWorkDir: null, includeAll: true },
    ],
    ["status", "", {}],
    ["config", '"model":"m"', { model: "m" }],
  ];
  for (const [event, fields, data] of texts) {
    lines.length = 0;
    e.emitJsonFields(event, fields);
    e.emit(event, data);
    assert.equal(lines[0], lines[1], event);
  }
});

test("lines of one event-loop turn go out in one write, in order; flush writes at once", async () => {
  const { bufferedWriter } = await loadEmitter();
  /** @type {string[]} */
  const writes = [];
  /** @type {(() => void)[]} */
  const turns = [];
  const w = bufferedWriter(
    (/** @type {string} */ t, /** @type {() => void} */ done) => {
      writes.push(t);
      done();
    },
    (/** @type {() => void} */ fn) => turns.push(fn),
  );
  w("a\n");
  w("b\n");
  w("c\n");
  assert.deepEqual(writes, [], "nothing is written inside the turn");
  assert.equal(turns.length, 1, "one write is scheduled for the turn");
  turns.shift()?.();
  assert.deepEqual(writes, ["a\nb\nc\n"]);
  w("d\n");
  w.flush();
  assert.deepEqual(writes, ["a\nb\nc\n", "d\n"], "flush writes what is gathered at once");
  turns.shift()?.();
  assert.deepEqual(writes, ["a\nb\nc\n", "d\n"], "and the turn's end then has nothing left");
});

test("sent() resolves once every line written so far has left, whether gathered or still on its way", async () => {
  const { bufferedWriter, Emitter } = await loadEmitter();
  /** @type {(() => void)[]} */
  const turns = [];
  /** @type {(() => void)[]} */
  const leaving = [];
  const w = bufferedWriter(
    (/** @type {string} */ _t, /** @type {() => void} */ done) => leaving.push(done),
    (/** @type {() => void} */ fn) => turns.push(fn),
  );
  /** @type {string[]} */
  const order = [];
  const settled = () => new Promise((resolve) => setImmediate(resolve));
  await w.sent();
  order.push("nothing written: at once");

  w("a\n");
  void w.sent().then(() => order.push("a sent"));
  await settled();
  assert.deepEqual(order, ["nothing written: at once"], "a gathered line has not left");
  turns.shift()?.();
  w("b\n");
  void w.sent().then(() => order.push("b sent"));
  await settled();
  assert.deepEqual(order, ["nothing written: at once"], "the write is still on its way");
  leaving.shift()?.();
  await settled();
  assert.deepEqual(order, ["nothing written: at once", "a sent"], "a has left, b is gathered still");
  turns.shift()?.();
  w("c\n");
  leaving.shift()?.();
  await settled();
  assert.deepEqual(
    order,
    ["nothing written: at once", "a sent", "b sent"],
    "a later line holds up no one asking before it",
  );
  turns.shift()?.();
  leaving.shift()?.();

  // A writer that cannot tell (a test's plain function) counts a line as sent once written.
  const plain = new Emitter(() => {}, "inst", 1);
  plain.emit("status", {});
  await plain.sent();
});
