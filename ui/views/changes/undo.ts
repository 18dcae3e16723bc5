// Undo of recorded changes, refused on the page too when a file was edited after the assistant:
// the engine checks again before it writes anything.
import { invokeCommand } from "../../transport/invoke";
import { changeKey, useChangeStore, type Change } from "../../stores/changes";
import { lineStats } from "../../transport/generated/lineStats";
import type { Mode } from "../../stores/types";
import { chainOf, editedOnDisk, readCurrent } from "./diskCheck";
import { isShownChange } from "./visibility";

const store = () => useChangeStore.getState();

// The engine checks the disk again at any size before it writes; "after" is always sent so that
// it can.
export function undoPayload(c: Change) {
  return {
    filePath: c.filePath,
    type: c.type,
    before: c.before,
    after: c.after,
    turnId: c.turnId ?? null,
    timestamp: c.timestamp,
    toolCallId: c.toolCallId,
    stats: c.stats,
    revertScope: "change",
  };
}

/** Compares the file with the chain's last write; sets or clears the display override. Returns whether it differs. */
export async function refreshExternalEdit(sessionId: string, net: Change, mode: Mode): Promise<boolean> {
  const s = store();
  const shown = (s.changeLog[sessionId] ?? []).filter((c) => isShownChange(c, mode));
  const { chain } = chainOf(shown, net.filePath, (c) => s.isChangeReverted(sessionId, c));
  const last = chain[chain.length - 1];
  const now = await readCurrent(net.filePath);
  if (now === undefined || !last || now === last.after) {
    store().clearDisplayChangeOverride(sessionId, net.filePath);
    return false;
  }
  const first = chain[0];
  const creation = first?.type === "create" || net.type === "create";
  const before = creation ? null : (first?.before ?? net.before);
  const type = creation ? "create" : net.type;
  store().setDisplayChangeOverride(sessionId, {
    ...net,
    type,
    before,
    after: now,
    stats: lineStats(type, before, now),
  });
  return true;
}

export type UndoOutcome = { blocked: string[] } | { done: true };

export async function undoFile(sessionId: string, net: Change, mode: Mode): Promise<UndoOutcome> {
  const s = store();
  const shown = (s.changeLog[sessionId] ?? []).filter((c) => isShownChange(c, mode));
  const { gaps } = chainOf(shown, net.filePath, (c) => s.isChangeReverted(sessionId, c));
  const external = await refreshExternalEdit(sessionId, net, mode);
  if (gaps.length || external || (await editedOnDisk(net))) return { blocked: [net.filePath] };
  await invokeCommand("undo_change", { sessionId, ...undoPayload(net) }).catch(() => undefined);
  return { done: true };
}

export async function undoAllFiles(sessionId: string, mode: Mode): Promise<UndoOutcome> {
  const s = store();
  const nets = (s.changes[sessionId] ?? []).filter((c) => isShownChange(c, mode));
  const shown = (s.changeLog[sessionId] ?? []).filter((c) => isShownChange(c, mode));
  const blocked = new Set<string>();
  for (const net of nets) {
    if (chainOf(shown, net.filePath, (c) => s.isChangeReverted(sessionId, c)).gaps.length) blocked.add(net.filePath);
    if (await refreshExternalEdit(sessionId, net, mode)) blocked.add(net.filePath);
    if (await editedOnDisk(net)) blocked.add(net.filePath);
  }
  if (blocked.size) return { blocked: [...blocked] };
  if (nets.length)
    await invokeCommand("undo_all", { sessionId, changes: nets.map(undoPayload) }).catch(() => undefined);
  return { done: true };
}

export const isReverted = (sessionId: string, c: Change) =>
  !!store().revertedFiles[sessionId]?.[c.filePath] || !!store().revertedChangeKeys[sessionId]?.[changeKey(c)];
