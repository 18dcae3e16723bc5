import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineWithModel, loadSourceModule, tempDir, until } from "./helpers.mjs";

test("a job due in a second runs once in a session of its own, in the project of the folder the page shows, and is kept; toggled off it does not run", async (t) => {
  const { fake, e } = await engineWithModel(t);
  // The page starts up showing the folder of the session it had open, here another session's worktree.
  const repo = join(e.home, "repo");
  mkdirSync(repo);
  const g = gitInit(repo);
  const root = realpathSync(repo);
  const otherWorktree = join(root, ".halvon", "worktrees", "halvon-session-other");
  g("worktree", "add", "-q", "-b", "halvon-session-other", otherWorktree);
  e.send("setWorkDir", { path: otherWorktree });
  await e.waitFor("workDirChanged", (d) => d.sessionId === null);

  const due = new Date(Date.now() + 1200).toISOString();
  e.send("createJob", { name: "Morning", cron: due, mode: null, prompt: "good morning job" });
  const created = (await e.waitFor("jobCreated")).data;
  assert.equal(created.ok, true);
  const ran = await e.waitFor("jobRun", (d) => d.jobId === created.job.id, { timeoutMs: 5000 });
  // Right after its conversation, the page hears the folder the run works in.
  const told = await e.waitFor("workDirChanged", (d) => d.sessionId === ran.data.sessionId);
  assert.equal(e.events.indexOf(told), e.events.indexOf(ran) + 1);
  const { _appInstanceId, _sidecarPid, ...folder } = told.data;
  assert.deepEqual(folder, { path: root, git: { branch: "main" }, sessionId: ran.data.sessionId });
  await e.waitFor("complete", (d) => d.sessionId === ran.data.sessionId);
  assert.equal(fake.requests.at(-1).messages.at(-1).content, "good morning job");

  // Due once a minute, three seconds from now, but switched off before that: it never runs. (A
  // job due every second could fall due between its creation and the switch on a busy machine.)
  const tickerDue = Date.now() + 3000;
  e.send("createJob", { name: "Ticker", cron: `${new Date(tickerDue).getSeconds()} * * * * *`, mode: "chat", prompt: "tick" });
  const ticker = (await e.waitFor("jobCreated", (d) => d.job?.name === "Ticker")).data.job;
  e.send("toggleJob", { id: ticker.id });
  await e.waitFor("jobToggled", (d) => d.id === ticker.id && d.enabled === false);
  // A job on the same schedule, created later, runs twice: every run of the others that was
  // due by then has been announced before its second.
  const from = e.events.length;
  e.send("createJob", { name: "Clock", cron: "* * * * * *", mode: "chat", prompt: "tock" });
  const clock = (await e.waitFor("jobCreated", (d) => d.job?.name === "Clock", { from })).data.job;
  const runsOf = (/** @type {string} */ id) => e.named("jobRun").filter((x) => x.data.jobId === id);
  await e.waitFor("jobRun", () => runsOf(clock.id).length >= 2, { from, timeoutMs: 10_000 });
  // Past the switched-off job's time, with a second to spare for a run that would have come.
  await new Promise((r) => setTimeout(r, Math.max(0, tickerDue + 1000 - Date.now())));
  e.send("deleteJob", { id: clock.id });
  await e.waitFor("jobDeleted", (d) => d.id === clock.id);
  assert.equal(runsOf(created.job.id).length, 1, "a one-off date runs once");
  assert.equal(runsOf(ticker.id).length, 0);
  const saved = JSON.parse(readFileSync(join(e.appHome, "engine", "jobs.json"), "utf8"));
  assert.equal(saved.jobs[0].runCount, 1);
  assert.equal(saved.jobs[0].lastSessionId, ran.data.sessionId);
  e.send("listJobs", {});
  const list = await e.waitFor(
    "jobList",
    (d) => d.jobs.length === 2 && d.jobs.some((j) => j.nextRunAt === null && !j.enabled),
  );
  assert.deepEqual(
    list.data.jobs.map((j) => j.name),
    ["Morning", "Ticker"],
  );
  e.send("deleteJob", { id: ticker.id });
  await e.waitFor("jobDeleted", (d) => d.id === ticker.id);

  // A job described wrongly is answered once, by the event the dialog waits on; a request the
  // page never sends fails as any request does. The list asked for next comes after either.
  /** @type {Array<[object, string, RegExp]>} */
  const bad = [
    [{ name: "x", cron: "every day at noon", mode: null, prompt: "p" }, "jobCreated", /Invalid schedule/],
    [{ name: "x", cron: "* * * * *", mode: null, prompt: "  " }, "jobCreated", /needs a prompt/],
    [{ name: "x", cron: 5, mode: null, prompt: "p" }, "methodError", /"cron" must be text/],
  ];
  for (const [params, answer, re] of bad) {
    const from = e.events.length;
    e.send("createJob", params);
    e.send("listJobs", {});
    const listed = await e.waitFor("jobList", () => true, { from });
    const answers = e.events
      .slice(from, e.events.indexOf(listed))
      .filter((x) => x.event === "jobCreated" || (x.event === "methodError" && x.data.method === "createJob"));
    assert.deepEqual(
      answers.map((x) => [x.event, x.data.ok ?? null]),
      [[answer, answer === "jobCreated" ? false : null]],
    );
    assert.match(answers[0].data.error ?? answers[0].data.message, re);
  }
  e.send("toggleJob", { id: "job_nope" });
  assert.match((await e.waitFor("methodError", (d) => d.method === "toggleJob")).data.message, /Unknown job/);
});

