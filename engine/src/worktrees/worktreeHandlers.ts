import type { HandlerContext } from "../handlers/context";
import { requireSessionId, type AreaHandlers, type Handler } from "../handlers/common";
import type { Session } from "../sessions/types";
import { errorText, str } from "../util/params";
import { RequestError } from "../util/requestError";
import { initGitRepo, WorktreeError, type WorktreeState } from "./worktrees";

/** What this area's handlers use of the engine. */
type WorktreeContext = Pick<HandlerContext, "emitter" | "saveSession" | "sessions" | "turns" | "worktrees">;

function emitWorktree(engine: WorktreeContext, sessionId: string, s: WorktreeState | null): void {
  engine.emitter.emit("worktreeChanged", {
    sessionId,
    active: s !== null,
    branchName: s?.branchName ?? null,
    baseBranch: s?.baseBranch ?? null,
    worktreePath: s?.worktreePath ?? null,
  });
}

/** Gives a session its own worktree before a turn works in it; a folder without git only warns. */
export async function ensureWorktree(engine: WorktreeContext, session: Session): Promise<void> {
  if (!session.workDir) return;
  try {
    const s = await engine.worktrees.create(session.id, session.workDir);
    if (session.workDir !== s.worktreePath) {
      session.workDir = s.worktreePath;
      engine.saveSession(session);
    }
    emitWorktree(engine, session.id, s);
  } catch (err) {
    const message = errorText(err);
    const notRepo = /not a git repository/.test(message);
    const noGit = /ENOENT|spawn git/.test(message);
    engine.emitter.emit("gitWarning", {
      sessionId: session.id,
      type: noGit ? "no-git" : notRepo ? "not-a-repo" : "worktree-failed",
      path: session.workDir,
      message,
    });
  }
}

const getWorktreeStatus: Handler<"getWorktreeStatus", WorktreeContext> = (engine, params) => {
  const sessionId = requireSessionId(params);
  emitWorktree(engine, sessionId, engine.worktrees.get(sessionId));
};

const mergeWorktree: Handler<"mergeWorktree", WorktreeContext> = async (engine, params) => {
  const sessionId = requireSessionId(params);
  if (engine.turns.has(sessionId))
    throw new RequestError("busy", "Cannot merge while the session is answering; stop it first");
  engine.emitter.emit("mergeWorktreeState", { sessionId, inProgress: true });
  try {
    const s = await engine.worktrees.merge(sessionId);
    const session = engine.sessions.get(sessionId);
    if (session) {
      session.workDir = s.originalWorkDir;
      engine.saveSession(session);
    }
    engine.emitter.emit("mergeWorktreeState", { sessionId, inProgress: false });
    engine.emitter.emit("sessionMerged", {
      sessionId,
      branchName: s.branchName,
      baseBranch: s.baseBranch,
      cleanup: { clearChanges: true, completeInProgressTodos: true },
    });
    emitWorktree(engine, sessionId, null);
  } catch (err) {
    const conflicts = err instanceof WorktreeError ? err.conflicts : [];
    engine.emitter.emit("mergeWorktreeState", { sessionId, inProgress: false, error: errorText(err), conflicts });
    throw new RequestError("failed", errorText(err), { conflicts });
  }
};

const initGitRepoHandler: Handler<"initGitRepo", WorktreeContext> = async (engine, params) => {
  const dir = str(params, "path");
  if (dir === null) throw new RequestError("invalid_params", '"path" must be text');
  try {
    await initGitRepo(dir.trim());
  } catch (err) {
    throw new RequestError("failed", errorText(err), { path: dir });
  }
  engine.emitter.emit("gitRepoInitialized", { path: dir, ok: true });
};

export const WORKTREE_HANDLERS = {
  getWorktreeStatus,
  mergeWorktree,
  initGitRepo: initGitRepoHandler,
} satisfies AreaHandlers<WorktreeContext>;
