import * as fs from "node:fs";
import { fileIdentity, type Unreadable } from "../util/confinedFs";
import { installSecretIdentity, installSecretPath } from "../util/installSecret";
import { isInside, PathOutsideWorkDir, resolveInWorkDir, workRoot } from "../util/workPaths";
import type { ToolGuard } from "./types";

// The program's own home (settings, approvals, sessions, the servers it starts) may lie inside
// a work directory, for example when the work directory is the user's home. A file tool that
// would change a file there asks the user every time, whatever was answered "always" before,
// since such a file can change what the program runs or allows; the answer reaches that one
// call and that one file. The installation's secret is never read or written by a tool at all,
// under whatever name it is reached (a hard link has the same device and inode). A work
// directory that itself lies inside the app home (a worktree of a repository kept there) is the
// user's work, not the program's files.

const SECRET_REASON = "is the program's private key; no tool may read or change it";

/** A file the user did not allow this call to change: the path led elsewhere once approved. */
class AppHomeTargetChanged extends PathOutsideWorkDir {}

function isSecret(appHome: string, file: string): boolean {
  if (file === workRoot(installSecretPath(appHome))) return true;
  const secret = installSecretIdentity(appHome);
  if (secret === null) return false;
  try {
    return fileIdentity(fs.lstatSync(file, { bigint: true })) === secret;
  } catch {
    return false;
  }
}

/** What every read by a tool refuses: the installation's secret, by its identity. */
export function secretUnreadable(appHome: string): Unreadable {
  const id = installSecretIdentity(appHome);
  return { ids: id === null ? [] : [id], reason: SECRET_REASON };
}

/** How a tool may touch `file` (a checked real path) for a session working in `workDir`. */
export function appHomeGuard(appHome: string, workDir: string, file: string): ToolGuard {
  if (isSecret(appHome, file)) return { refused: `${file} ${SECRET_REASON}` };
  const home = workRoot(appHome);
  if (!isInside(home, file)) return null;
  const work = workRoot(workDir);
  if (work !== home && isInside(home, work) && isInside(work, file)) return null;
  return { ask: file };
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

/** Throws when the tool may not read `file` (a real path): the secret is refused. */
export function checkReadable(ctx: { appHome: string }, workDir: string, file: string): void {
  const g = appHomeGuard(ctx.appHome, workDir, file);
  if (g !== null && "refused" in g) throw new Error(g.refused);
}

/**
 * Throws when the call may not change `file` (a real path) as it now stands: the secret, or a
 * file in the app home other than the one the user was asked about for this call (a folder on
 * the way was swapped for a link while the question was shown).
 */
export function checkChangeable(
  ctx: { appHome: string; appHomeFileAllowed: string | null },
  workDir: string,
  file: string,
  requested: string,
): void {
  const g = appHomeGuard(ctx.appHome, workDir, file);
  if (g === null) return;
  if ("refused" in g) throw new Error(g.refused);
  if (g.ask === ctx.appHomeFileAllowed) return;
  throw new AppHomeTargetChanged(
    `${requested} now leads to ${file}, in the program's own folder ${ctx.appHome}, which the user was not asked about; nothing was written. Call the tool again to ask about that file.`,
  );
}
