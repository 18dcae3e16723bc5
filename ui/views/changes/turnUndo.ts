// Undo from a turn's card in the conversation: a file at a time or the whole turn. Only what the
// turn itself wrote is undone, only while it is still the file's latest write, and never over an
// edit made after it.
import { invokeCommand } from "../../transport/invoke";
import { useChangeStore, type Change } from "../../stores/changes";
import type { ChangeRecord } from "../../stores/messages";
import { editedOnDisk } from "./diskCheck";
import { undoPayload, type UndoOutcome } from "./undo";

export interface TurnFileUndo {
  filePath: string;
  /** The turn's writes of the file folded into one: the first one's before, the last one's after. */
  change: Change;
  reverted: boolean;
  superseded: boolean;
}

const store = () => useChangeStore.getState();

/** The turn's files as the change log knows them; a file missing from the log has no undo. */
export function turnUndoState(sessionId: string, records: ChangeRecord[] | undefined): Map<string, TurnFileUndo> {
  const log = store().changeLog[sessionId] ?? [];
  const list = records ?? [];
  const files = new Set(list.map((r) => r.filePath));
  const turns = new Set(list.map((r) => r.turnId).filter((t): t is string => typeof t === "string" && !!t));
  const calls = new Set(list.map((r) => `${r.filePath}\0${r.toolCallId ?? ""}`));
  // The message may keep only a file's net change; every write of the turn counts.
  const mine = log
    .filter(
      (c) =>
        files.has(c.filePath) &&
        ((c.turnId !== undefined && turns.has(c.turnId)) || calls.has(`${c.filePath}\0${c.toolCallId}`)),
    )
    .sort((a, b) => a.timestamp - b.timestamp || a.toolCallId.localeCompare(b.toolCallId));
  const byFile = new Map<string, Change[]>();
  for (const c of mine) byFile.set(c.filePath, [...(byFile.get(c.filePath) ?? []), c]);
  const out = new Map<string, TurnFileUndo>();
  for (const [filePath, list] of byFile) {
    const live = list.filter((c) => !store().isChangeReverted(sessionId, c));
    const first = live[0] ?? list[0];
    const last = live.at(-1) ?? list.at(-1)!;
    out.set(filePath, {
      filePath,
      change: { ...last, before: first.before, type: first.type === "create" ? "create" : last.type },
      reverted: live.length === 0,
      superseded: live.length > 0 && store().isChangeSuperseded(sessionId, last),
    });
  }
  return out;
}

export const undoable = (f: TurnFileUndo) => !f.reverted && !f.superseded;

export async function undoTurnFile(sessionId: string, f: TurnFileUndo): Promise<UndoOutcome> {
  if (!undoable(f)) return { done: true };
  if (await editedOnDisk(f.change)) return { blocked: [f.filePath] };
  await invokeCommand("undo_change", { sessionId, ...undoPayload(f.change) }).catch(() => undefined);
  return { done: true };
}

export async function undoTurn(sessionId: string, files: TurnFileUndo[]): Promise<UndoOutcome> {
  const todo = files.filter(undoable);
  const blocked: string[] = [];
  for (const f of todo) if (await editedOnDisk(f.change)) blocked.push(f.filePath);
  if (blocked.length) return { blocked };
  if (todo.length)
    await invokeCommand("undo_all", { sessionId, changes: todo.map((f) => undoPayload(f.change)) }).catch(
      () => undefined,
    );
  return { done: true };
}
