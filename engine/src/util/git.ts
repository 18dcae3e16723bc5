import * as fs from "node:fs";
import * as path from "node:path";

/** The checked-out branch of the repository holding dir, read from .git without running git. */
export function gitBranch(dir: string): string | null {
  let current = dir;
  for (;;) {
    const dotGit = path.join(current, ".git");
    try {
      let gitDir = dotGit;
      if (fs.statSync(dotGit).isFile()) {
        const m = /^gitdir:\s*(.+)\s*$/m.exec(fs.readFileSync(dotGit, "utf8"));
        if (!m) return null;
        gitDir = path.resolve(current, m[1]);
      }
      const head = fs.readFileSync(path.join(gitDir, "HEAD"), "utf8").trim();
      const ref = /^ref:\s*refs\/heads\/(.+)$/.exec(head);
      return ref ? ref[1] : head.slice(0, 12) || null;
    } catch {
      // Not here; look further up.
    }
    const parent = path.dirname(current);
    if (parent === current) return null;
    current = parent;
  }
}
