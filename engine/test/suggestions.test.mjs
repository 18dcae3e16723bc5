import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineWithModel, loadSourceModule, request, tempDir } from "./helpers.mjs";

const action = (n) => ({
  id: `x.${n}`,
  icon: "📊",
  title: `Task ${n}`,
  description: "Does a thing.",
  prompt: `Please do task ${n} with budget.xlsx.`,
  capability_tags: ["xlsx", "bogus"],
});

function workspace(e) {
  const ws = join(e.home, "work");
  mkdirSync(join(ws, "reports"), { recursive: true });
  writeFileSync(join(ws, "budget.xlsx"), "x");
  writeFileSync(join(ws, "reports", "q3-summary.docx"), "x");
  return ws;
}

test("suggested actions, tour tasks and folder picks answer with their events and request ids", async (t) => {
  const { fake, e } = await engineWithModel(t, { HALVON_TOUR_TIMEOUT_MS: "400" });
  const ws = workspace(e);

  fake.enqueue({
    text: `Here you go:\n\`\`\`json\n${JSON.stringify([action(1), action(2), { title: "no prompt" }])}\n\`\`\``,
  });
  const s = await request(
    e,
    "suggestActions",
    {
      count: 5,
      force: true,
      lang: "en",
      mode: "code",
      profession: { id: "developer" },
      requestId: "sa_1",
      sessionId: null,
      workspace: ws,
    },
    "actionsSuggested",
  );
  assert.deepEqual(
    {
      ok: s.ok,
      requestId: s.requestId,
      mode: s.mode,
      deep: s.deep,
      workspace: s.workspace,
      dossierMtime: s.dossierMtime,
    },
    { ok: true, requestId: "sa_1", mode: "code", deep: false, workspace: ws, dossierMtime: null },
  );
  assert.deepEqual(
    s.suggestions.map((x) => x.title),
    ["Task 1", "Task 2"],
  );
  // The model saw the folder's real files.
  assert.match(fake.requests.at(-1).messages[1].content, /reports\/q3-summary\.docx/);

  fake.enqueue({ text: "I cannot help with that." });
  const bad = await request(
    e,
    "suggestActions",
    {
      count: 3,
      force: false,
      lang: "en",
      mode: "cowork",
      profession: null,
      requestId: "sa_2",
      sessionId: null,
      workspace: null,
    },
    "actionsSuggested",
  );
  assert.deepEqual(
    { ok: bad.ok, requestId: bad.requestId, mode: bad.mode },
    { ok: false, requestId: "sa_2", mode: "cowork" },
  );
  assert.match(bad.error, /no usable suggestions/);

  fake.enqueue({ text: JSON.stringify([action(1), action(2), action(3), action(4)]) });
  const tour = await request(
    e,
    "suggestTourTasks",
    {
      lang: "zh",
      mode: "seed",
      nickname: "",
      profession: { id: "office_worker" },
      requestId: "tour_1",
      templates: [action(1)],
    },
    "tourTasksSuggested",
  );
  assert.deepEqual(
    { ok: tour.ok, requestId: tour.requestId, n: tour.tasks.length },
    { ok: true, requestId: "tour_1", n: 3 },
  );
  assert.match(fake.requests.at(-1).messages[0].content, /Simplified Chinese/);

  // A model that never answers: the tour hears back before the page's own 25 s time-out.
  fake.enqueue({ hang: true });
  const late = await request(
    e,
    "suggestTourTasks",
    { lang: "en", mode: "generate", nickname: "", profession: null, requestId: "tour_2", templates: [] },
    "tourTasksSuggested",
  );
  assert.deepEqual({ ok: late.ok, requestId: late.requestId }, { ok: false, requestId: "tour_2" });
  assert.match(late.error, /time-out/);

  const folders = [
    { name: "a", path: "/home/u/a", primary_count: 1, secondary_count: 0 },
    { name: "b", path: "/home/u/b", primary_count: 9, secondary_count: 2 },
    { name: "c", path: "/home/u/c", primary_count: 3, secondary_count: 0 },
  ];
  fake.enqueue({
    text: JSON.stringify([
      { path: "/etc", why: "not offered" },
      { path: "/home/u/c", why: "reports live here" },
    ]),
  });
  const picked = await request(
    e,
    "selectWorkspaceFolders",
    { folders, maxResults: 3, profession: null },
    "workspaceFoldersSelected",
  );
  assert.deepEqual(picked, { results: [{ path: "/home/u/c", why: "reports live here" }], source: "model" });
  fake.enqueue({ error: { status: 500, message: "down" } });
  const ranked = await request(
    e,
    "selectWorkspaceFolders",
    { folders, maxResults: 2, profession: null },
    "workspaceFoldersSelected",
  );
  assert.deepEqual(
    { source: ranked.source, paths: ranked.results.map((r) => r.path) },
    { source: "fallback", paths: ["/home/u/b", "/home/u/c"] },
  );
});

