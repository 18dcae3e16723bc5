import * as path from "node:path";
import { runProcess } from "../tools/processRunner";
import { isExecutableFile } from "../util/executables";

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

const probed = new Map<string, Promise<PythonInfo>>();

/**
 * The program hands us the Python it found; otherwise the machine's python3 is used. The
 * version probe starts a whole interpreter, so its answer is kept for the engine's life
 * (per binary; a failed probe is tried again next time).
 */
export function findPython(): Promise<PythonInfo> {
  const given = process.env.HALVON_PYTHON_BINARY?.trim();
  const candidate = given && isExecutableFile(given) ? given : onPath("python3");
  if (!candidate) return Promise.resolve({ path: null, bundled: false, version: "", error: "python3 was not found" });
  let info = probed.get(candidate);
  if (!info) {
    info = probe(candidate, candidate === given);
    probed.set(candidate, info);
    void info.then((i) => {
      if (i.error) probed.delete(candidate);
    });
  }
  return info;
}

async function probe(candidate: string, bundled: boolean): Promise<PythonInfo> {
  // Bounded, but not tightly: a loaded machine must not make a working python3 look broken.
  const r = await runProcess({ command: candidate, args: ["--version"], timeoutMs: 30_000, maxOutputBytes: 4096 });
  if (r.exitCode !== 0) {
    return {
      path: candidate,
      bundled: false,
      version: "",
      error: `${candidate} --version failed: ${r.spawnError ?? r.stderr.trim()}`,
    };
  }
  return { path: candidate, bundled, version: (r.stdout || r.stderr).trim(), error: "" };
}
