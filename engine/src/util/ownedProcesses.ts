import { spawn, type ChildProcess, type SpawnOptions } from "node:child_process";
import { randomBytes } from "node:crypto";
import * as fs from "node:fs";
import * as path from "node:path";
import { isExecutableFile } from "./executables";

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

/**
 * The containment helper the program passes in: it starts one program as a child subreaper, so
 * that every process of its tree stays within its reach whatever it did (left its group or session,
 * emptied its environment), and ends that whole tree when told, when the engine ends in any way,
 * and when the program itself ends. The program sees the system as the user's own terminal does.
 * Without it (the engine run alone) the marks are all there is.
 */
export const REAPER_VAR = "HALVON_REAPER_BINARY";
// Sent to the helper, it ends the whole tree; SIGTERM is passed on to the tree.
const END_TREE: NodeJS.Signals = "SIGUSR1";

/**
 * Whether the user chose to run every program in a PID namespace of its own (the setting
 * `commandsInPidNamespace`), which the helper gets as its own argument, never from the program's
 * environment. There a program cannot kill its helper, but it sees only its own processes (`ps`,
 * `kill`, `lsof -i` find nothing of the user's others), and for a user who is not root every file
 * of root or another user shows as owned by `nobody` and set-user-ID programs (`sudo`, `su`,
 * `passwd`) gain nothing.
 */
let pidNamespaceChosen: () => boolean = () => false;

export function setPidNamespaceChoice(chosen: () => boolean): void {
  pidNamespaceChosen = chosen;
}

const liveHelpers = new Set<ChildProcess>();

/** Has a helper end its program's whole tree, going on first should its program have stopped it. */
function endTree(helper: ChildProcess): void {
  helper.kill("SIGCONT");
  helper.kill(END_TREE);
}

/**
 * The helper's own environment: the program's without any owner mark. The helper hands the mark
 * to the program alone, so that no kill by mark (a stop, the engine's exit, the watchdog) ends
 * the helper while it is still ending the tree, which would let whatever dropped the mark go.
 */
function helperEnv(env: NodeJS.ProcessEnv): NodeJS.ProcessEnv {
  const { [OWNER_VAR]: _mark, ...rest } = env;
  return rest;
}

/** Whether a spawn of `command` would start at all: so that a missing one fails as it always has. */
function startable(command: string, env: NodeJS.ProcessEnv, cwd: string | undefined): boolean {
  if (cwd !== undefined && !fs.existsSync(cwd)) return false;
  if (command.includes("/")) return isExecutableFile(path.resolve(cwd ?? process.cwd(), command));
  const dirs = (env.PATH ?? "").split(":").filter((d) => d !== "");
  return dirs.some((d) => isExecutableFile(path.resolve(cwd ?? process.cwd(), d, command)));
}

/** A program the engine started: in a process group of its own, marked, contained where it can be. */
export interface OwnedChild {
  child: ChildProcess;
  /** Whether it runs under the containment helper. */
  contained: boolean;
  /** Asks the program and everything it started to end (SIGTERM). */
  terminate(): void;
  /** Ends the program and everything it started for good. */
  kill(): void;
}

/**
 * Starts a program as `spawn` would, detached into a group of its own and carrying `mark`, through
 * the containment helper when there is one. The helper ends as the program ends, with its exit
 * code or signal, and then nothing of the program's tree is left running.
 */
export function spawnOwned(
  command: string,
  args: string[],
  options: SpawnOptions & { env: NodeJS.ProcessEnv },
  mark: string,
): OwnedChild {
  // The watchdog has work only once a marked program exists: started with the first, it stays
  // off the path of the engine's start-up and of the first answers the window waits for.
  startOrphanWatchdog();
  const env = ownedEnv(options.env, mark);
  const helper = process.env[REAPER_VAR];
  const contained = !!helper && isExecutableFile(helper) && startable(command, env, options.cwd?.toString());
  const choice = pidNamespaceChosen() ? ["--pid-namespace"] : [];
  const child = contained
    ? spawn(helper, [`--parent=${process.pid}`, ...choice, `--env=${OWNER_VAR}=${mark}`, "--", command, ...args], {
        ...options,
        env: helperEnv(options.env),
        detached: true,
      })
    : spawn(command, args, { ...options, env, detached: true });
  const gone = () => child.exitCode !== null || child.signalCode !== null;
  if (contained) {
    liveHelpers.add(child);
    child.once("exit", () => liveHelpers.delete(child));
    child.once("error", () => liveHelpers.delete(child));
  }
  return {
    child,
    contained,
    // The helper passes it on to the program's group and to what left it.
    terminate: () => void signalGroup(child.pid, "SIGTERM"),
    kill: () => {
      // A group only while its leader lives (its id may be reused after); the mark always.
      if (!gone()) {
        if (contained) endTree(child);
        else signalGroup(child.pid, "SIGKILL");
      }
      killMarked(mark);
    },
  };
}

/** Ends every program the engine started that is still running. */
export function killAllOwned(): void {
  for (const helper of liveHelpers) endTree(helper);
  killMarked(`${ENGINE_MARK}/`);
}

// Waits for the engine to go (its end of the pipe closes however it ends, a SIGKILL too) and
// then kills whatever still carries the engine's mark. One grep reads every process's
// environment in a pass: a grep per process would start hundreds of programs just as the
// engine's own end leaves the machine busy.
const WATCHDOG_SCRIPT = `
read -r _
n=0
while [ "$n" -lt 5 ]; do
  found=
  for e in $(grep -lsz "^$1" /proc/[0-9]*/environ); do
    p=\${e#/proc/}
    kill -KILL "\${p%/environ}" 2>/dev/null && found=1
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
function startOrphanWatchdog(): void {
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
