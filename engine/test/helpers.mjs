// Starts the bundled engine as a real child process and speaks the line protocol with it.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// HALVON_TEST_ENGINE runs the suites against another build (to see a test fail without its fix).
export const ENGINE = process.env.HALVON_TEST_ENGINE || join(here, "..", "dist", "halvon-engine.js");
import { startFakeModelServer as startFakeModelServerImpl } from "../../tests/fakes/fake-model-server.mjs";
export { startFakeModelServerImpl as startFakeModelServer };

/**
 * The containment helper of the native build (HALVON_BUILD_DIR, else build/), which the program
 * passes to the engine; engines started here get it too when it has been built.
 */
export const REAPER = join(process.env.HALVON_BUILD_DIR || join(here, "..", "..", "build"), "halvon-reaper");
const reaperEnv = existsSync(REAPER) ? { HALVON_REAPER_BINARY: REAPER } : {};

export function tempDir(prefix = "halvon-engine-test-") {
  return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * One engine source module (a path under engine/src) bundled on its own and loaded into this
 * process, for tests that drive a module directly rather than through the engine.
 * @param {string} sourcePath
 * @param {string} name
 * @returns {Promise<any>}
 */
export async function loadSourceModule(sourcePath, name) {
  const { build } = await import("esbuild");
  const out = join(tempDir(`halvon-${name}-bundle-`), `${name}.js`);
  await build({
    entryPoints: [join(here, "..", "src", ...sourcePath.split("/"))],
    outfile: out,
    bundle: true,
    platform: "node",
    format: "cjs",
    logLevel: "error",
  });
  return createRequire(import.meta.url)(out);
}

export class EngineProcess {
  /** @param {{ home?: string, env?: Record<string, string> }} [options] */
  constructor({ home, env = {} } = {}) {
    this.home = home ?? tempDir();
    this.appHome = join(this.home, ".halvon");
    mkdirSync(this.appHome, { recursive: true });
    this.events = [];
    /** Every standard output line as it was written. */
    this.lines = [];
    this.stderr = "";
    this.waiters = [];
    this.child = spawn(process.execPath, [ENGINE], {
      env: {
        PATH: process.env.PATH,
        HOME: this.home,
        HALVON_APP_HOME: this.appHome,
        HALVON_LOG_DIR: join(this.appHome, "logs"),
        HALVON_MODEL_MAX_RETRIES: "0",
        ...reaperEnv,
        ...env,
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    let buf = "";
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => {
      buf += chunk;
      let nl;
      while ((nl = buf.indexOf("\n")) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        this.lines.push(line);
        const ev = JSON.parse(line); // anything but JSON on stdout fails the test
        ev.at = performance.now();
        this.events.push(ev);
        this.waiters = this.waiters.filter((w) => !w.check());
      }
    });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (c) => (this.stderr += c));
  }

  send(method, params = {}) {
    this.child.stdin.write(`${JSON.stringify({ method, params })}\n`);
  }

  sendRaw(line) {
    this.child.stdin.write(line);
  }

  cuaResult(requestId, result) {
    this.child.stdin.write(`${JSON.stringify({ event: "cuaActionResult", data: { requestId, result } })}\n`);
  }

  named(name) {
    return this.events.filter((e) => e.event === name);
  }

  /**
   * Waits for the first event (after `from`) matching name and predicate.
   * @param {string} name
   * @param {(data: any) => boolean} [pred]
   * @param {{ timeoutMs?: number, from?: number }} [options]
   */
  // A wait ends with its event; the limit only bounds an engine that never sends it. It is
  // generous because the first answer also waits for the engine's start, which on a machine
  // loaded far beyond its cores takes more than ten seconds.
  waitFor(name, pred = () => true, { timeoutMs = 30_000, from = 0 } = {}) {
    const find = () => this.events.slice(from).find((e) => e.event === name && pred(e.data));
    const hit = find();
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(
          new Error(
            `timed out waiting for ${name}; got: ${this.events.map((e) => e.event).join(", ")}\nstderr: ${this.stderr}`,
          ),
        );
      }, timeoutMs);
      const w = {
        check: () => {
          const e = find();
          if (!e) return false;
          clearTimeout(timer);
          resolve(e);
          return true;
        },
      };
      this.waiters.push(w);
    });
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    const r = await this.exited;
    clearTimeout(timer);
    return r;
  }

  cleanup() {
    rmSync(this.home, { recursive: true, force: true });
  }
}

