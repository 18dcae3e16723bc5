import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { childEnv, runProcess } from "../tools/processRunner";
import { errorText, list, num, obj, str, type Unchecked } from "../util/params";
import { readJsonFile } from "../util/atomicFile";
import type { MethodParams } from "../protocol/methods";
import { findPython, type PythonInfo } from "./python";
import { pyodideDir, pyodideSize, PYODIDE_RUNNER } from "./pyodide";
import {
  asLane,
  depSpecs,
  dirSize,
  LANES,
  RuntimeLayout,
  specName,
  specsHash,
  type DepRecord,
  type EnvMeta,
  type LaneName,
} from "./lanes";

const DEFAULT_SCRIPT_TIMEOUT_MS = 120_000;
// The host waits 600 s for a script's answer and 300 s for an install; both must end first.
const MAX_SCRIPT_TIMEOUT_MS = 590_000;
const INSTALL_TIMEOUT_MS = 280_000;
const MAX_SCRIPT_OUTPUT = 1024 * 1024;

interface LaneActivity {
  loading: boolean;
  activity: string;
  error: string;
}

export interface EnsureOutcome {
  ok: boolean;
  error: string;
  envDir: string | null;
}

/** Program settings that must not reach a script, whatever the script asks for. */
function isSecretName(key: string): boolean {
  return key.startsWith("HALVON_") && /KEY|TOKEN|SECRET|PASSWORD|AUTH|CREDENTIAL/i.test(key);
}

/** The user's environment for a script, without the program's own secrets. */
export function scriptEnv(extra: Record<string, string>): NodeJS.ProcessEnv {
  const env = childEnv(extra);
  for (const k of Object.keys(env)) if (isSecretName(k)) delete env[k];
  return env;
}

function tail(text: string, lines = 12): string {
  return text.trim().split("\n").slice(-lines).join("\n");
}

/**
 * The script runtimes: the machine's python3 (or, without one, the Pyodide runtime the
 * program ships) and the engine's own node, each with per-dependency-set environments
 * under the app home that are made on demand and collected by age and count.
 */
export class RuntimeManager {
  readonly layout: RuntimeLayout;
  private readonly activity = new Map<LaneName, LaneActivity>();
  private readonly building = new Map<string, Promise<EnsureOutcome>>();
  private readonly inUse = new Map<string, number>();

  constructor(appHome: string) {
    this.layout = new RuntimeLayout(appHome);
  }

  private setActivity(lane: LaneName, a: Partial<LaneActivity>): void {
    const cur = this.activity.get(lane) ?? { loading: false, activity: "idle", error: "" };
    this.activity.set(lane, { ...cur, ...a });
  }

  async status(): Promise<Record<string, unknown>> {
    const py = await findPython();
    const pyo = pyodideDir();
    const lanes: Record<string, unknown> = {};
    for (const lane of LANES) {
      const envs = this.layout.envs(lane);
      const newest = envs[0]?.meta;
      const act = this.activity.get(lane) ?? { loading: false, activity: "idle", error: "" };
      const runtimePath = lane === "node" ? process.execPath : (py.path ?? pyo ?? "");
      const baseError = lane === "python" && !py.path && !pyo ? py.error : "";
      lanes[lane] = {
        lane,
        ready: lane === "node" || py.path !== null || pyo !== null,
        loading: act.loading,
        activity: act.activity,
        runtimePath,
        runtimeSource: lane === "python" && !py.path && pyo ? "bundled" : "system",
        depsHash: envs[0]?.hash ?? "",
        deps: newest?.deps ?? [],
        cacheSizeBytes: envs.reduce((n, e) => n + (e.meta.sizeBytes || 0), 0),
        error: act.error || baseError,
        updatedAt: Date.now(),
      };
    }
    return { runtimeRoot: this.layout.root, updatedAt: Date.now(), lanes };
  }

  async pythonStatus(): Promise<Record<string, unknown>> {
    const py = await findPython();
    const pyo = pyodideDir();
    const act = this.activity.get("python") ?? { loading: false, activity: "idle", error: "" };
    return {
      bundled: py.bundled || (!py.path && pyo !== null),
      loading: act.loading,
      ready: (py.path !== null && py.error === "") || pyo !== null,
      activity: act.activity,
      sizeBytes: pyo ? pyodideSize(pyo) : 0,
      error: py.path || pyo ? "" : py.error,
      updatedAt: Date.now(),
      pythonPath: py.path ?? "",
      pyodidePath: pyo ?? "",
      version: py.version,
    };
  }