test("a folder inside a session's worktree stands for its project; any other folder for itself", async () => {
  const { projectFolderOf } = await loadSourceModule("worktrees/worktrees.ts", "worktrees");
  for (const [dir, project] of [
    ["/p/.halvon/worktrees/halvon-session-a", "/p"],
    ["/p/.halvon/worktrees/halvon-session-a/src/lib", "/p"],
    ["/p/.halvon/worktrees/a/q/.halvon/worktrees/b", "/p"],
    ["/p/.halvon/worktrees", "/p/.halvon/worktrees"],
    ["/p/.halvon/worktrees-old/a", "/p/.halvon/worktrees-old/a"],
    ["/.halvon/worktrees/a", "/.halvon/worktrees/a"],
    ["/p", "/p"],
  ])
    assert.equal(projectFolderOf(dir), project, dir);
});

function gitInit(dir) {
  const g = (...args) =>
    execFileSync("git", args, {
      cwd: dir,
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: "t",
        GIT_AUTHOR_EMAIL: "t@t",
        GIT_COMMITTER_NAME: "t",
        GIT_COMMITTER_EMAIL: "t@t",
      },
    }).toString();
  g("init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "one\ntwo\nthree\n");
  g("add", "-A");
  g("commit", "-qm", "first");
  return g;
}

test("a session working in a folder of its repository works in the same folder of its worktree", async () => {
  const { Worktrees } = await loadSourceModule("worktrees/worktrees.ts", "worktrees");
  const home = tempDir();
  mkdirSync(join(home, "repo"));
  gitInit(join(home, "repo"));
  const repo = realpathSync(join(home, "repo"));
  const worktrees = new Worktrees(join(home, "app"));
  for (const [sessionId, folder] of [
    ["top", ""],
    ["sub", "src"],
    ["dots", "..notes"],
  ]) {
    mkdirSync(join(repo, folder), { recursive: true });
    const state = await worktrees.create(sessionId, join(repo, folder));
    assert.equal(state.worktreePath, join(repo, ".halvon", "worktrees", `halvon-session-${sessionId}`, folder), folder);
  }
});

