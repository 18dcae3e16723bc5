import * as fs from "node:fs";
import * as path from "node:path";
import { readJsonFile, writeJsonAtomic } from "../util/atomicFile";
import { obj } from "../util/params";
import { isInside } from "../util/workPaths";
import { git, gitOk } from "./git";

export interface WorktreeState {
  sessionId: string;
  repoRoot: string;
  baseBranch: string;
  branchName: string;
  worktreePath: string;
  originalWorkDir: string;
}

export class WorktreeError extends Error {
  constructor(
    message: string,
    readonly conflicts: string[] = [],
  ) {
    super(message);
  }
}

/** The folder of a repository that holds its sessions' worktrees. */
const WORKTREES_FOLDER = path.join(".halvon", "worktrees");

/**
 * The project a folder belongs to: for a folder inside a session's worktree, the repository the
 * worktree was made from (the path before the worktrees folder, as the page groups it); any other
 * folder is its own.
 */
export function projectFolderOf(dir: string): string {
  const at = dir.indexOf(`${path.sep}${WORKTREES_FOLDER}${path.sep}`);
  return at > 0 ? dir.slice(0, at) : dir;
}

/** The branch of a session's worktree, as the page derives it too. */
export function worktreeBranch(sessionId: string): string {
  return `halvon-session-${sessionId.replace(/[^A-Za-z0-9]/g, "-")}`.slice(0, 30);
}

// Commits made for the user carry an identity even where git has none configured.
async function identityEnv(cwd: string): Promise<Record<string, string>> {
  const name = (await git(cwd, ["config", "--get", "user.name"])).stdout.trim();
  const email = (await git(cwd, ["config", "--get", "user.email"])).stdout.trim();
  const env: Record<string, string> = {};
  if (!name) Object.assign(env, { GIT_AUTHOR_NAME: "Halvon", GIT_COMMITTER_NAME: "Halvon" });
  if (!email) Object.assign(env, { GIT_AUTHOR_EMAIL: "halvon@localhost", GIT_COMMITTER_EMAIL: "halvon@localhost" });
  return env;
}

/** One git worktree per session that asks for one, kept in a file under the app home. */
export class Worktrees {
  private readonly file: string;
  private states = new Map<string, WorktreeState>();
  private readonly merging = new Set<string>();

  constructor(appHome: string) {
    this.file = path.join(appHome, "engine", "worktrees.json");
    try {
      const data = obj(readJsonFile(this.file));
      for (const [id, v] of Object.entries(data ?? {})) {
        const s = obj(v);
        if (s && typeof s.worktreePath === "string" && typeof s.repoRoot === "string")
          this.states.set(id, s as unknown as WorktreeState);
      }
    } catch {
      // No worktrees yet.
    }
  }

  private save(): void {
    writeJsonAtomic(this.file, Object.fromEntries(this.states));
  }

  get(sessionId: string): WorktreeState | null {
    const s = this.states.get(sessionId);
    if (s && !fs.existsSync(s.worktreePath)) {
      // Removed behind our back (by hand or by git worktree prune): the session has none any more.
      this.states.delete(sessionId);
      this.save();
      return null;
    }
    return s ?? null;
  }

  isMerging(sessionId: string): boolean {
    return this.merging.has(sessionId);
  }

  /** Creates the session's worktree from the work directory's current commit (or returns the existing one). */
  async create(sessionId: string, workDir: string): Promise<WorktreeState> {
    const existing = this.get(sessionId);
    if (existing) return existing;
    const top = await git(workDir, ["rev-parse", "--show-toplevel"]);
    if (top.code !== 0) throw new WorktreeError(`${workDir} is not a git repository`);
    const repoRoot = fs.realpathSync(top.stdout.trim());
    const head = await git(repoRoot, ["rev-parse", "--verify", "HEAD"]);
    if (head.code !== 0)
      throw new WorktreeError("The repository has no commit yet; commit once before isolating a session");
    const baseBranch = (await gitOk(repoRoot, ["rev-parse", "--abbrev-ref", "HEAD"])).trim();
    const branchName = worktreeBranch(sessionId);
    const worktreePath = path.join(repoRoot, WORKTREES_FOLDER, branchName);
    await this.ignoreWorktrees(repoRoot);
    await gitOk(repoRoot, ["worktree", "add", "-b", branchName, worktreePath, "HEAD"]);
    const real = fs.realpathSync(workDir);
    const state: WorktreeState = {
      sessionId,
      repoRoot,
      baseBranch,
      branchName,
      worktreePath: isInside(repoRoot, real) ? path.join(worktreePath, path.relative(repoRoot, real)) : worktreePath,
      originalWorkDir: workDir,
    };
    this.states.set(sessionId, state);
    this.save();
    return state;
  }

