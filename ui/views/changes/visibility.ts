// Which recorded changes the lists show: scratch and working files stay out of the way. The rule
// is the engine's own (transport/generated/scratchPaths.ts), so both count the same files.
import type { Change } from "../../stores/changes";
import type { Mode } from "../../stores/types";
import { isScratchPath, isWorkingPath, pathSegments } from "../../transport/generated/scratchPaths";

export function isShownChange(c: Change, mode: Mode): boolean {
  if (c.fileRole === "intermediate" || c.fileRole === "input_copy") return false;
  if (isWorkingPath(c.filePath)) return false;
  // The engine gives every file it creates a role, judged with the work folder in view; a change
  // without one (from an older session) is judged here by the same rule.
  if (mode === "cowork" && c.type === "create" && !c.fileRole && isScratchPath(c.filePath)) return false;
  return true;
}

export const fileName = (p: string) => pathSegments(p).pop() ?? p;
