// The escaping program of the containment tests (tests/fakes/escaper.sh) and how a test sees what
// is left of it: every process it makes names its folder on its command line.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { REAPER, tempDir, until } from "./helpers.mjs";

export const ESCAPER = fileURLToPath(new URL("../../tests/fakes/escaper.sh", import.meta.url));

/** A folder of its own for one escaper; fails at once when the helper has not been built. */
export function escapeDir() {
  assert.ok(existsSync(REAPER), `${REAPER} is missing: build the native program first (make build)`);
  return tempDir("halvon-escape-");
}

/** Live processes naming `dir` on their command line (a collected-by-nobody zombie is not live). */
export function survivors(dir) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, "latin1").includes(dir)) continue;
      if (/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${entry}/stat`, "utf8"))) continue;
      found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** Waits until the escaper has hidden a process away and is hopping. */
export function escaped(dir, timeoutMs = 15_000) {
  return until(
    () => existsSync(`${dir}/hidden`) && existsSync(`${dir}/hop`),
    () => `the escaper in ${dir} starts`,
    timeoutMs,
  );
}

/** Waits until nothing the escaper made is alive. */
export function noneSurvive(dir, timeoutMs = 15_000) {
  return until(
    () => survivors(dir).length === 0,
    () => `nothing of the escaper lives (still: ${survivors(dir).join(", ")})`,
    timeoutMs,
  );
}

/** The parameters of a `runScript` that runs `script` with node, then waits without end. */
export function waitingNodeScript(script, timeout) {
  return {
    lane: "node",
    script: `${script}\nsetInterval(() => {}, 1 << 30);`,
    args: [],
    deps: [],
    env: {},
    file_path: "",
    timeout,
    traceId: "",
  };
}
