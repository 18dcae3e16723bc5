import * as fs from "node:fs";
import * as path from "node:path";
import type { FileRole } from "../protocol/generated/records";
import type { ChangeRecord, Session } from "../sessions/types";
import { fdPath, openDirNoFollow, readConfined, writeConfined } from "../util/confinedFs";
import { isScratchPath } from "../protocol/generated/scratchPaths";
import { lineStats } from "../protocol/generated/lineStats";

export class UndoError extends Error {}

export type { FileRole };
export const FILE_ROLES: readonly FileRole[] = ["final_output", "intermediate", "input_copy"];

export type RecordedChange = ChangeRecord & { fileRole?: FileRole };
export type ChangeInput = Omit<ChangeRecord, "timestamp" | "toolCallId" | "turnId" | "stats"> & {
  /** The role the model declared for the file, when it did. */
  fileRole?: FileRole;
};

/**
 * The role of a written file. A role the model declared wins; otherwise a file in a working or
 * backup place, or named like a scratch copy (the rule the page's change lists use too), is
 * intermediate, and a new file elsewhere is a deliverable. An edit of an existing file has no role of its own.
 */
export function fileRoleOf(
  filePath: string,
  type: ChangeRecord["type"],
  workDir: string | null,
  declared?: unknown,
): FileRole | undefined {
  if (typeof declared === "string" && (FILE_ROLES as readonly string[]).includes(declared)) return declared as FileRole;
  if (isScratchPath(filePath, workDir)) return "intermediate";
  return type === "create" ? "final_output" : undefined;
}

export function recordChange(
  session: Session,
  change: ChangeInput,
  toolCallId: string,
  turnId: string,
): RecordedChange {
  const last = session.changes[session.changes.length - 1];
  // Timestamps order the page's change log, so two changes never share one.
  const timestamp = Math.max(Date.now(), (last?.timestamp ?? 0) + 1);
  const { fileRole: declared, ...rest } = change;
  const fileRole = fileRoleOf(change.filePath, change.type, session.workDir, declared);
  const record: RecordedChange = {
    ...rest,
    ...(fileRole ? { fileRole } : {}),
    timestamp,
    toolCallId,
    turnId,
    stats: lineStats(change.type, change.before, change.after),
  };
  session.changes.push(record);
  return record;
}

export interface UndoRequest {
  filePath: string;
  toolCallId: string | null;
  /** The content the page expects back: its net change's "before"; undefined when not sent. */
  before?: string | null;
}

// A recorded path is the real path the tool wrote; undo acts on exactly that path and follows
// no link that may have been put on it since.
const MAX_UNDO_BYTES = 64 * 1024 * 1024;

function currentContent(file: string): string | null {
  try {
    return readConfined("/", file, MAX_UNDO_BYTES).data.toString("utf8");
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw new UndoError(`${file} cannot be read: ${(err as Error).message}`);
  }
}

/**
 * Reverts a recorded change, or the chain of changes of one file back to the content the
 * request names. Only the engine's own records are trusted for what to write and where:
 * the request merely picks a record. The file must still hold what the engine last wrote,
 * so that a user's later edits are never overwritten.
 */
export function undoChange(session: Session, req: UndoRequest): ChangeRecord[] {
  const ofFile = session.changes.filter((c) => c.filePath === req.filePath && !c.reverted);
  if (!ofFile.length) throw new UndoError(`No recorded change of ${req.filePath} is left to undo`);
  const target = req.toolCallId ? ofFile.find((c) => c.toolCallId === req.toolCallId) : ofFile[ofFile.length - 1];
  if (!target) throw new UndoError(`No recorded change of ${req.filePath} matches tool call ${req.toolCallId}`);
  const latest = ofFile[ofFile.length - 1];
  if (target !== latest) throw new UndoError(`${req.filePath} was changed again later; undo the later change first`);

  const chain = [target];
  if (req.before !== undefined && req.before !== target.before) {
    for (let i = ofFile.indexOf(target) - 1; i >= 0; i--) {
      const e = ofFile[i];
      if (e.after !== chain[0].before) break;
      chain.unshift(e);
      if (e.before === req.before) break;
    }
    if (chain[0].before !== req.before) chain.splice(0, chain.length - 1);
  }

  const now = currentContent(req.filePath);
  const expected = latest.type === "delete" ? null : latest.after;
  if (now !== expected)
    throw new UndoError(`${req.filePath} was modified after the assistant changed it; it was not undone`);

  const first = chain[0];
  try {
    if (first.before === null) {
      removeNoFollow(req.filePath);
    } else {
      writeConfined("/", req.filePath, Buffer.from(first.before, "utf8"));
    }
  } catch (err) {
    throw new UndoError(`${req.filePath} could not be restored: ${(err as Error).message}`);
  }
  for (const c of chain) c.reverted = true;
  return chain;
}

function removeNoFollow(file: string): void {
  let dirFd: number;
  try {
    dirFd = openDirNoFollow(path.dirname(file));
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return;
    throw err;
  }
  try {
    fs.rmSync(fdPath(dirFd, path.basename(file)), { force: true });
  } finally {
    fs.closeSync(dirFd);
  }
}
