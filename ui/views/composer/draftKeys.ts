// Which unsent draft the composer shows: one per session, and one per workspace before its first
// message (Work and Code without a folder share the mode's "no folder" draft).
import type { Mode } from "../../stores/types";

const NO_FOLDER = "__no_workdir__";

export function draftKeyOf(mode: Mode, sessionId: string | null, workDir: string | null): string {
  return sessionId
    ? `${mode}::session::${sessionId}`
    : `${mode}::workspace::${(workDir ?? "").replace(/[\\/]+$/, "") || NO_FOLDER}`;
}

/**
 * Whether what was typed goes along to the next draft rather than staying behind: a message
 * written before a folder was chosen is meant for the folder chosen next, in the same mode.
 */
export function draftMovesAlong(from: string, to: string): boolean {
  const noFolder = `::workspace::${NO_FOLDER}`;
  if (from === to || !from.endsWith(noFolder)) return false;
  return to.startsWith(from.slice(0, -noFolder.length) + "::");
}
