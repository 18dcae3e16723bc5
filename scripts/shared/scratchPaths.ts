// Which written files are scratch: the engine marks them "intermediate" when it records a change,
// and the page keeps them out of its lists. Both sides use this one rule, so the counts agree.

/** Folders of the engine's own working copies and attachments. */
export const WORKING_SEGMENTS: ReadonlySet<string> = new Set([
  ".halvon_working",
  "halvon_working",
  "halvon_attachments",
  ".halvon",
]);

/** Folders that hold temporary, backup or working copies. */
export const SCRATCH_SEGMENTS: ReadonlySet<string> = new Set([
  "backup",
  "backups",
  "working-copy",
  "working_copy",
  "workcopy",
  "autosave",
  "auto-save",
  "halvon-staged",
  "tmp",
  "temp",
  "scratch",
]);

/** File names of editor backups, temporary files and working copies. */
export const SCRATCH_NAME =
  /(~$)|(\.(bak|backup|tmp|temp|orig|old)(\.[^.]+)?$)|((^|[._-])(backup|working-copy|working_copy|workcopy|autosave|auto-save)([._-]|$))/i;

const normalized = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

/**
 * The parts of `filePath` that say anything about it: those below the work folder when it lies
 * inside one (where the work folder itself lies, a temporary folder say, does not count).
 */
export function pathSegments(filePath: string, workDir: string | null = null): string[] {
  const file = normalized(filePath);
  const root = workDir ? normalized(workDir) : null;
  const inside = root !== null && file.startsWith(`${root}/`);
  return (inside ? file.slice(root.length + 1) : file).split("/").filter(Boolean);
}

/** A file inside one of the engine's own working folders. */
export function isWorkingPath(filePath: string, workDir: string | null = null): boolean {
  return pathSegments(filePath, workDir)
    .slice(0, -1)
    .some((s) => WORKING_SEGMENTS.has(s.toLowerCase()));
}

/** A working, temporary or backup file, by the folders it lies in or by its name. */
export function isScratchPath(filePath: string, workDir: string | null = null): boolean {
  const segments = pathSegments(filePath, workDir);
  const folders = segments.slice(0, -1).map((s) => s.toLowerCase());
  if (folders.some((s) => WORKING_SEGMENTS.has(s) || SCRATCH_SEGMENTS.has(s))) return true;
  return SCRATCH_NAME.test(segments.at(-1) ?? "");
}