test("a worktree is created for a code session, changed, merged; a conflict is reported and nothing merged", async (t) => {
  const { fake, e } = await engineWithModel(t, { HALVON_ENGINE_PERMISSION_MODE: "bypass" });
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const repo = join(e.home, "repo");
  mkdirSync(repo);
  const g = gitInit(repo);
  const root = realpathSync(repo);
  e.send("setWorkDir", { path: root, sessionId: "wt1" });

  fake.enqueue(
    { toolCalls: [{ id: "w1", name: "Write", arguments: { file_path: "b.txt", content: "new file\n" } }] },
    { text: "written" },
  );
  e.send("send", {
    message: "add b",
    mode: "code",
    sessionId: "wt1",
    attachments: [],
    traceId: null,
    useWorktree: true,
  });
  const wt = (await e.waitFor("worktreeChanged", (d) => d.sessionId === "wt1")).data;
  assert.equal(wt.active, true);
  assert.equal(wt.branchName, "halvon-session-wt1");
  assert.equal(wt.baseBranch, "main");
  assert.equal(wt.worktreePath, join(root, ".halvon", "worktrees", "halvon-session-wt1"));
  await e.waitFor("complete", (d) => d.sessionId === "wt1");
  assert.ok(existsSync(join(wt.worktreePath, "b.txt")));
  assert.ok(!existsSync(join(root, "b.txt")), "the user folder is untouched until the merge");
  assert.equal(g("status", "--porcelain"), "", "the worktree folder does not show in the repository");

  e.send("getWorktreeStatus", { sessionId: "wt1" });
  await e.waitFor("worktreeChanged", (d) => d.sessionId === "wt1" && d.active, { from: e.events.length - 1 });
  e.send("mergeWorktree", { sessionId: "wt1" });
  const merged = await e.waitFor("sessionMerged", (d) => d.sessionId === "wt1");
  assert.deepEqual(merged.data.cleanup, { clearChanges: true, completeInProgressTodos: true });
  await e.waitFor("worktreeChanged", (d) => d.sessionId === "wt1" && d.active === false);
  assert.equal(readFileSync(join(root, "b.txt"), "utf8"), "new file\n");
  assert.ok(!existsSync(wt.worktreePath));
  assert.doesNotMatch(g("branch"), /halvon-session-wt1/);

  // Both sides change the same line: the merge stops, reports the file and leaves both as they were.
  fake.enqueue(
    {
      toolCalls: [
        { id: "w2", name: "Write", arguments: { file_path: "a.txt", content: "one\nTWO from session\nthree\n" } },
      ],
    },
    { text: "edited" },
  );
  e.send("setWorkDir", { path: root, sessionId: "wt2" });
  e.send("send", {
    message: "edit a",
    mode: "code",
    sessionId: "wt2",
    attachments: [],
    traceId: null,
    useWorktree: true,
  });
  const wt2 = (await e.waitFor("worktreeChanged", (d) => d.sessionId === "wt2" && d.active)).data;
  await e.waitFor("complete", (d) => d.sessionId === "wt2");
  writeFileSync(join(root, "a.txt"), "one\nTWO from user\nthree\n");
  g("commit", "-qam", "user edit");
  const head = g("rev-parse", "HEAD");
  e.send("mergeWorktree", { sessionId: "wt2" });
  const failed = await e.waitFor("mergeWorktreeState", (d) => d.sessionId === "wt2" && d.inProgress === false);
  assert.deepEqual(failed.data.conflicts, ["a.txt"]);
  assert.match(
    (await e.waitFor("methodError", (d) => d.method === "mergeWorktree")).data.message,
    /conflicts in a\.txt/,
  );
  assert.equal(g("rev-parse", "HEAD"), head);
  assert.equal(g("status", "--porcelain"), "");
  assert.equal(readFileSync(join(root, "a.txt"), "utf8"), "one\nTWO from user\nthree\n");
  assert.ok(existsSync(join(wt2.worktreePath, "a.txt")), "the session keeps its worktree");

  // A folder that is no repository gets a warning instead of a worktree.
  const plain = join(e.home, "plain");
  mkdirSync(plain);
  e.send("setWorkDir", { path: plain, sessionId: "wt3" });
  e.send("send", { message: "hi", mode: "code", sessionId: "wt3", attachments: [], traceId: null, useWorktree: true });
  const warn = await e.waitFor("gitWarning", (d) => d.sessionId === "wt3");
  assert.equal(warn.data.type, "not-a-repo");
  e.send("initGitRepo", { path: realpathSync(plain) });
  await e.waitFor("gitRepoInitialized");
  assert.ok(existsSync(join(plain, ".git")));
});

