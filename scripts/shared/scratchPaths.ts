// Which written files are working or scratch copies: the engine marks such a new file
// "intermediate" when it records a change, and the page keeps them out of its change lists in
// the cowork mode. Both sides use this one rule, so what the engine counts and what the page
// shows agree.

/** Folders of the engine's own working copies and attachments: never shown, in any mode. */
export const WORKING_SEGMENTS: ReadonlySet<string> = new Set([
  ".halvon_working",
  "halvon_working",
  ".halvon",
  "halvon_attachments",
]);

/** Folders that hold backups, working copies and staged files (letter case ignored). */
export const SCRATCH_SEGMENTS: ReadonlySet<string> = new Set([
  "backup",
  "backups",
  "working-copy",
  "working_copy",
  "workcopy",
  "autosave",
  "auto-save",
  "halvon-staged",
]);

// The patterns below run on one file name; none of them backtracks beyond the name's length.
const OFFICE_PREVIEW = /\.(pptx|docx|xlsx|pdf)\.html?$/i;
const BACKUP_EXTENSION = /\.(bak|backup|tmp|temp|orig|old)(\.[^.]+)?$/i;
const SCRATCH_WORD = /(^|[._-])(backup|working-copy|working_copy|workcopy|autosave|auto-save)($|[._-])/i;
const COPY_MARK = /\(\s*copy\s*\d*\s*\)/i;

const normalized = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

/**
 * The parts of `filePath` that say anything about it: all of them, or, given the work folder and
 * a file inside it, those below the work folder (where the work folder itself lies, a backup
 * folder say, does not count).
 */
export function pathSegments(filePath: string, workDir: string | null = null): string[] {
  const file = normalized(filePath);
  const root = workDir ? normalized(workDir) : null;
  const inside = root !== null && file.startsWith(`${root}/`);
  return (inside ? file.slice(root.length + 1) : file).split("/").filter(Boolean);
}

/** A path with a segment of the engine's own working folders. */
export function isWorkingPath(filePath: string, workDir: string | null = null): boolean {
  return pathSegments(filePath, workDir).some((s) => WORKING_SEGMENTS.has(s));
}

/** A backup, autosave or working copy, by the folders it lies in or by its name. */
export function looksLikeScratchCopy(filePath: string, workDir: string | null = null): boolean {
  const segments = pathSegments(filePath, workDir);
  const name = segments.at(-1) ?? "";
  if (segments.slice(0, -1).some((s) => SCRATCH_SEGMENTS.has(s.toLowerCase()))) return true;
  if (OFFICE_PREVIEW.test(name) || name.endsWith("~") || BACKUP_EXTENSION.test(name)) return true;
  return SCRATCH_WORD.test(name) || COPY_MARK.test(name);
}

/** A working or scratch file: what the engine records as intermediate. */
export function isScratchPath(filePath: string, workDir: string | null = null): boolean {
  return isWorkingPath(filePath, workDir) || looksLikeScratchCopy(filePath, workDir);
}
