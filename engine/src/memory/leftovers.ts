import * as fs from "node:fs";
import * as path from "node:path";

// The names an atomic write of the store's files gives its temporary file:
// ".<file>.<pid>.<12 hex digits>.tmp" beside the file (see util/atomicFile).
const TEMPORARY = /^\.(memories\.json|SOUL\.md)\.(\d{1,10})\.[0-9a-f]{12}\.tmp$/;

/** A temporary file this young whose writer still runs may be a write of another engine. */
const OTHER_WRITER_GRACE_MS = 60_000;

function isRunning(pid: number): boolean {
  if (pid === process.pid) return false; // our own writes are synchronous: none runs now
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code === "EPERM";
  }
}

/**
 * Removes what a kill in the middle of a fold or a personality write left behind in the
 * store's folder: only regular files named as its own temporary files (a link of that name is
 * not followed and stays), and not those a running engine may still be writing.
 */
export function removeLeftoverTemporaries(dir: string, now = Date.now()): void {
  let names: string[];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    const m = TEMPORARY.exec(name);
    if (!m) continue;
    const file = path.join(dir, name);
    try {
      const st = fs.lstatSync(file);
      if (!st.isFile()) continue;
      if (isRunning(Number(m[2])) && now - st.mtimeMs < OTHER_WRITER_GRACE_MS) continue;
      fs.unlinkSync(file);
    } catch {
      // Gone already, or not ours to remove: the store works without removing it.
    }
  }
}
