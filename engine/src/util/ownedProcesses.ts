import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import * as fs from "node:fs";

/**
 * Every program the engine starts carries this variable, and so do all of its descendants:
 * a process that left its process group (setsid) or was re-parented when its parent ended is
 * still found by it. The value is `<engine mark>/<run>`.
 */
export const OWNER_VAR = "HALVON_PROCESS_OWNER";

const ENGINE_MARK = `${process.pid}-${randomBytes(6).toString("hex")}`;
let runs = 0;

/** A mark of its own for one program the engine starts. */
export function newRunMark(): string {
  runs += 1;
  return `${ENGINE_MARK}/${runs.toString(36)}`;
}

/** The environment for a program the engine starts, marked as ours. */
export function ownedEnv(env: NodeJS.ProcessEnv, mark: string = newRunMark()): NodeJS.ProcessEnv {
  return { ...env, [OWNER_VAR]: mark };
}

/** Live processes whose mark is `mark` (a run) or lies under it (`ENGINE_MARK/` for all of ours). */
export function markedPids(mark: string): number[] {
  const wanted = `${OWNER_VAR}=${mark}`;
  const found: number[] = [];
  let entries: string[];
  try {
    entries = fs.readdirSync("/proc");
  } catch {
    return found;
  }
  for (const entry of entries) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    if (pid === process.pid) continue;
    let environ: string;
    try {
      environ = fs.readFileSync(`/proc/${entry}/environ`, "latin1");
    } catch {
      continue; // gone, or another user's
    }
    for (const v of environ.split("\0")) {
      if (v === wanted || (mark.endsWith("/") && v.startsWith(wanted))) {
        found.push(pid);
        break;
      }
    }
  }
  return found;
}

function signal(pid: number, sig: NodeJS.Signals): boolean {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false;
  }
}

/**
 * Kills every live process carrying the mark. A few rounds, since one of them may start
 * another while we look.
 */
export function killMarked(mark: string): void {
  for (let round = 0; round < 5; round++) {
    const pids = markedPids(mark);
    if (!pids.length) return;
    for (const pid of pids) signal(pid, "SIGKILL");
  }
}

/** Sends a signal to a process group; false when it is gone. */
export function signalGroup(pgid: number | undefined, sig: NodeJS.Signals): boolean {
  return pgid !== undefined && pgid > 0 && signal(-pgid, sig);
}

/** Ends a program for good: its process group and everything else that carries its mark. */
export function killTree(pgid: number | undefined, mark: string): void {
  signalGroup(pgid, "SIGKILL");
  killMarked(mark);
}

/** Ends every program the engine started that is still running. */
export function killAllOwned(): void {
  killMarked(`${ENGINE_MARK}/`);
}

// Waits for the engine to go (its end of the pipe closes however it ends, a SIGKILL too) and
// then kills whatever still carries the engine's mark.
const WATCHDOG_SCRIPT = `
read -r _
n=0
while [ "$n" -lt 5 ]; do
  found=
  for e in /proc/[0-9]*/environ; do
    if grep -qsz "^$1" "$e"; then
      p=\${e#/proc/}
      kill -KILL "\${p%/environ}" 2>/dev/null && found=1
    fi
  done
  [ -n "$found" ] || break
  n=$((n + 1))
done
`;

let watchdog: ChildProcess | null = null;

/**
 * Starts the small shell that outlives the engine just long enough to end its programs, so that
 * none of them survives a crash or a kill of the engine. It runs in a session of its own, so a
 * signal to the engine's process group does not take it along first.
 */
export function startOrphanWatchdog(): void {
  if (watchdog || !fs.existsSync("/bin/sh")) return;
  const env: NodeJS.ProcessEnv = { PATH: process.env.PATH ?? "/usr/bin:/bin" };
  try {
    watchdog = spawn("/bin/sh", ["-c", WATCHDOG_SCRIPT, "halvon-watchdog", `${OWNER_VAR}=${ENGINE_MARK}/`], {
      env,
      stdio: ["pipe", "ignore", "ignore"],
      detached: true,
    });
  } catch {
    watchdog = null;
    return;
  }
  watchdog.on("error", () => {});
  watchdog.stdin?.on("error", () => {});
  // Neither the watchdog nor its pipe keeps the engine running.
  watchdog.unref();
  (watchdog.stdin as unknown as { unref?: () => void } | null)?.unref?.();
}
