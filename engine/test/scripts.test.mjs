import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { EngineProcess, request } from "./helpers.mjs";
import { noneSurvive } from "./escaper.mjs";

function engine(t, env = {}) {
  const e = new EngineProcess({ env: { HALVON_CLOUD_AUTH_TOKEN: "tok-secret", PIP_NO_INDEX: "1", ...env } });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  return e;
}

// The wait ends with the answer; its limit only bounds a script run that never answers. A first run
// in a fresh home sets up its lane and starts the interpreter, which on a loaded two-core machine
// can take longer than the usual 10 s.
const runScript = (e, params, options = { timeoutMs: 60_000 }) =>
  request(
    e,
    "runScript",
    { args: [], deps: [], env: {}, file_path: "", script: "", timeout: 0, traceId: "", ...params },
    "runScriptResponse",
    () => true,
    options,
  );

// The child is a shell that names `tag` on its command line, which is how it is found from here:
// the pid the script prints is the one it sees (the user's own, unless the user chose a PID
// namespace for commands).
const SPAWNERS = {
  python: (tag) =>
    `import subprocess, time\np = subprocess.Popen(["sh", "-c", "sleep 30; :", ${JSON.stringify(tag)}])\nprint(p.pid, flush=True)\ntime.sleep(30)`,
  node: (tag) =>
    `const c = require("node:child_process").spawn("sh", ["-c", "sleep 30; :", ${JSON.stringify(tag)}], { stdio: "ignore" });\nconsole.log(c.pid);\nsetTimeout(() => {}, 30000);`,
};
const ENV_PROBES = {
  python:
    'import os\nprint(os.getcwd()); print(os.environ.get("HALVON_CLOUD_AUTH_TOKEN", "-")); print(os.environ.get("GREETING"))',
  node: 'console.log(process.cwd()); console.log(process.env.HALVON_CLOUD_AUTH_TOKEN ?? "-"); console.log(process.env.GREETING)',
};

for (const lane of ["python", "node"]) {
  test(`${lane} scripts run in the lane's folder without the program's secrets, and a time-out ends them with their children`, async (t) => {
    const e = engine(t);
    const probe = await runScript(e, {
      lane,
      script: ENV_PROBES[lane],
      env: { GREETING: "hi", HALVON_API_KEY: "x" },
      traceId: "p",
    });
    assert.equal(probe.ok, true, probe.error + probe.stderr);
    const [cwd, secret, greeting] = probe.stdout.trim().split("\n");
    assert.deepEqual(
      { cwd, secret, greeting, traceId: probe.traceId },
      { cwd: join(e.appHome, "runtime", lane, "work"), secret: "-", greeting: "hi", traceId: "p" },
    );
    // The inline script's file is gone again.
    assert.deepEqual(readdirSync(cwd), []);

    // Long enough for the interpreter to start and print its child's id on a loaded two-core machine.
    const tag = join(e.home, `${lane}-child`);
    const slow = await runScript(e, { lane, script: SPAWNERS[lane](tag), timeout: 4000 });
    assert.equal(slow.timedOut, true);
    assert.match(slow.error, /timed out/);
    const child = Number(slow.stdout.trim());
    assert.ok(child > 0, slow.stdout);
    await noneSurvive(tag);
  });
}

function makeWheel(dir) {
  const file = join(dir, "halvontestpkg-0.1-py3-none-any.whl");
  execFileSync("python3", [
    "-c",
    `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("halvontestpkg/__init__.py", "VALUE = 42\\n")
    z.writestr("halvontestpkg-0.1.dist-info/METADATA", "Metadata-Version: 2.1\\nName: halvontestpkg\\nVersion: 0.1\\n")
    z.writestr("halvontestpkg-0.1.dist-info/WHEEL", "Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n")
    z.writestr("halvontestpkg-0.1.dist-info/RECORD", "")
`,
    file,
  ]);
  return file;
}

// Making a venv and running pip in it takes seconds on a quiet machine and over a minute on a
// loaded one; the engine bounds each step itself (two minutes for the venv, more for pip), and
// the waits here only bound an engine that never answers.
const INSTALL_WAIT = { timeoutMs: 300_000 };

