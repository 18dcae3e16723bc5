// Runs the engine's tests, as many files at a time as there are processors for them (at most
// four): each file starts engines of its own, and on two cores four files at once left engines
// waiting past their tests' limits.
import { spawnSync } from "node:child_process";
import { availableParallelism } from "node:os";

const files = Math.max(1, Math.min(4, availableParallelism()));
const run = spawnSync(process.execPath, ["--test", `--test-concurrency=${files}`, ...process.argv.slice(2), "test/"], {
  stdio: "inherit",
});
process.exit(run.status ?? 1);
