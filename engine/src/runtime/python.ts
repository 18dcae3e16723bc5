import * as fs from "node:fs";
import * as path from "node:path";
import { runProcess } from "../tools/processRunner";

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
