// Code mode's worktree controls: before a session is isolated, a switch that makes the next
// message ask the engine for a git worktree of the session's own; once it is, the branch and the
// merge button.
import { GitBranch, GitMerge } from "lucide-react";
import { create } from "zustand";
import { readStorage, writeStorage } from "../../platform/storage";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { findSession, useSessionStore } from "../../stores/session";
import { useToolsStore } from "../../stores/tools";

const KEY = "halvon_use_worktree";

function readChoice(): boolean {
  return readStorage(KEY) === "1";
}

export const useWorktreeChoice = create<{ on: boolean; set(on: boolean): void }>()((set) => ({
  on: readChoice(),
  set: (on) => {
    writeStorage(KEY, on ? "1" : "0"); // when refused, kept for this page only
    set({ on });
  },
}));

/**
 * Whether a session may still be isolated: nothing has been said in it yet. A session that already
 * worked in the checkout (a scheduled job's run, an earlier conversation) stays there, so the
 * switch neither shows nor asks for it.
 */
function isUnstarted(sessionId: string, state = useSessionStore.getState()): boolean {
  const session = findSession(sessionId, state);
  if (session?.worktreeBranch) return false;
  return !state.messages[sessionId]?.length && !state.streaming[sessionId] && !session?.messageCount;
}

/** Whether the next code message to this session asks for an isolated worktree; asked before it is added. */
export function wantsWorktree(mode: string, sessionId: string): boolean {
  if (mode !== "code" || !useWorktreeChoice.getState().on) return false;
  return isUnstarted(sessionId);
}

export async function mergeWorktree(sessionId: string): Promise<void> {
  const tools = useToolsStore.getState();
  tools.setMergeInProgress(sessionId, true);
  try {
    await invokeCommand("merge_worktree", { sessionId });
  } catch {
    useToolsStore.getState().setMergeInProgress(sessionId, false);
  }
}

export function WorktreeControl({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const on = useWorktreeChoice((s) => s.on);
  const branch = useSessionStore((s) => (sessionId ? (findSession(sessionId, s)?.worktreeBranch ?? null) : null));
  const streaming = useSessionStore((s) => (sessionId ? !!s.streaming[sessionId] : false));
  const merging = useToolsStore((s) => (sessionId ? !!s.mergeWorktreeInProgress[sessionId] : false));
  const unstarted = useSessionStore((s) => !sessionId || isUnstarted(sessionId, s));
  if (branch && sessionId)
    return (
      <>
        <span className="chip-button" title={`${t("worktree.branch", { branch })}\n${t("worktree.isolated")}`}>
          <GitBranch size={14} /> {branch}
        </span>
        {!streaming && (
          <button
            type="button"
            className="chip-button"
            data-testid="merge-worktree"
            disabled={merging}
            title={t("worktree.mergeTip")}
            onClick={() => void mergeWorktree(sessionId)}
          >
            <GitMerge size={14} /> {t(merging ? "worktree.merging" : "worktree.merge")}
          </button>
        )}
      </>
    );
  if (!unstarted) return null;
  return (
    <button
      type="button"
      className={"chip-button" + (on ? " active" : "")}
      aria-pressed={on}
      data-testid="worktree-toggle"
      title={t("worktree.askTip")}
      onClick={() => useWorktreeChoice.getState().set(!on)}
    >
      <GitBranch size={14} /> {t("worktree.ask")}
    </button>
  );
}