  /** Makes sure an environment with exactly these dependencies exists; shared by concurrent callers. */
  ensure(laneName: string, deps: unknown[], bootstrapOnly: boolean): Promise<EnsureOutcome> {
    const lane = asLane(laneName);
    if (!lane) return Promise.resolve({ ok: false, error: `Unknown runtime lane: ${laneName}`, envDir: null });
    let specs: string[];
    try {
      specs = depSpecs(lane, deps);
    } catch (err) {
      return Promise.resolve({ ok: false, error: errorText(err), envDir: null });
    }
    const key = `${lane}:${bootstrapOnly ? "" : specsHash(specs)}`;
    const running = this.building.get(key);
    if (running) return running;
    const job = this.build(lane, bootstrapOnly ? [] : specs).finally(() => this.building.delete(key));
    this.building.set(key, job);
    return job;
  }

  private async build(lane: LaneName, specs: string[]): Promise<EnsureOutcome> {
    this.layout.workDir(lane);
    if (lane === "python") {
      const py = await findPython();
      if (!py.path || py.error) {
        const error =
          specs.length > 0
            ? `Python packages need the machine's python3 with venv and pip: ${py.error || "python3 was not found"}`
            : pyodideDir()
              ? ""
              : py.error || "python3 was not found";
        return { ok: !error, error, envDir: null };
      }
      if (specs.length === 0) return { ok: true, error: "", envDir: null };
      return this.buildPython(py, specs);
    }
    if (specs.length === 0) return { ok: true, error: "", envDir: null };
    return this.buildNode(specs);
  }

  private existing(lane: LaneName, hash: string): string | null {
    const dir = this.layout.envDir(lane, hash);
    if (!this.layout.readMeta(dir)) return null;
    this.layout.touch(dir);
    return dir;
  }

  private async finishEnv(lane: LaneName, hash: string, partial: string, specs: string[], deps: DepRecord[]) {
    const now = Date.now();
    const meta: EnvMeta = { lane, specs, deps, createdAt: now, lastUsedAt: now, sizeBytes: dirSize(partial) };
    this.layout.writeMeta(partial, meta);
    const dir = this.layout.envDir(lane, hash);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.renameSync(partial, dir);
    return dir;
  }

  private async buildPython(py: PythonInfo, specs: string[]): Promise<EnsureOutcome> {
    const hash = specsHash(specs);
    const have = this.existing("python", hash);
    if (have) return { ok: true, error: "", envDir: have };
    this.setActivity("python", { loading: true, activity: "installing", error: "" });
    // A venv records its own path, so it is made where it will stay: in the partial folder
    // first it would point at a folder that no longer exists. Made in place, and removed
    // again when anything fails.
    const dir = this.layout.envDir("python", hash);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(path.dirname(dir), { recursive: true, mode: 0o700 });
    try {
      // Making a venv installs pip into it, seconds of work that a loaded machine stretches; it
      // gets the same bound as an installation.
      const venv = await runProcess({
        command: py.path!,
        args: ["-m", "venv", dir],
        env: childEnv(),
        timeoutMs: INSTALL_TIMEOUT_MS,
        maxOutputBytes: 64 * 1024,
      });
      if (venv.timedOut) throw new Error(`python3 -m venv did not finish within ${INSTALL_TIMEOUT_MS / 1000} s`);
      if (venv.exitCode !== 0) {
        throw new Error(
          `Could not make a Python environment (python3 -m venv; is python3-venv installed?): ${tail(venv.spawnError ?? venv.stderr + venv.stdout)}`,
        );
      }
      const envPython = path.join(dir, "bin", "python");
      const pip = await runProcess({
        command: envPython,
        args: ["-m", "pip", "install", "--disable-pip-version-check", "--no-input", "--", ...specs],
        cwd: this.layout.workDir("python"),
        env: childEnv({ PIP_NO_INPUT: "1" }),
        timeoutMs: INSTALL_TIMEOUT_MS,
        maxOutputBytes: 256 * 1024,
      });
      if (pip.timedOut) throw new Error(`pip did not finish within ${INSTALL_TIMEOUT_MS / 1000} s`);
      if (pip.exitCode !== 0) {
        const out = pip.spawnError ?? `${pip.stderr}\n${pip.stdout}`;
        const offline =
          /(Network is unreachable|Temporary failure in name resolution|Failed to establish a new connection|Could not find a version that satisfies|No matching distribution)/i.test(
            out,
          );
        const noPip = /No module named pip/.test(out);
        throw new Error(
          noPip
            ? "pip is not available to the machine's python3 (install python3-pip)"
            : offline
              ? `pip could not download ${specs.join(", ")} (is the network reachable?): ${tail(out, 4)}`
              : `pip could not install ${specs.join(", ")}: ${tail(out)}`,
        );
      }
      const deps = await this.installedPython(envPython, specs);
      const now = Date.now();
      this.layout.writeMeta(dir, {
        lane: "python",
        specs,
        deps,
        createdAt: now,
        lastUsedAt: now,
        sizeBytes: dirSize(dir),
      });
      this.setActivity("python", { loading: false, activity: "idle", error: "" });
      return { ok: true, error: "", envDir: dir };
    } catch (err) {
      fs.rmSync(dir, { recursive: true, force: true });
      this.setActivity("python", { loading: false, activity: "idle", error: errorText(err) });
      return { ok: false, error: errorText(err), envDir: null };
    }
  }

