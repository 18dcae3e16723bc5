// Which recorded changes the lists show: scratch and working files stay out of the way. The rule
// is shared with the engine (transport/generated/scratchPaths.ts), so both count the same files.
import type { Change } from "../../stores/changes";
import type { Mode } from "../../stores/types";
import { isWorkingPath, looksLikeScratchCopy, pathSegments } from "../../transport/generated/scratchPaths";

export function isShownChange(c: Change, mode: Mode): boolean {
  if (c.fileRole === "intermediate" || c.fileRole === "input_copy") return false;
  if (isWorkingPath(c.filePath)) return false;
  if (mode === "cowork" && c.type === "create" && looksLikeScratchCopy(c.filePath)) return false;
  return true;
}

export const fileName = (p: string) => pathSegments(p).pop() ?? p;