test("dependencies are installed into a lane environment from a local wheel, used by scripts and collected by age", async (t) => {
  const e = engine(t);
  const wheel = makeWheel(e.home);

  const refused = await request(
    e,
    "runtimeDepsEnsure",
    { bootstrapOnly: false, deps: ["--index-url=http://evil"], lane: "python", traceId: "r" },
    "runtimeDepsResponse",
  );
  assert.equal(refused.ok, false);
  assert.match(refused.error, /Not a dependency/);
  const offline = await request(
    e,
    "runtimeDepsEnsure",
    {
      bootstrapOnly: false,
      deps: [{ name: "surely-not-a-package-halvon", version: "1.0" }],
      lane: "python",
      traceId: "o",
    },
    "runtimeDepsResponse",
    () => true,
    INSTALL_WAIT,
  );
  assert.equal(offline.ok, false);
  assert.match(offline.error, /pip could not/);

  const ensured = await request(
    e,
    "runtimeDepsEnsure",
    { bootstrapOnly: false, deps: [wheel], lane: "python", traceId: "t9" },
    "runtimeDepsResponse",
    () => true,
    INSTALL_WAIT,
  );
  assert.equal(ensured.ok, true, ensured.error);
  assert.equal(ensured.traceId, "t9");
  assert.deepEqual(ensured.lanes.python.deps, [{ name: "halvontestpkg", version: "0.1" }]);
  assert.ok(ensured.lanes.python.cacheSizeBytes > 0);

  const run = await runScript(
    e,
    { lane: "python", deps: [wheel], script: "import halvontestpkg\nprint(halvontestpkg.VALUE)" },
    { timeoutMs: 60_000 },
  );
  assert.deepEqual({ ok: run.ok, out: run.stdout }, { ok: true, out: "42\n" });

  // Recently used: kept by age. Made old: collected.
  const keep = await request(
    e,
    "runtimeDepsGC",
    { lane: "python", maxAgeHours: 1, maxEntries: 0 },
    "runtimeDepsResponse",
  );
  assert.equal(keep.removed, 0);
  const envs = join(e.appHome, "runtime", "python", "envs");
  const [hash] = readdirSync(envs);
  const metaFile = join(envs, hash, ".halvon-env.json");
  const meta = JSON.parse(readFileSync(metaFile, "utf8"));
  writeFileSync(metaFile, JSON.stringify({ ...meta, lastUsedAt: Date.now() - 3 * 3600_000 }));
  const gone = await request(
    e,
    "runtimeDepsGC",
    { lane: "python", maxAgeHours: 2, maxEntries: 0 },
    "runtimeDepsResponse",
  );
  assert.deepEqual(
    { ok: gone.ok, removed: gone.removed, deps: gone.lanes.python.deps },
    { ok: true, removed: 1, deps: [] },
  );
  assert.deepEqual(readdirSync(envs), []);
});

test("without a python3 on the machine, scripts run in the shipped Pyodide runtime", async (t) => {
  const pyodide = join(process.cwd(), "node_modules", "pyodide");
  const e = engine(t, { PATH: e_emptyPath(), HALVON_PYODIDE_PATH: pyodide });
  // The first answer waits for the engine's start, which on a loaded machine can take longer than
  // the usual 10 s; the limit only bounds an engine that never answers.
  const status = await request(e, "pythonRuntimeStatus", {}, "pythonRuntimeStatus", () => true, {
    timeoutMs: 60_000,
  });
  assert.deepEqual(
    { ready: status.ready, bundled: status.bundled, pyodidePath: status.pyodidePath },
    { ready: true, bundled: true, pyodidePath: pyodide },
  );
  const r = await runScript(
    e,
    { lane: "python", script: "import sys\nprint(sum(range(5)), sys.argv[1])", args: ["x"] },
    { timeoutMs: 60_000 },
  );
  assert.deepEqual(
    { ok: r.ok, out: r.stdout, runtime: r.runtime },
    { ok: true, out: "10 x\n", runtime: "pyodide" },
    r.stderr,
  );
  const bad = await runScript(e, { lane: "python", script: "raise SystemExit(3)" }, { timeoutMs: 60_000 });
  assert.equal(bad.exitCode, 3);
});

function e_emptyPath() {
  return mkdtempSync(join(tmpdir(), "halvon-nopath-"));
}
