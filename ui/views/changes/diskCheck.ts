// What the file holds on disk now, to tell whether someone edited it after the assistant.
import { invokeCommand } from "../../transport/invoke";
import type { Change } from "../../stores/changes";

/** The file's text, the empty text when it is gone, or undefined when it cannot be read. */
export async function readCurrent(path: string): Promise<string | undefined> {
  try {
    const exists = await invokeCommand("renderer_fs_exists", { path });
    if (exists === false) return "";
    const r = await invokeCommand("renderer_fs_read_text_file", { path });
    return typeof r === "string" ? r : undefined;
  } catch {
    return undefined;
  }
}

const DISK_COMPARE_LIMIT = 50_000;

/** Edited on disk: a (not too large) file whose content is no longer what the assistant wrote. */
export async function editedOnDisk(c: Change): Promise<boolean> {
  if (c.after.length >= DISK_COMPARE_LIMIT) return false;
  const now = await readCurrent(c.filePath);
  if (now === undefined) return false;
  if (c.type === "delete") return now !== "";
  return now !== c.after;
}

/** The file's shown entries in order, and whether someone wrote it between two of them. */
export function chainOf(log: Change[], path: string, isReverted: (c: Change) => boolean) {
  const chain = log
    .filter((c) => c.filePath === path && !isReverted(c))
    .sort((a, b) => a.timestamp - b.timestamp || a.toolCallId.localeCompare(b.toolCallId));
  const gaps: number[] = [];
  for (let i = 1; i < chain.length; i++)
    if (chain[i].before !== null && chain[i].before !== chain[i - 1].after) gaps.push(i);
  return { chain, gaps };
}
