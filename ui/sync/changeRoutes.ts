// Engine events about recorded changes and their undo, applied to the change log.
import { useChangeStore } from "../stores/changes";
import { str, type RouteTable } from "./routeTypes";

const changes = () => useChangeStore.getState();

export const CHANGE_ROUTES = {
  changeReverted: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const filePath = str(p.filePath);
      if (!filePath || !sid) return;
      if (str(p.revertScope) === "change") changes().markRevertedChange(sid, p);
      else changes().markRevertedFile(sid, filePath);
      window.dispatchEvent(
        new CustomEvent("halvon:file-tree-dirty", {
          detail: { sessionId: sid, filePath, reason: "change-reverted", at: Date.now() },
        }),
      );
    },
  },
} satisfies RouteTable;

/** The change log of a loaded session: the changes its assistant messages carry. */
export function changeLogFromMessages(
  sessionId: string,
  messages: { changes?: unknown[]; timestamp?: number }[],
): void {
  const list: unknown[] = [];
  for (const m of messages)
    for (const c of m.changes ?? [])
      list.push(c && typeof c === "object" && !("timestamp" in c) ? { ...c, timestamp: m.timestamp } : c);
  changes().setSessionChangeLog(sessionId, list);
}