  private async installedPython(envPython: string, specs: string[]): Promise<DepRecord[]> {
    const r = await runProcess({
      command: envPython,
      args: ["-m", "pip", "list", "--format=json", "--disable-pip-version-check"],
      env: childEnv(),
      timeoutMs: 60_000,
      maxOutputBytes: 1024 * 1024,
    });
    const wanted = new Set(specs.map((s) => specName("python", s)));
    try {
      const all = JSON.parse(r.stdout) as { name: string; version: string }[];
      return all
        .filter((p) => wanted.has(p.name.toLowerCase().replace(/[-_.]+/g, "-")))
        .map((p) => ({ name: p.name, version: p.version }));
    } catch {
      return [];
    }
  }

  private async buildNode(specs: string[]): Promise<EnsureOutcome> {
    const hash = specsHash(specs);
    const have = this.existing("node", hash);
    if (have) return { ok: true, error: "", envDir: have };
    const npm = path.join(path.dirname(process.execPath), "npm");
    if (!fs.existsSync(npm)) return { ok: false, error: "npm was not found beside node", envDir: null };
    this.setActivity("node", { loading: true, activity: "installing", error: "" });
    const partial = this.layout.partialDir("node", hash);
    try {
      fs.writeFileSync(path.join(partial, "package.json"), '{"private":true}\n');
      const r = await runProcess({
        command: npm,
        args: ["install", "--no-audit", "--no-fund", "--ignore-scripts", "--", ...specs],
        cwd: partial,
        env: childEnv(),
        timeoutMs: INSTALL_TIMEOUT_MS,
        maxOutputBytes: 256 * 1024,
      });
      if (r.exitCode !== 0)
        throw new Error(`npm could not install ${specs.join(", ")}: ${tail(r.spawnError ?? r.stderr)}`);
      const deps: DepRecord[] = specs.map((s) => {
        const name = specName("node", s);
        try {
          const pkg = obj(readJsonFile(path.join(partial, "node_modules", name, "package.json"), 1024 * 1024)) ?? {};
          return { name, version: String(pkg.version ?? "") };
        } catch {
          return { name, version: "" };
        }
      });
      const dir = await this.finishEnv("node", hash, partial, specs, deps);
      this.setActivity("node", { loading: false, activity: "idle", error: "" });
      return { ok: true, error: "", envDir: dir };
    } catch (err) {
      fs.rmSync(partial, { recursive: true, force: true });
      this.setActivity("node", { loading: false, activity: "idle", error: errorText(err) });
      return { ok: false, error: errorText(err), envDir: null };
    }
  }

  /** Removes environments unused for longer than maxAgeHours, then all but the maxEntries newest (0: no limit). */
  gc(laneName: string, maxAgeHours: number, maxEntries: number): { removed: string[]; freedBytes: number } {
    const lanes = laneName ? [asLane(laneName)].filter((l): l is LaneName => l !== null) : [...LANES];
    if (laneName && lanes.length === 0) throw new Error(`Unknown runtime lane: ${laneName}`);
    const removed: string[] = [];
    let freedBytes = 0;
    const now = Date.now();
    for (const lane of lanes) {
      const envs = this.layout.envs(lane);
      envs.forEach((env, i) => {
        const old = maxAgeHours > 0 && now - env.meta.lastUsedAt > maxAgeHours * 3600_000;
        const over = maxEntries > 0 && i >= maxEntries;
        if ((!old && !over) || (this.inUse.get(env.dir) ?? 0) > 0) return;
        fs.rmSync(env.dir, { recursive: true, force: true });
        removed.push(`${lane}/${env.hash}`);
        freedBytes += env.meta.sizeBytes || 0;
      });
      // Leftovers of installs that were cut off (a crash, a kill) are never complete.
      try {
        for (const n of fs.readdirSync(this.layout.envsDir(lane)))
          if (n.startsWith(".") && n.includes(".partial-") && !this.building.size)
            fs.rmSync(path.join(this.layout.envsDir(lane), n), { recursive: true, force: true });
      } catch {
        // no environments yet
      }
    }
    return { removed, freedBytes };
  }

