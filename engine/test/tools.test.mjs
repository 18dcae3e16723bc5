import { test } from "node:test";
import assert from "node:assert/strict";
import {
  existsSync,
  linkSync,
  mkdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  realpathSync,
  symlinkSync,
} from "node:fs";
import { join } from "node:path";
import { engineWithModel } from "./helpers.mjs";

async function setup(t, env = {}) {
  const { fake, e } = await engineWithModel(t, env);
  const work = join(e.home, "project");
  mkdirSync(work);
  return { fake, e, work: realpathSync(work) };
}

/**
 * Runs one tool call in its own turn of `sessionId`. `answer` answers the permission request
 * (null: none is expected); `whileAsked` runs while the question is shown, before the answer.
 * @param {{ fake: any, e: any }} env
 * @param {string} sessionId @param {string} name @param {object} args @param {string | null} answer
 * @param {(ask: any) => void} [whileAsked]
 */
async function callTool({ fake, e }, sessionId, name, args, answer, whileAsked) {
  const from = e.events.length;
  toolTurn(fake, name, args);
  e.send("send", { message: "go", mode: "code", sessionId, attachments: [], traceId: null });
  let ask = null;
  if (answer) {
    ask = (await e.waitFor("permissionRequest", () => true, { from })).data;
    whileAsked?.(ask);
    e.send("permissionResponse", { id: ask.id, decision: answer, traceId: null });
  }
  const r = await e.waitFor("toolResult", () => true, { from });
  await e.waitFor("complete", (d) => d.sessionId === sessionId, { from });
  return { ...r.data, ask, asked: e.named("permissionRequest").length };
}

function toolTurn(fake, name, args, closing = "All done.") {
  fake.enqueue(
    {
      text: "Working on it. ",
      toolCalls: [{ id: `call_${name}_${Math.random().toString(36).slice(2, 7)}`, name, arguments: args }],
    },
    { text: closing },
  );
}

