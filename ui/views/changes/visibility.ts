// Which recorded changes the lists show: scratch and working files stay out of the way.
import type { Change } from "../../stores/changes";
import type { Mode } from "../../stores/types";

const WORKING_SEGMENTS = new Set([".halvon_working", "halvon_working", ".halvon", "halvon_attachments"]);
const SCRATCH_SEGMENTS = new Set([
  "backup",
  "backups",
  "working-copy",
  "working_copy",
  "workcopy",
  "autosave",
  "auto-save",
  "halvon-staged",
]);
const SCRATCH_WORD = /(^|[._-])(backup|working-copy|working_copy|workcopy|autosave|auto-save)($|[._-])/i;

const segments = (p: string) => p.replace(/\\/g, "/").split("/").filter(Boolean);

export function looksLikeScratchCopy(path: string): boolean {
  const segs = segments(path);
  const name = segs[segs.length - 1] ?? "";
  if (segs.slice(0, -1).some((s) => SCRATCH_SEGMENTS.has(s.toLowerCase()))) return true;
  if (/\.(pptx|docx|xlsx|pdf)\.html?$/i.test(name)) return true;
  if (name.endsWith("~")) return true;
  if (/\.(bak|backup|tmp|temp|orig|old)(\.[^.]+)?$/i.test(name)) return true;
  if (SCRATCH_WORD.test(name)) return true;
  return /\(\s*copy\s*\d*\s*\)/i.test(name);
}

export function isShownChange(c: Change, mode: Mode): boolean {
  if (c.fileRole === "intermediate" || c.fileRole === "input_copy") return false;
  const working = segments(c.filePath).some((s) => WORKING_SEGMENTS.has(s));
  if (working) return false;
  if (mode === "cowork" && c.type === "create" && looksLikeScratchCopy(c.filePath)) return false;
  return true;
}

export const fileName = (p: string) => segments(p).pop() ?? p;
