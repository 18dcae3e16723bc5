import { beforeEach, describe, expect, it } from "vitest";
import { installFakeShell } from "../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "./router";
import { openSession } from "./sessionLoad";
import { findSession, useSessionStore } from "../stores/session";
import { useUIStore } from "../stores/ui";

const OTHER = "session_other";
const OTHER_WORKTREE = "/p/.halvon/worktrees/halvon-session-session-other";
let shell: ReturnType<typeof installFakeShell>;

beforeEach(() => {
  shell = installFakeShell();
  resetRouterForTests();
  const other = {
    id: OTHER,
    mode: "code" as const,
    title: "isolated work",
    createdAt: 1,
    updatedAt: 1,
    messageCount: 2,
    workDir: OTHER_WORKTREE,
    gitBranch: "halvon-session-session-other",
    pinned: false,
  };
  useSessionStore.setState({
    sessions: { chat: [], cowork: [], code: [other], cua: [] },
    streaming: {},
    messages: {},
    activeSessionId: { chat: null, cowork: null, code: OTHER, cua: null },
  });
  useUIStore.setState({ activeMode: "code" });
  useUIStore.getState().setWorkDir(OTHER_WORKTREE, "halvon-session-session-other");
});

describe("a scheduled job's run", () => {
  it("opens in the folder the run works in, not in the worktree of the session shown before", async () => {
    const job = { id: "job_1", name: "Nightly check", cron: "0 2 * * *", mode: "code", prompt: "check the build" };
    // What the engine says when the job runs: its conversation, then the folder it works in.
    routeEvent("jobRun", { jobId: "job_1", name: "Nightly check", sessionId: "session_job", job });
    routeEvent("workDirChanged", { path: "/p", git: { branch: "main" }, sessionId: "session_job" });
    // The session on screen keeps its own folder until the run's conversation is opened.
    expect(useUIStore.getState().workDir).toBe(OTHER_WORKTREE);

    const run = findSession("session_job");
    expect(run).toMatchObject({ workDir: "/p", gitBranch: "main" });
    useSessionStore.getState().setActiveSession("code", "session_job");
    await openSession("code", "session_job", run!.workDir, { gitBranch: run!.gitBranch });
    expect(useUIStore.getState()).toMatchObject({ workDir: "/p", gitBranch: "main" });
    expect(shell.calls("set_work_dir").map((c) => c.args)).toEqual([{ path: "/p", sessionId: "session_job" }]);
    expect(findSession(OTHER)?.workDir).toBe(OTHER_WORKTREE);
  });
});