  // The worktrees live inside the repository; they must never show up as untracked files there.
  private async ignoreWorktrees(repoRoot: string): Promise<void> {
    const gitDir = (await gitOk(repoRoot, ["rev-parse", "--git-common-dir"])).trim();
    const exclude = path.resolve(repoRoot, gitDir, "info", "exclude");
    const current = fs.existsSync(exclude) ? fs.readFileSync(exclude, "utf8") : "";
    if (!current.split("\n").includes("/.halvon/worktrees/")) {
      fs.mkdirSync(path.dirname(exclude), { recursive: true });
      fs.appendFileSync(exclude, `${current && !current.endsWith("\n") ? "\n" : ""}/.halvon/worktrees/\n`);
    }
  }

  /**
   * Commits the session's work on its branch and merges it into the base branch of the
   * main folder. A conflict aborts the merge and leaves everything as it was: the user
   * resolves it, never this code.
   */
  async merge(sessionId: string): Promise<WorktreeState> {
    const s = this.get(sessionId);
    if (!s) throw new WorktreeError("This session has no worktree to merge");
    if (this.merging.has(sessionId)) throw new WorktreeError("A merge of this session is already running");
    this.merging.add(sessionId);
    try {
      const wtRoot = path.join(s.repoRoot, WORKTREES_FOLDER, s.branchName);
      const env = await identityEnv(wtRoot);
      await gitOk(wtRoot, ["add", "-A"]);
      const staged = await git(wtRoot, ["diff", "--cached", "--quiet"]);
      if (staged.code !== 0) await gitOk(wtRoot, ["commit", "-q", "-m", `Work of Halvon session ${sessionId}`], env);

      const current = (await gitOk(s.repoRoot, ["rev-parse", "--abbrev-ref", "HEAD"])).trim();
      if (current !== s.baseBranch)
        throw new WorktreeError(
          `The main folder is on branch ${current}, not ${s.baseBranch}; switch back to ${s.baseBranch} to merge`,
        );
      const merged = await git(
        s.repoRoot,
        ["merge", "--no-ff", "--no-edit", "-m", `Merge ${s.branchName}`, s.branchName],
        await identityEnv(s.repoRoot),
      );
      if (merged.code !== 0) {
        const conflicts = (await git(s.repoRoot, ["diff", "--name-only", "--diff-filter=U"])).stdout
          .split("\n")
          .filter(Boolean);
        await git(s.repoRoot, ["merge", "--abort"]);
        if (conflicts.length)
          throw new WorktreeError(
            `Merging ${s.branchName} into ${s.baseBranch} conflicts in ${conflicts.join(", ")}; nothing was merged`,
            conflicts,
          );
        throw new WorktreeError(`The merge failed: ${(merged.stderr || merged.stdout).trim()}`);
      }
      await gitOk(s.repoRoot, ["worktree", "remove", "--force", wtRoot]);
      await git(s.repoRoot, ["branch", "-D", s.branchName]);
      this.states.delete(sessionId);
      this.save();
      return s;
    } finally {
      this.merging.delete(sessionId);
    }
  }
}

export async function initGitRepo(dir: string): Promise<void> {
  if (!path.isAbsolute(dir) || !fs.existsSync(dir) || !fs.statSync(dir).isDirectory())
    throw new WorktreeError(`Not an existing folder: ${dir}`);
  await gitOk(dir, ["init", "-q"]);
}