test("understand-user saves a profile memory and a dossier; a deep analysis is announced once its dossier is written", async (t) => {
  const { fake, e } = await engineWithModel(t, { HALVON_DEEP_SUGGEST_POLL_MS: "50" });
  const ws = workspace(e);
  fake.enqueue({
    text: JSON.stringify({
      profile: "Plans budgets and writes quarterly reports.",
      themes: ["finance", "reports"],
      summary: "Budgets and reports.",
      opportunities: ["Chart the budget"],
      suggestions: [action(1)],
    }),
  });
  const done = await request(
    e,
    "runUnderstandUser",
    { allowCopy: true, profession: { id: "office_worker" }, scanCloud: false, scanRoots: [], workspace: ws },
    "userProfileEnriched",
  );
  assert.deepEqual(done, { ok: true, error: null });
  assert.match(fake.requests.at(-1).messages[1].content, /budget\.xlsx/);
  const memories = (await request(e, "memoryList", {}, "memoryList")).memories;
  assert.equal(memories[0].name, "About the user");
  const dossierFile = join(ws, ".halvon", "WORKSPACE.md");
  const dossier = readFileSync(dossierFile, "utf8");
  assert.match(dossier, /^<!-- halvon:workspace-auto-start -->\n# Workspace: /);
  assert.match(dossier, /<!-- Notes below this line are preserved across deep-suggest runs. -->/);

  // The suggestions now report the dossier's time.
  fake.enqueue({ text: JSON.stringify([action(1)]) });
  const s = await request(
    e,
    "suggestActions",
    {
      count: 3,
      force: true,
      lang: "en",
      mode: "cowork",
      profession: null,
      requestId: "sa_3",
      sessionId: null,
      workspace: ws,
    },
    "actionsSuggested",
  );
  assert.equal(typeof s.dossierMtime, "number");

  e.send("armDeepSuggest", { sessionId: "deep1", workspace: ws });
  // Nothing is announced while the dossier stays as it was. A second workspace, armed after the
  // first on the same poll and given its dossier at once, is looked at after it on every round:
  // once the second is announced, the first has been looked at too.
  const other = join(e.home, "other");
  mkdirSync(join(other, ".halvon"), { recursive: true });
  e.send("armDeepSuggest", { sessionId: "deep0", workspace: other });
  await request(e, "getConfig", {}, "config");
  writeFileSync(join(other, ".halvon", "WORKSPACE.md"), "no suggestions yet\n");
  const first = await e.waitFor("deepSuggestionsReady");
  assert.deepEqual([first.data.workspace, e.named("deepSuggestionsReady").length], [other, 1]);
  const deep = [
    { ...action(1), id: "deep.1" },
    { ...action(2), id: "deep.2" },
  ];
  writeFileSync(
    dossierFile,
    dossier.replace(
      /(<!-- halvon:suggestions-json-start -->)[\s\S]*?(<!-- halvon:suggestions-json-end -->)/,
      `$1\n${JSON.stringify(deep)}\n$2`,
    ) + "\nmy note\n",
  );
  const ready = (await e.waitFor("deepSuggestionsReady", (d) => d.workspace === ws)).data;
  assert.deepEqual(
    { ok: ready.ok, ids: ready.suggestions.map((x) => x.id), workspace: ready.workspace },
    { ok: true, ids: ["deep.1", "deep.2"], workspace: ws },
  );
  const asSuggested = (await e.waitFor("actionsSuggested", (d) => d.deep === true)).data;
  assert.equal(asSuggested.suggestions.length, 2);
});

test("a dossier that is a FIFO, a link or larger than a dossier is neither read nor replaced", async () => {
  const { readDossier, writeDossier, dossierPresent } = await loadSourceModule("suggestions/dossier.ts", "dossier");
  const own = "the user's own notes\n";
  /** @type {[string, (file: string, home: string) => void][]} */
  const plants = [
    ["a FIFO", (file) => execFileSync("mkfifo", [file])],
    ["a link to a file of the user's", (file, home) => symlinkSync(join(home, "own.md"), file)],
    ["a file of 3 MiB", (file) => writeFileSync(file, `${"x".repeat(3 * 1024 * 1024)}\n${own}`)],
  ];
  for (const [what, plant] of plants) {
    const home = tempDir();
    writeFileSync(join(home, "own.md"), own);
    const ws = join(home, "ws");
    mkdirSync(join(ws, ".halvon"), { recursive: true });
    const file = join(ws, ".halvon", "WORKSPACE.md");
    plant(file, home);
    const before = lstatSync(file);
    assert.equal(readDossier(ws), null, what);
    assert.equal(dossierPresent(ws), true, what);
    assert.throws(
      () => writeDossier(ws, "generated"),
      (err) => String(err).includes(file),
      what,
    );
    const after = lstatSync(file);
    assert.deepEqual([after.ino, after.size], [before.ino, before.size], `${what} is left as it was`);
    assert.equal(readFileSync(join(home, "own.md"), "utf8"), own, what);
    rmSync(home, { recursive: true, force: true });
  }
});
