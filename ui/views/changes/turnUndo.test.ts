import { beforeEach, describe, expect, it } from "vitest";
import { useChangeStore, type Change } from "../../stores/changes";
import { turnUndoState, undoable } from "./turnUndo";

const change = (filePath: string, turnId: string, ts: number, before: string | null, after: string): Change => ({
  filePath,
  type: before === null ? "create" : "edit",
  timestamp: ts,
  toolCallId: `call-${ts}`,
  turnId,
  before,
  after,
  stats: { additions: 1, deletions: before === null ? 0 : 1 },
});

describe("undo from a turn's card", () => {
  beforeEach(() => {
    useChangeStore.setState({ changeLog: {}, changes: {}, revertedFiles: {}, revertedChangeKeys: {} });
  });

  it("folds a file's writes in the turn, and knows what was undone or written again later", () => {
    const log = [
      change("/p/a.md", "t1", 1, "a0", "a1"),
      change("/p/a.md", "t1", 2, "a1", "a2"),
      change("/p/b.md", "t1", 3, null, "b1"),
      change("/p/c.md", "t1", 4, "c0", "c1"),
      change("/p/c.md", "t2", 5, "c1", "c2"),
    ];
    useChangeStore.setState({ changeLog: { s: log } });
    // The message keeps only each file's net change; the fold still starts at the turn's first write.
    const state = turnUndoState("s", [
      { filePath: "/p/a.md", toolCallId: "call-2", turnId: "t1" },
      { filePath: "/p/b.md", toolCallId: "call-3", turnId: "t1" },
      { filePath: "/p/c.md", toolCallId: "call-4", turnId: "t1" },
    ]);
    const a = state.get("/p/a.md")!;
    expect([a.change.before, a.change.after, a.change.toolCallId, undoable(a)]).toEqual(["a0", "a2", "call-2", true]);
    expect(state.get("/p/b.md")!.change.type).toBe("create");
    expect(state.get("/p/c.md")!.superseded).toBe(true);

    useChangeStore.setState({ revertedFiles: { s: { "/p/b.md": true } } });
    const after = turnUndoState("s", [{ filePath: "/p/b.md", toolCallId: "call-3", turnId: "t1" }]);
    expect([after.get("/p/b.md")!.reverted, undoable(after.get("/p/b.md")!)]).toEqual([true, false]);
    expect(turnUndoState("other", [{ filePath: "/p/a.md", toolCallId: "call-2", turnId: "t1" }]).size).toBe(0);
  });
});