test("skills are listed and a slash command or a skill invocation gives the model the skill for that turn", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const dir = join(e.appHome, "skills", "haiku");
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, "SKILL.md"),
    "---\nname: haiku\ndescription: Answer in a haiku\n---\nAlways answer as a haiku of three lines.\n",
  );
  mkdirSync(join(e.appHome, "skills", "empty-folder"));
  // A skill file that is a link to some other file on the machine is not read.
  const secret = join(e.home, "private.txt");
  writeFileSync(secret, "---\nname: linked\ndescription: private\n---\nsecret text\n");
  mkdirSync(join(e.appHome, "skills", "linked"));
  symlinkSync(secret, join(e.appHome, "skills", "linked", "SKILL.md"));
  e.send("listSkills", {});
  const list = await e.waitFor("skillList");
  assert.deepEqual(
    list.data.skills.map((s) => [s.name, s.description, s.source]),
    [["haiku", "Answer in a haiku", "user"]],
  );

  e.send("send", { message: "/haiku the sea", mode: "cowork", sessionId: "sk1", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "sk1");
  assert.match(fake.requests.at(-1).messages[0].content, /three lines/);
  e.send("send", {
    message: "the sky",
    mode: "cowork",
    sessionId: "sk2",
    attachments: [],
    traceId: null,
    skillInvocation: { name: "HAIKU", rawInput: "/haiku the sky", source: "explicit_slash" },
  });
  await e.waitFor("complete", (d) => d.sessionId === "sk2");
  assert.match(fake.requests.at(-1).messages[0].content, /three lines/);
  e.send("send", { message: "plain question", mode: "cowork", sessionId: "sk1", attachments: [], traceId: null });
  await e.waitFor("complete", (d) => d.sessionId === "sk1", { from: e.events.length });
  assert.doesNotMatch(fake.requests.at(-1).messages[0].content, /three lines/, "only for the turn that invoked it");
});

test("a background command keeps running and its output is kept and shown; it can be stopped and removed", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const work = join(e.home, "bg");
  mkdirSync(work);
  e.send("setWorkDir", { path: work, sessionId: "b1" });
  fake.enqueue(
    {
      toolCalls: [
        { id: "bg1", name: "Bash", arguments: { command: "echo started; sleep 60", run_in_background: true } },
      ],
    },
    { text: "it runs" },
  );
  e.send("send", { message: "serve", mode: "cowork", sessionId: "b1", attachments: [], traceId: null });
  const started = (await e.waitFor("backgroundTaskStarted")).data;
  assert.equal(started.sessionId, "b1");
  assert.equal(started.task.status, "running");
  const res = await e.waitFor("toolResult", (d) => d.id === "bg1");
  assert.match(
    res.data.output,
    new RegExp(`Background process started \\(${started.task.id}, PID: ${started.task.pid}\\)`),
  );
  await e.waitFor("complete", (d) => d.sessionId === "b1");
  // What it prints reaches the page while it runs.
  const output = (await e.waitFor("backgroundTaskOutput", (d) => d.task.id === started.task.id)).data;
  assert.deepEqual([output.sessionId, output.task.status], ["b1", "running"]);
  assert.match(output.task.stdout, /started/);

  e.send("stopBackgroundTask", { taskId: started.task.id, sessionId: "b1", pid: null });
  const stopped = (await e.waitFor("backgroundTaskStopped")).data;
  assert.equal(stopped.task.status, "stopped");
  assert.match(stopped.task.stdout, /started/);
  await until(() => {
    try {
      process.kill(started.task.pid, 0);
      return false;
    } catch {
      return true;
    }
  }, "the process group is gone");

  // A pid that is not one of the engine's own tasks is refused.
  e.send("stopBackgroundTask", { taskId: "bg_other", sessionId: null, pid: process.pid });
  assert.match(
    (await e.waitFor("methodError", (d) => d.method === "stopBackgroundTask")).data.message,
    /No background task/,
  );
  e.send("removeBackgroundTask", { sessionId: "b1", taskId: started.task.id, pid: null });
  const snap = await e.waitFor("backgroundTaskSnapshot", (d) => d.sessionId === "b1");
  assert.deepEqual(snap.data.tasks, []);

  fake.enqueue(
    { toolCalls: [{ id: "bg2", name: "Bash", arguments: { command: "exit 3", run_in_background: true } }] },
    { text: "ok" },
  );
  e.send("send", { message: "fail", mode: "cowork", sessionId: "b1", attachments: [], traceId: null });
  const done = (await e.waitFor("backgroundTaskCompleted")).data;
  assert.equal(done.task.status, "failed");
  assert.equal(done.task.exitCode, 3);
});

