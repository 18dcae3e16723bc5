import { installSecretPath } from "../util/installSecret";
import { isInside, resolveInWorkDir, workRoot } from "../util/workPaths";
import type { ToolGuard } from "./types";

// The program's own home (settings, approvals, sessions, the servers it starts) may lie inside
// a work directory, for example when the work directory is the user's home. A file tool that
// would change a file there asks the user every time, whatever was answered "always" before,
// since such a file can change what the program runs or allows. The installation's secret is
// never read or written by a tool at all. A work directory that itself lies inside the app home
// (a worktree of a repository kept there) is the user's work, not the program's files.

/** How a tool may touch `file` (a checked real path) for a session working in `workDir`. */
export function appHomeGuard(appHome: string, workDir: string, file: string): ToolGuard {
  const home = workRoot(appHome);
  if (file === workRoot(installSecretPath(appHome)))
    return { refused: `${file} is the program's private key; no tool may read or change it` };
  if (!isInside(home, file)) return null;
  const work = workRoot(workDir);
  if (work !== home && isInside(home, work) && isInside(work, file)) return null;
  return "ask";
}

/** The guard of a tool whose "file_path" argument names the file it touches. */
export function filePathGuard(
  args: Record<string, unknown>,
  where: { workDir: string | null; appHome: string },
): ToolGuard {
  if (!where.workDir || typeof args.file_path !== "string") return null;
  let file: string;
  try {
    file = resolveInWorkDir(where.workDir, args.file_path);
  } catch {
    // The tool itself refuses such a path with its own message.
    return null;
  }
  return appHomeGuard(where.appHome, where.workDir, file);
}

/** The text of a refusal for a file the tool is about to touch, or null when it may. */
export function refusedFile(ctx: { appHome: string }, workDir: string, file: string): string | null {
  const g = appHomeGuard(ctx.appHome, workDir, file);
  return g !== null && typeof g === "object" ? g.refused : null;
}
