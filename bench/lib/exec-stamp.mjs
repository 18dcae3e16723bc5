// The moment a program is exec'd, for benchmarks that time a start "from exec": the WebDriver
// starts a small wrapper in place of the program, which notes the wall-clock time in a file of
// its own and then execs the program itself. The wrapper and its one `date` run before the stamp
// is taken, so what is timed is the program's start alone, the same for every contender.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/**
 * A wrapper for `binary`. `binary` is what the WebDriver session starts in place of the program;
 * `execAt()` answers the wall-clock time (ms since the epoch, as performance.timeOrigin counts)
 * of the latest exec; `remove()` deletes the wrapper.
 */
export function execStamped(binary) {
  const dir = mkdtempSync(join(tmpdir(), 'halvon-exec-stamp-'));
  const stamp = join(dir, 'exec-at');
  const wrapper = join(dir, 'start');
  const quote = (s) => `'${s.replaceAll("'", `'\\''`)}'`;
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > ${quote(stamp)}\nexec ${quote(binary)} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return {
    binary: wrapper,
    execAt() {
      const ns = BigInt(readFileSync(stamp, 'utf8').trim());
      return Number(ns / 1000n) / 1000;
    },
    remove() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