test("a sub-agent works as a child turn with its own budget and streams its progress", async (t) => {
  const { fake, e } = await engineWithModel(t);
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const work = join(e.home, "sub");
  mkdirSync(work);
  e.send("setWorkDir", { path: work, sessionId: "p1" });
  fake.enqueue(
    { toolCalls: [{ id: "t1", name: "Task", arguments: { description: "Write notes", prompt: "write notes.txt" } }] },
    { toolCalls: [{ id: "cw", name: "Write", arguments: { file_path: "notes.txt", content: "n\n" } }] },
    { text: "child finished" },
    { text: "parent finished" },
  );
  e.send("send", { message: "delegate", mode: "cowork", sessionId: "p1", attachments: [], traceId: null });
  const spawned = (await e.waitFor("agentSpawned")).data;
  assert.deepEqual([spawned.sessionId, spawned.name, spawned.parentToolCallId], ["p1", "Write notes", "t1"]);
  const done = (await e.waitFor("agentComplete")).data;
  assert.deepEqual([done.id, done.result, done.finalStatus], [spawned.id, "child finished", "completed"]);
  const kinds = e.named("agentProgress").map((x) => [x.data.id, x.data.kind, x.data.toolName ?? null]);
  assert.deepEqual(
    kinds.filter(([, k]) => k !== "status"),
    [
      [spawned.id, "tool_call", "Write"],
      [spawned.id, "tool_result", "Write"],
    ],
  );
  const change = (await e.waitFor("changeRecorded")).data;
  assert.equal(change.sessionId, "p1", "the child's changes are the parent's to review");
  const parentResult = await e.waitFor("toolResult", (d) => d.id === "t1");
  assert.equal(parentResult.data.output, "child finished");
  await e.waitFor("complete", (d) => d.sessionId === "p1");
  assert.equal(e.named("token").filter((x) => x.data.text.includes("child")).length, 0);
  // The sub-agent is offered no sub-agent of its own.
  assert.ok(!fake.requests[1].tools.some((x) => x.function.name === "Task"));
  assert.ok(fake.requests[0].tools.some((x) => x.function.name === "Task"));
});

test("a sub-agent whose model call fails ends as failed and the parent turn goes on", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const work = join(e.home, "subfail");
  mkdirSync(work);
  e.send("setWorkDir", { path: work, sessionId: "p2" });
  fake.enqueue(
    { toolCalls: [{ id: "t2", name: "Task", arguments: { description: "Look around", prompt: "list files" } }] },
    { error: { status: 400, message: "bad request from the model" } },
    { text: "parent went on" },
  );
  e.send("send", { message: "delegate", mode: "cowork", sessionId: "p2", attachments: [], traceId: null });
  const done = (await e.waitFor("agentComplete")).data;
  assert.equal(done.finalStatus, "failed");
  const result = await e.waitFor("toolResult", (d) => d.id === "t2");
  assert.equal(result.data.isError, true);
  const complete = await e.waitFor("complete", (d) => d.sessionId === "p2");
  assert.equal(complete.data.reason ?? "success", "success");
});
