import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { childEnv, runProcess } from "../tools/processRunner";
import { obj, type Params } from "../util/params";

const DEFAULT_SCRIPT_TIMEOUT_MS = 120_000;
// The host waits 600 s for the answer; a script must end (or be ended) before that.
const MAX_SCRIPT_TIMEOUT_MS = 590_000;
const MAX_SCRIPT_OUTPUT = 1024 * 1024;

function isExecutableFile(p: string): boolean {
  try {
    fs.accessSync(p, fs.constants.X_OK);
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

function onPath(name: string): string | null {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return null;
}

export interface PythonInfo {
  path: string | null;
  bundled: boolean;
  version: string;
  error: string;
}

/** The program hands us the Python it found; otherwise the machine's python3 is used. */
export async function findPython(): Promise<PythonInfo> {
  const given = process.env.HALVON_PYTHON_BINARY?.trim();
  const candidate = given && isExecutableFile(given) ? given : onPath("python3");
  if (!candidate) return { path: null, bundled: false, version: "", error: "python3 was not found" };
  const r = await runProcess({ command: candidate, args: ["--version"], timeoutMs: 5000, maxOutputBytes: 4096 });
  if (r.exitCode !== 0) {
    return {
      path: candidate,
      bundled: false,
      version: "",
      error: `${candidate} --version failed: ${r.spawnError ?? r.stderr.trim()}`,
    };
  }
  return { path: candidate, bundled: candidate === given, version: (r.stdout || r.stderr).trim(), error: "" };
}

export async function pythonRuntimeStatus(): Promise<Record<string, unknown>> {
  const py = await findPython();
  return {
    bundled: py.bundled,
    loading: false,
    ready: py.path !== null && py.error === "",
    activity: "idle",
    sizeBytes: 0,
    error: py.error,
    updatedAt: Date.now(),
    pythonPath: py.path ?? "",
    version: py.version,
  };
}

function lane(name: string, ready: boolean, runtimePath: string, error: string): Record<string, unknown> {
  return {
    lane: name,
    ready,
    loading: false,
    activity: "idle",
    runtimePath,
    runtimeSource: "system",
    depsHash: "",
    deps: [],
    cacheSizeBytes: 0,
    error,
    updatedAt: Date.now(),
  };
}

export async function runtimeDepsStatus(): Promise<Record<string, unknown>> {
  const py = await findPython();
  return {
    runtimeRoot: "",
    updatedAt: Date.now(),
    lanes: {
      node: lane("node", true, process.execPath, ""),
      python: lane("python", py.path !== null && py.error === "", py.path ?? "", py.error),
    },
  };
}

/** Runs a Python script with the machine's python3 and reports exactly what happened. */
export async function runScript(params: Params): Promise<Record<string, unknown>> {
  const traceId = typeof params.traceId === "string" ? params.traceId : "";
  const laneName = typeof params.lane === "string" ? params.lane : "";
  const answer = (fields: Record<string, unknown>) => ({ traceId, lane: laneName, ...fields });
  if (laneName !== "" && laneName !== "python") {
    return answer({ ok: false, error: `Unsupported script lane: ${laneName} (only "python" runs scripts)` });
  }
  const script = typeof params.script === "string" ? params.script : "";
  const filePath = typeof params.file_path === "string" ? params.file_path : "";
  if (!script && !filePath) return answer({ ok: false, error: "Neither a script nor a file_path was given" });
  const py = await findPython();
  if (!py.path || py.error) return answer({ ok: false, error: py.error || "python3 was not found" });

  const args = Array.isArray(params.args) ? params.args.filter((a): a is string => typeof a === "string") : [];
  const extraEnv: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj(params.env) ?? {})) {
    if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(k) && typeof v === "string") extraEnv[k] = v;
  }
  const requested =
    typeof params.timeout === "number" && params.timeout > 0 ? params.timeout : DEFAULT_SCRIPT_TIMEOUT_MS;
  const timeoutMs = Math.min(requested, MAX_SCRIPT_TIMEOUT_MS);
  const deps = Array.isArray(params.deps) ? params.deps : [];
  const warnings = deps.length
    ? ["Dependencies are not installed by this engine; the script ran with what python3 already has"]
    : [];

  let tmpDir: string | null = null;
  let target = filePath;
  if (!target) {
    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), "halvon-script-"));
    target = path.join(tmpDir, "script.py");
    fs.writeFileSync(target, script, { mode: 0o600 });
  } else if (!fs.existsSync(target)) {
    return answer({ ok: false, error: `Script file not found: ${target}` });
  }
  try {
    const r = await runProcess({
      command: py.path,
      args: [target, ...args],
      cwd: path.dirname(target),
      env: childEnv(extraEnv),
      timeoutMs,
      maxOutputBytes: MAX_SCRIPT_OUTPUT,
    });
    const error =
      r.spawnError ??
      (r.timedOut
        ? `The script timed out after ${timeoutMs} ms`
        : r.exitCode !== 0
          ? `The script exited with ${r.exitCode ?? r.signal}`
          : "");
    return answer({
      ok: !error,
      exitCode: r.exitCode,
      signal: r.signal,
      stdout: r.stdout,
      stderr: r.stderr,
      timedOut: r.timedOut,
      durationMs: r.durationMs,
      error,
      warnings,
      python: py.path,
    });
  } finally {
    if (tmpDir) fs.rmSync(tmpDir, { recursive: true, force: true });
  }
}
