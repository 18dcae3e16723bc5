// Texts of code mode's worktree controls.
export const en: Record<string, string> = {
  "worktree.isolated": "This session works in an isolated git worktree; merge it to bring its changes back.",
  "worktree.branch": "Worktree: {branch}",
  "worktree.merge": "Merge",
  "worktree.merging": "Merging…",
  "worktree.mergeTip": "Merge this session's worktree branch into the branch it started from",
  "worktree.ask": "Isolated worktree",
  "worktree.askTip": "When on, a new code session works in a git worktree of its own instead of your checkout",
};

export const zh: Record<string, string> = {
  "worktree.isolated": "此会话在隔离的 git 工作树中工作；合并后其修改才会回到原分支。",
  "worktree.branch": "工作树：{branch}",
  "worktree.merge": "合并",
  "worktree.merging": "合并中…",
  "worktree.mergeTip": "将此会话的工作树分支合并回其起始分支",
  "worktree.ask": "隔离工作树",
  "worktree.askTip": "开启后，新的代码会话将在独立的 git 工作树中工作，而不是直接修改你的检出目录",
};