/**
 * Waits until `check()` holds, looking again every few milliseconds, for what no event
 * announces (a file written, a process gone); fails naming `what` after `timeoutMs` (a function
 * is asked only then, so that it can say what is still left).
 * @param {() => boolean} check
 * @param {string | (() => string)} what
 */
export async function until(check, what, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting until ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

/** Waits until a tool call has begun to run: its "status" line follows the call at once. */
export async function toolRunning(engine, id, from = 0) {
  const call = await engine.waitFor("toolCall", (d) => d.id === id, { from });
  return engine.waitFor("status", (d) => d.sessionId === call.data.sessionId, {
    from: engine.events.indexOf(call) + 1,
  });
}

/** The text of all token events of a session, in order. */
export function streamedText(engine, sessionId) {
  return engine
    .named("token")
    .filter((e) => e.data.sessionId === sessionId)
    .map((e) => e.data.text)
    .join("");
}

/** A fake model server and an engine pointed at it, both ended when the test ends. */
export async function engineWithModel(t, env = {}) {
  const fake = await startFakeModelServerImpl();
  const e = new EngineProcess({ env: { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model", ...env } });
  t.after(async () => {
    await e.close();
    await fake.close();
    e.cleanup();
  });
  return { fake, e };
}

/** Sends one request and answers the data of the first matching event after it, without the instance stamps. */
export function request(engine, method, params, event, pred = () => true, options = {}) {
  const from = engine.events.length;
  engine.send(method, params);
  return engine
    .waitFor(event, pred, { ...options, from })
    .then(({ data: { _appInstanceId, _sidecarPid, ...rest } }) => rest);
}

/** Where a session's journal is kept. */
export function journalFile(appHome, id) {
  return join(appHome, "engine", "sessions", `${id}.jsonl`);
}

/** Where sessions saved by older versions were kept (one whole JSON file each). */
export function oldSessionFile(appHome, id) {
  return join(appHome, "engine", "sessions", `${id}.json`);
}

/**
 * Reads a session's journal the way its format is documented, independently of the engine:
 * whole lines only, each record applied in order. Returns the stored fields, messages and changes.
 * @param {string} appHome
 * @param {string} id
 * @returns {Record<string, any> & { messages: any[]; changes: any[] }}
 */
export function readStoredSession(appHome, id) {
  const text = readFileSync(journalFile(appHome, id), "utf8");
  const whole = text.slice(0, text.lastIndexOf("\n") + 1);
  let fields = {};
  const messages = new Map();
  const changes = new Map();
  for (const line of whole.split("\n")) {
    if (!line) continue;
    const r = JSON.parse(line);
    if (r.t === "s") fields = r.s;
    else if (r.t === "m") messages.set(r.i, r.m);
    else if (r.t === "c") changes.set(r.i, r.c);
    else if (r.t === "x" || r.t === "y") {
      const target = r.t === "x" ? messages : changes;
      for (const k of [...target.keys()]) if (k >= r.n) target.delete(k);
    }
  }
  const ordered = (m) => [...m.entries()].sort((a, b) => a[0] - b[0]).map(([, v]) => v);
  return { ...fields, messages: ordered(messages), changes: ordered(changes) };
}

/** A well-formed recorded change (a file created by a tool), as an older session file holds it. */
export const createdFileChange = () => ({
  filePath: "/w/a.txt",
  type: "create",
  before: null,
  after: "a",
  timestamp: 3,
  toolCallId: "c1",
  turnId: "t1",
  stats: { additions: 1, deletions: 0 },
});

/** Puts a session in the older whole-file format, as an older version left it. */
export function writeOldSession(appHome, id, value) {
  mkdirSync(join(appHome, "engine", "sessions"), { recursive: true });
  rmSync(journalFile(appHome, id), { force: true });
  writeFileSync(oldSessionFile(appHome, id), typeof value === "string" ? value : JSON.stringify(value));
}