  /** Runs a script in a lane and reports exactly what happened. */
  async runScript(params: Unchecked<MethodParams<"runScript">>): Promise<Record<string, unknown>> {
    const traceId = str(params, "traceId") ?? "";
    const laneParam = str(params, "lane") ?? "";
    const answer = (fields: Record<string, unknown>) => ({ traceId, lane: laneParam, ...fields });
    const lane = laneParam === "" ? "python" : asLane(laneParam);
    if (!lane) return answer({ ok: false, error: `Unknown runtime lane: ${laneParam}` });
    const script = str(params, "script") ?? "";
    const filePath = str(params, "file_path") ?? "";
    if (!script && !filePath) return answer({ ok: false, error: "Neither a script nor a file_path was given" });
    if (filePath && !(fs.existsSync(filePath) && fs.statSync(filePath).isFile()))
      return answer({ ok: false, error: `Script file not found: ${filePath}` });

    const deps = list(params, "deps") ?? [];
    let envDir: string | null = null;
    if (deps.length > 0) {
      const ensured = await this.ensure(lane, deps, false);
      if (!ensured.ok) return answer({ ok: false, error: ensured.error });
      envDir = ensured.envDir;
    }
    const args = (list(params, "args") ?? []).filter((a): a is string => typeof a === "string");
    const extraEnv: Record<string, string> = {};
    for (const [k, v] of Object.entries(obj(params.env) ?? {})) {
      if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(k) && typeof v === "string" && !isSecretName(k)) extraEnv[k] = v;
    }
    const requested = num(params, "timeout") ?? 0;
    const timeoutMs = Math.min(requested > 0 ? requested : DEFAULT_SCRIPT_TIMEOUT_MS, MAX_SCRIPT_TIMEOUT_MS);

    let command: string;
    let pre: string[] = [];
    let runtime: string;
    const workDir = this.layout.workDir(lane);
    if (lane === "python") {
      const py = await findPython();
      const pyo = pyodideDir();
      if (envDir) command = path.join(envDir, "bin", "python");
      else if (py.path && !py.error) command = py.path;
      else if (pyo) {
        command = process.execPath;
        pre = ["-e", PYODIDE_RUNNER, pyo];
      } else return answer({ ok: false, error: py.error || "python3 was not found" });
      runtime = pre.length ? "pyodide" : command;
    } else {
      command = process.execPath;
      if (envDir) extraEnv.NODE_PATH = path.join(envDir, "node_modules");
      runtime = command;
    }

    // An inline script becomes a file in the lane's folder for the run, and is removed after.
    let target = filePath;
    let tmp: string | null = null;
    if (!target) {
      tmp = path.join(
        workDir,
        `.script-${Date.now().toString(36)}-${randomBytes(4).toString("hex")}${lane === "python" ? ".py" : ".js"}`,
      );
      fs.writeFileSync(tmp, script, { mode: 0o600 });
      target = tmp;
    }
    if (envDir) this.inUse.set(envDir, (this.inUse.get(envDir) ?? 0) + 1);
    try {
      const r = await runProcess({
        command,
        args: [...pre, target, ...args],
        cwd: workDir,
        env: scriptEnv(extraEnv),
        timeoutMs,
        maxOutputBytes: MAX_SCRIPT_OUTPUT,
      });
      if (envDir) this.layout.touch(envDir);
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
        warnings: [],
        runtime,
        cwd: workDir,
        ...(lane === "python" ? { python: runtime } : {}),
      });
    } finally {
      if (envDir) this.inUse.set(envDir, (this.inUse.get(envDir) ?? 1) - 1);
      if (tmp) fs.rmSync(tmp, { force: true });
    }
  }
}
