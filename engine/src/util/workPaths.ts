import * as fs from "node:fs";
import * as path from "node:path";

// File tools act only inside the session's work directory. A path is resolved against
// it, symbolic links are followed for the part that exists, and the result must stay
// below the (real) work directory; "../" tricks and links pointing outside are refused.

export class PathOutsideWorkDir extends Error {}

function realpathOfExistingPrefix(p: string): string {
  let current = p;
  const rest: string[] = [];
  for (;;) {
    try {
      const real = fs.realpathSync(current);
      return rest.length ? path.join(real, ...rest.reverse()) : real;
    } catch {
      const parent = path.dirname(current);
      if (parent === current) return p;
      rest.push(path.basename(current));
      current = parent;
    }
  }
}

/** Whether `p` is `root` or below it (both absolute); a name like "..notes" is below. */
export function isInside(root: string, p: string): boolean {
  const rel = path.relative(root, p);
  return rel === "" || (rel !== ".." && !rel.startsWith(`..${path.sep}`) && !path.isAbsolute(rel));
}

/** The real path of a work directory, against which checked paths are compared. */
export function workRoot(workDir: string): string {
  return realpathOfExistingPrefix(path.resolve(workDir));
}

export function resolveInWorkDir(workDir: string, requested: string): string {
  if (typeof requested !== "string" || requested.trim() === "") {
    throw new PathOutsideWorkDir("A file path is required");
  }
  if (requested.includes("\0")) throw new PathOutsideWorkDir("The path contains a NUL character");
  const root = workRoot(workDir);
  const candidate = realpathOfExistingPrefix(path.resolve(root, requested));
  // A link whose target does not exist yet resolves to itself above, but writing through it
  // would create the target wherever it points.
  try {
    if (fs.lstatSync(candidate).isSymbolicLink())
      throw new PathOutsideWorkDir(`Path is a dangling symbolic link: ${requested}`);
  } catch (err) {
    if (err instanceof PathOutsideWorkDir) throw err;
  }
  if (isInside(root, candidate)) return candidate;
  throw new PathOutsideWorkDir(`Path is outside the work directory (${workDir}): ${requested}`);
}

export function displayPath(workDir: string, absolute: string): string {
  const rel = path.relative(workDir, absolute);
  return rel === "" ? "." : rel;
}
