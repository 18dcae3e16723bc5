// Runs the browser tests with Node's test runner (they need `npm run build` first).
import { run } from "node:test";
import { spec } from "node:test/reporters";
import { readdirSync } from "node:fs";

const dir = new URL(".", import.meta.url).pathname;
const files = readdirSync(dir)
  .filter((f) => f.endsWith(".test.mjs"))
  .map((f) => dir + f);
let failed = false;
// The bound is per file and only stops a file that hangs: a long file (first use walks through
// every onboarding step in a real browser) takes close to a minute on a busy two-core machine.
const stream = run({ files, concurrency: 1, timeout: 300_000 });
stream.on("test:fail", () => {
  failed = true;
});
stream.compose(spec).pipe(process.stdout);
stream.on("end", () => {
  process.exitCode = failed ? 1 : 0;
});
