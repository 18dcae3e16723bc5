import { test } from "node:test";
import assert from "node:assert/strict";
import { EngineProcess } from "./helpers.mjs";

test("python status and script runs report what really happened", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  e.send("pythonRuntimeStatus", {});
  const status = await e.waitFor("pythonRuntimeStatus");
  assert.equal(status.data.ready, true, status.data.error);
  assert.match(status.data.version, /^Python 3/);

  const run = (params) => {
    const from = e.events.length;
    e.send("runScript", {
      args: [],
      deps: [],
      env: {},
      file_path: "",
      lane: "python",
      script: "",
      timeout: 0,
      traceId: "",
      ...params,
    });
    return e.waitFor("runScriptResponse", () => true, { from });
  };
  const ok = await run({
    script: 'import sys, os\nprint(sys.argv[1], os.environ["GREETING"])',
    args: ["world"],
    env: { GREETING: "hello" },
    traceId: "t1",
  });
  assert.deepEqual(
    { ok: ok.data.ok, stdout: ok.data.stdout, exitCode: ok.data.exitCode, traceId: ok.data.traceId },
    { ok: true, stdout: "world hello\n", exitCode: 0, traceId: "t1" },
  );

  const failing = await run({ script: "raise SystemExit(4)" });
  assert.equal(failing.data.ok, false);
  assert.equal(failing.data.exitCode, 4);

  const slow = await run({ script: "import time\ntime.sleep(30)", timeout: 300 });
  assert.equal(slow.data.timedOut, true);
  assert.match(slow.data.error, /timed out/);

  const empty = await run({});
  assert.match(empty.data.error, /Neither a script nor a file_path/);

  e.send("runtimeDepsEnsure", { bootstrapOnly: true, deps: [], lane: "python", traceId: "x" });
  const deps = await e.waitFor("runtimeDepsResponse");
  assert.equal(deps.data.ok, true, deps.data.error);
  assert.equal(deps.data.traceId, "x");
  assert.equal(deps.data.lanes.python.ready, true);
  assert.equal(deps.data.lanes.node.ready, true);
});