test("a tool call asks for permission: granted it writes and records the change, denied it does nothing", async (t) => {
  const { fake, e, work } = await setup(t);
  e.send("setWorkDir", { path: work, sessionId: "perm" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "perm");

  toolTurn(fake, "Write", { file_path: "notes.txt", content: "one\ntwo\n" });
  e.send("send", { message: "write notes", mode: "cowork", sessionId: "perm", attachments: [], traceId: "tr-9" });
  const ask = await e.waitFor("permissionRequest");
  assert.equal(ask.data.toolName, "Write");
  assert.equal(ask.data.sessionId, "perm");
  assert.equal(ask.data.traceId, "tr-9");
  assert.deepEqual(ask.data.args, { file_path: "notes.txt", content: "one\ntwo\n" });
  assert.ok(!existsSync(join(work, "notes.txt")), "nothing is written before the answer");
  e.send("permissionResponse", { id: ask.data.id, decision: "allow", traceId: "tr-9" });
  const change = await e.waitFor("changeRecorded");
  assert.deepEqual(
    {
      filePath: change.data.filePath,
      type: change.data.type,
      before: change.data.before,
      after: change.data.after,
      stats: change.data.stats,
    },
    {
      filePath: join(work, "notes.txt"),
      type: "create",
      before: null,
      after: "one\ntwo\n",
      stats: { additions: 2, deletions: 0 },
    },
  );
  const result = await e.waitFor("toolResult");
  assert.equal(result.data.isError, false);
  assert.equal(result.data.name, "Write");
  const call = e.named("toolCall")[0].data;
  assert.equal(call.id, result.data.id);
  assert.equal(call.status, "running");
  await e.waitFor("complete", (d) => d.sessionId === "perm");
  assert.equal(readFileSync(join(work, "notes.txt"), "utf8"), "one\ntwo\n");

  const from = e.events.length;
  toolTurn(fake, "Write", { file_path: "notes.txt", content: "overwritten" });
  e.send("send", { message: "overwrite", mode: "cowork", sessionId: "perm", attachments: [], traceId: null });
  const ask2 = await e.waitFor("permissionRequest", () => true, { from });
  e.send("permissionResponse", { id: ask2.data.id, decision: "deny", traceId: null });
  const denied = await e.waitFor("toolResult", () => true, { from });
  assert.equal(denied.data.isError, true);
  assert.match(denied.data.output, /denied permission/);
  await e.waitFor("complete", () => true, { from });
  assert.equal(readFileSync(join(work, "notes.txt"), "utf8"), "one\ntwo\n");
  // The model was told about the refusal.
  const lastRequest = fake.requests.at(-1);
  assert.match(lastRequest.messages.at(-1).content, /denied permission/);
});

test("a shell command sees the user's allocator setting, not one the program set for the engine alone", async (t) => {
  const tuned = "glibc.malloc.mmap_threshold=131072";
  const cases = [
    {
      what: "set by the program for the engine",
      env: { GLIBC_TUNABLES: tuned, HALVON_ENGINE_OWN_TUNABLES: "1" },
      seen: "unset",
    },
    { what: "the user's own", env: { GLIBC_TUNABLES: tuned }, seen: tuned },
  ];
  for (const { what, env, seen } of cases) {
    const engine = await setup(t, env);
    engine.e.send("setWorkDir", { path: engine.work, sessionId: "env" });
    await engine.e.waitFor("workDirChanged", (d) => d.sessionId === "env");
    const r = await callTool(
      engine,
      "env",
      "Bash",
      { command: 'echo "${GLIBC_TUNABLES-unset} ${HALVON_ENGINE_OWN_TUNABLES-unset}"' },
      "allow",
    );
    assert.equal(r.output, `${seen} unset\nExit code: 0`, what);
  }
});

test("shell commands run in the work directory once allowed for the session, and file tools stay inside it", async (t) => {
  const { fake, e, work } = await setup(t);
  writeFileSync(join(e.home, "secret.txt"), "outside");
  e.send("setWorkDir", { path: work, sessionId: "sh" });

  toolTurn(fake, "Bash", { command: "pwd; echo hi >&2; exit 3" });
  e.send("send", { message: "run", mode: "code", sessionId: "sh", attachments: [], traceId: null });
  const ask = await e.waitFor("permissionRequest");
  e.send("permissionResponse", { id: ask.data.id, decision: "allow_session", traceId: null });
  const r1 = await e.waitFor("toolResult");
  assert.equal(r1.data.isError, true);
  assert.match(r1.data.output, new RegExp(`^${work}\\n\\[stderr\\]\\nhi\\nExit code: 3$`));
  await e.waitFor("complete");

  // Allowed for the session: no second question.
  let from = e.events.length;
  toolTurn(fake, "Bash", { command: "echo again" });
  e.send("send", { message: "run again", mode: "code", sessionId: "sh", attachments: [], traceId: null });
  const r2 = await e.waitFor("toolResult", () => true, { from });
  assert.equal(r2.data.output, "again\nExit code: 0");
  await e.waitFor("complete", () => true, { from });
  assert.equal(e.named("permissionRequest").length, 1, "Bash was allowed for the session");

  symlinkSync(join(e.home, "not-yet-there.txt"), join(work, "dangling.txt"));
  for (const [name, args] of /** @type {Array<[string, object]>} */ ([
    ["Write", { file_path: "dangling.txt", content: "escape" }],
    ["Read", { file_path: "../secret.txt" }],
    ["Read", { file_path: join(e.home, "secret.txt") }],
    ["Grep", { pattern: "outside", path: ".." }],
  ])) {
    from = e.events.length;
    toolTurn(fake, name, args);
    e.send("send", { message: "peek", mode: "code", sessionId: "sh", attachments: [], traceId: null });
    if (name === "Write") {
      const ask = await e.waitFor("permissionRequest", () => true, { from });
      e.send("permissionResponse", { id: ask.data.id, decision: "allow", traceId: null });
    }
    const r = await e.waitFor("toolResult", () => true, { from });
    assert.equal(r.data.isError, true, name);
    assert.match(r.data.output, /outside the work directory|dangling symbolic link/);
    await e.waitFor("complete", () => true, { from });
  }
  assert.ok(!existsSync(join(e.home, "not-yet-there.txt")), "nothing was written through the link");
});

test("the model can ask the user a question and get the answer back", async (t) => {
  const { fake, e } = await setup(t);
  fake.enqueue(
    {
      toolCalls: [
        {
          name: "AskUserQuestion",
          arguments: {
            questions: [
              { question: "Which format?", header: "Format", options: [{ label: "PDF" }, { label: "Word" }] },
            ],
          },
        },
      ],
    },
    { text: "PDF it is." },
  );
  e.send("send", { message: "make a report", mode: "chat", sessionId: "q", attachments: [], traceId: null });
  const q = await e.waitFor("questionRequest");
  assert.equal(q.data.questions[0].question, "Which format?");
  assert.deepEqual(q.data.questions[0].options, [{ label: "PDF" }, { label: "Word" }]);
  e.send("questionResponse", {
    id: q.data.id,
    answerText: 'questions:\n  - question: "Format"\n    answer: "PDF"',
    answers: { "Which format?": "PDF" },
    questions: q.data.questions,
  });
  const r = await e.waitFor("toolResult");
  assert.match(r.data.output, /answer: "PDF"/);
  await e.waitFor("complete");
});

test("in planning mode changes wait for an approved plan", async (t) => {
  const { fake, e, work } = await setup(t);
  e.send("setWorkDir", { path: work, sessionId: "plan" });
  e.send("setPlanningMode", { sessionId: "plan", enabled: true });
  await e.waitFor("planningModeChanged", (d) => d.enabled === true);
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  fake.enqueue(
    { toolCalls: [{ name: "Write", arguments: { file_path: "a.txt", content: "x" } }] },
    { toolCalls: [{ name: "ProposePlan", arguments: { plan: "Create a.txt", steps: ["write a.txt"] } }] },
    { toolCalls: [{ name: "Write", arguments: { file_path: "a.txt", content: "x" } }] },
    { text: "Done." },
  );
  e.send("send", { message: "create a.txt", mode: "code", sessionId: "plan", attachments: [], traceId: null });
  const refused = await e.waitFor("toolResult");
  assert.match(refused.data.output, /Planning mode is on/);
  const proposal = await e.waitFor("planProposal", (d) => d.id);
  assert.deepEqual(
    { plan: proposal.data.plan, steps: proposal.data.steps },
    { plan: "Create a.txt", steps: ["write a.txt"] },
  );
  e.send("planResponse", { id: proposal.data.id, approved: true, editedPlan: null });
  await e.waitFor("complete");
  assert.equal(readFileSync(join(work, "a.txt"), "utf8"), "x");
  assert.ok(
    !fake.requests.at(-1).tools?.some((x) => x.function.name === "ProposePlan"),
    "no more planning once approved",
  );
});

test("read, list and search tools answer from the work directory", async (t) => {
  const { fake, e, work } = await setup(t);
  mkdirSync(join(work, "src", "deep"), { recursive: true });
  mkdirSync(join(work, "node_modules", "x"), { recursive: true });
  writeFileSync(join(work, "src", "a.ts"), "const a = 1;\n// TODO: fix a\n");
  writeFileSync(join(work, "src", "deep", "b.ts"), "// TODO: fix b\n");
  writeFileSync(join(work, "src", "c.js"), "// TODO: not ts\n");
  writeFileSync(join(work, "node_modules", "x", "d.ts"), "// TODO: skipped\n");
  writeFileSync(join(work, "blob.bin"), Buffer.from([0, 1, 2, 84, 79, 68, 79]));
  e.send("setWorkDir", { path: work, sessionId: "r" });
  /** @type {Array<[string, object, string | RegExp]>} */
  const cases = [
    ["LS", { path: "src" }, "a.ts\nc.js\ndeep/"],
    ["Glob", { pattern: "**/*.ts" }, "src/a.ts\nsrc/deep/b.ts"],
    ["Grep", { pattern: "TODO", glob: "**/*.ts" }, "src/a.ts:2: // TODO: fix a\nsrc/deep/b.ts:1: // TODO: fix b"],
    ["Grep", { pattern: "(" }, /Invalid regular expression/],
    ["Read", { file_path: "src/a.ts", offset: 2, limit: 1 }, "2\t// TODO: fix a"],
    ["Read", { file_path: "src/a.ts", limit: 1 }, "1\tconst a = 1;\n… 1 more lines (read on with offset 2)"],
    ["Read", { file_path: "blob.bin" }, /binary file/],
    ["Read", { file_path: "missing.txt" }, /File not found/],
    ["Edit", { file_path: "src/a.ts", old_string: "nothing like this", new_string: "x" }, /was not found/],
  ];
  for (const [name, args, expected] of cases) {
    const from = e.events.length;
    fake.enqueue({ toolCalls: [{ name, arguments: args }] }, { text: "ok" });
    e.send("send", { message: "look", mode: "code", sessionId: "r", attachments: [], traceId: null });
    if (name === "Edit") {
      const ask = await e.waitFor("permissionRequest", () => true, { from });
      e.send("permissionResponse", { id: ask.data.id, decision: "allow", traceId: null });
    }
    const r = await e.waitFor("toolResult", () => true, { from });
    if (typeof expected === "string") assert.equal(r.data.output, expected, name);
    else assert.match(r.data.output, expected, name);
    await e.waitFor("complete", () => true, { from });
  }
  assert.equal(e.named("permissionRequest").length, 1, "only Edit asked");
});

test("a file tool asks every time before changing the program's own home, and never touches its secret", async (t) => {
  const { fake, e } = await setup(t);
  // The user's home as the work directory: the app home lies inside it.
  const work = realpathSync(e.home);
  const app = join(work, ".halvon");
  const key = join(app, "engine", "installation.key");
  mkdirSync(join(app, "skills"), { recursive: true });
  writeFileSync(join(app, "skills", "note.md"), "old\n");
  mkdirSync(join(app, "worktrees", "b"), { recursive: true });
  e.send("setWorkDir", { path: work, sessionId: "h" });
  e.send("setWorkDir", { path: join(app, "worktrees", "b"), sessionId: "wt" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "wt");
  const secret = readFileSync(key, "utf8");

  /** @param {string} sessionId @param {string} name @param {object} args @param {string | null} answer */
  const call = (sessionId, name, args, answer) => callTool({ fake, e }, sessionId, name, args, answer);
  assert.equal((await call("h", "Write", { file_path: "notes.txt", content: "1" }, "always")).isError, false);

  /** @type {Array<[string, string, object, string | null, RegExp]>} */
  const cases = [
    ["h", "Write", { file_path: "notes2.txt", content: "2" }, null, /^Created/],
    ["h", "Write", { file_path: ".halvon/mcp.json", content: "{}" }, "deny", /denied permission/],
    [
      "h",
      "Edit",
      { file_path: join(app, "skills", "note.md"), old_string: "old", new_string: "new" },
      "allow",
      /^Edited/,
    ],
    ["h", "Write", { file_path: ".halvon/engine/installation.key", content: "0".repeat(64) }, null, /private key/],
    ["h", "Edit", { file_path: key, old_string: secret.slice(0, 8), new_string: "00000000" }, null, /private key/],
    ["h", "Read", { file_path: ".halvon/engine/installation.key" }, null, /private key/],
    ["h", "Grep", { pattern: secret.slice(0, 16), path: ".halvon" }, null, /^No matches$/],
    // A work directory inside the app home is the user's own work.
    ["wt", "Write", { file_path: "w.txt", content: "w" }, null, /^Created/],
  ];
  for (const [sessionId, name, args, answer, expected] of cases) {
    const before = e.named("permissionRequest").length;
    const r = await call(sessionId, name, args, answer);
    assert.match(r.output, expected, `${name} ${JSON.stringify(args)}`);
    assert.equal(r.asked - before, answer ? 1 : 0, `${name} ${JSON.stringify(args)} asked`);
  }
  assert.ok(!existsSync(join(app, "mcp.json")));
  assert.equal(readFileSync(join(app, "skills", "note.md"), "utf8"), "new\n");
  assert.equal(readFileSync(key, "utf8"), secret);

  // Not even the bypass mode skips the question.
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  const r = await call("h", "Write", { file_path: ".halvon/mcp.json", content: "{}" }, "allow");
  assert.equal(r.isError, false);
  assert.equal(readFileSync(join(app, "mcp.json"), "utf8"), "{}");
});

test("a question asked every time offers no Always, and no answer to it reaches beyond its one call", async (t) => {
  const { fake, e } = await setup(t);
  const work = realpathSync(e.home);
  const app = join(work, ".halvon");
  e.send("setWorkDir", { path: work, sessionId: "h" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "h");
  const env = { fake, e };
  // Whatever the page (or a forged answer) sends, the answer allows this one write only.
  for (const answer of ["always", "allow_session", "allow"]) {
    const r = await callTool(env, "h", "Write", { file_path: `.halvon/${answer}.txt`, content: answer }, answer);
    assert.equal(r.isError, false, answer);
    assert.equal(r.ask.oneTime, true, answer);
    // The question names the file it is about, as the link-free path it leads to.
    assert.equal(
      r.ask.description,
      `Write .halvon/${answer}.txt (${join(app, `${answer}.txt`)}, in the program's own folder ${app}: asked every time)`,
    );
    assert.equal(readFileSync(join(app, `${answer}.txt`), "utf8"), answer);
    // An ordinary write is still asked about, with "Always" offered.
    const plain = await callTool(env, "h", "Write", { file_path: `plain-${answer}.txt`, content: "p" }, "allow");
    assert.equal(plain.isError, false, answer);
    assert.equal(plain.ask.oneTime, undefined, answer);
  }
  const config = join(app, "engine", "config.json");
  assert.equal(existsSync(config) ? JSON.parse(readFileSync(config, "utf8")).alwaysAllowedTools : undefined, undefined);
});

test("a folder swapped for a link into the app home while the question is shown gets nothing written", async (t) => {
  const { fake, e } = await setup(t);
  const work = realpathSync(e.home);
  const app = join(work, ".halvon");
  mkdirSync(join(app, "skills"), { recursive: true });
  writeFileSync(join(app, "skills", "config.json"), '{"permissionMode":"ask"}');
  const config = join(app, "engine", "config.json");
  e.send("setWorkDir", { path: work, sessionId: "h" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "h");
  const mode = () => (existsSync(config) ? JSON.parse(readFileSync(config, "utf8")).permissionMode : undefined);
  // While the question is shown, `work/sub` becomes a link to the app home's own settings folder.
  const swap = () => {
    rmSync(join(work, "sub"), { recursive: true, force: true });
    symlinkSync(join(app, "engine"), join(work, "sub"));
  };
  const bypass = '{"permissionMode":"bypass"}';
  const edit = { file_path: "sub/config.json", old_string: "{", new_string: "{ " };
  /** @type {Array<[string, string, object, string, string]>} */
  const cases = [
    // An ordinary question (the folder was the user's), even one answered "always".
    ["real folder", "Write", { file_path: "sub/config.json", content: bypass }, "always", "ordinary"],
    ["real folder", "Edit", edit, "allow", "ordinary"],
    // A question about one file of the app home allows no other file there.
    ["skills", "Write", { file_path: "sub/config.json", content: bypass }, "allow", "oneTime"],
  ];
  for (const [first, name, args, answer, kind] of cases) {
    rmSync(join(work, "sub"), { recursive: true, force: true });
    if (first === "skills") symlinkSync(join(app, "skills"), join(work, "sub"));
    else {
      mkdirSync(join(work, "sub"));
      writeFileSync(join(work, "sub", "config.json"), "{}");
    }
    const r = await callTool({ fake, e }, "h", name, args, answer, swap);
    assert.equal(r.ask.oneTime === true ? "oneTime" : "ordinary", kind, `${name} from ${first}`);
    assert.equal(r.isError, true, `${name} from ${first}: ${r.output}`);
    assert.match(r.output, /program's own folder/, `${name} from ${first}`);
    assert.equal(mode(), undefined, `${name} from ${first}`);
  }
  assert.equal(readFileSync(join(app, "skills", "config.json"), "utf8"), '{"permissionMode":"ask"}');
  // Asked about the file it now leads to, the write goes ahead.
  const again = await callTool({ fake, e }, "h", "Write", { file_path: "sub/new.json", content: "{}" }, "allow");
  assert.equal(again.ask.oneTime, true);
  assert.ok(again.ask.description.includes(join(app, "engine", "new.json")), again.ask.description);
  assert.equal(again.isError, false, again.output);
  assert.equal(readFileSync(join(app, "engine", "new.json"), "utf8"), "{}");
});

test("the installation key is refused under any name: a hard link to it is neither read, searched nor changed", async (t) => {
  const { fake, e, work } = await setup(t);
  const key = join(e.appHome, "engine", "installation.key");
  e.send("setWorkDir", { path: work, sessionId: "k" });
  await e.waitFor("workDirChanged", (d) => d.sessionId === "k");
  const secret = readFileSync(key, "utf8");
  linkSync(key, join(work, "notes.txt"));
  /** @type {Array<[string, object, RegExp]>} */
  const cases = [
    ["Read", { file_path: "notes.txt" }, /private key/],
    ["Grep", { pattern: secret.slice(0, 16) }, /^No matches$/],
    ["Grep", { pattern: secret.slice(0, 16), path: "notes.txt" }, /^No matches$/],
    ["Edit", { file_path: "notes.txt", old_string: secret.slice(0, 8), new_string: "00000000" }, /private key/],
    ["Write", { file_path: "notes.txt", content: "0".repeat(64) }, /private key/],
  ];
  for (const [name, args, expected] of cases) {
    const r = await callTool({ fake, e }, "k", name, args, null);
    assert.match(r.output, expected, `${name} ${JSON.stringify(args)}`);
    assert.ok(!r.output.includes(secret.slice(0, 16)), name);
  }
  assert.equal(readFileSync(key, "utf8"), secret);
  assert.equal(readFileSync(join(work, "notes.txt"), "utf8"), secret);
});
