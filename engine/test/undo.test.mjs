import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { engineWithModel } from "./helpers.mjs";

async function setup(t) {
  const { fake, e } = await engineWithModel(t);
  const work = join(e.home, "w");
  mkdirSync(work);
  e.send("setWorkDir", { path: realpathSync(work), sessionId: "u" });
  e.send("setConfig", { key: "permissionMode", value: "bypass", managed: false, traceId: null });
  return { fake, e, work: realpathSync(work) };
}

async function runTools(fake, e, calls) {
  const from = e.events.length;
  fake.enqueue({ toolCalls: calls }, { text: "ok" });
  e.send("send", { message: "do it", mode: "code", sessionId: "u", attachments: [], traceId: null });
  await e.waitFor("complete", () => true, { from });
  return e.events
    .slice(from)
    .filter((x) => x.event === "changeRecorded")
    .map((x) => x.data);
}

test("undo of a recorded edit restores the file and reports the reverted change", async (t) => {
  const { fake, e, work } = await setup(t);
  const file = join(work, "doc.md");
  writeFileSync(file, "alpha\nbeta\n");
  const [edit] = await runTools(fake, e, [
    { name: "Edit", arguments: { file_path: "doc.md", old_string: "beta", new_string: "gamma" } },
  ]);
  assert.deepEqual(edit.stats, { additions: 1, deletions: 1 });
  assert.equal(readFileSync(file, "utf8"), "alpha\ngamma\n");

  e.send("undoChange", { ...edit, revertScope: "change" });
  const reverted = await e.waitFor("changeReverted");
  assert.equal(readFileSync(file, "utf8"), "alpha\nbeta\n");
  assert.deepEqual(
    {
      filePath: reverted.data.filePath,
      toolCallId: reverted.data.toolCallId,
      timestamp: reverted.data.timestamp,
      revertScope: reverted.data.revertScope,
    },
    { filePath: file, toolCallId: edit.toolCallId, timestamp: edit.timestamp, revertScope: "change" },
  );
  // A reloaded session no longer lists the undone change.
  e.send("loadSession", { sessionId: "u" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.ok(
    loaded.data.messages.every((m) => !m.changes),
    "no change left to show",
  );
  // Undoing the same change twice is refused.
  e.send("undoChange", { ...edit, revertScope: "change" });
  const again = await e.waitFor("methodError", (d) => d.method === "undoChange");
  assert.match(again.data.message, /No recorded change/);
});

test("undo refuses to overwrite a file the user changed, and trusts only its own records", async (t) => {
  const { fake, e, work } = await setup(t);
  const [created] = await runTools(fake, e, [
    { name: "Write", arguments: { file_path: "new.txt", content: "made by the assistant" } },
  ]);
  writeFileSync(join(work, "new.txt"), "edited by the user");
  e.send("loadSession", { sessionId: "u" });
  const loaded = await e.waitFor("sessionLoaded");
  const withChanges = loaded.data.messages.find((m) => m.changes);
  assert.deepEqual(
    withChanges.changes.map((c) => [c.toolCallId, c.type, c.after]),
    [[created.toolCallId, "create", "made by the assistant"]],
  );
  e.send("undoChange", { ...created, revertScope: "change" });
  const refused = await e.waitFor("methodError", (d) => d.method === "undoChange");
  assert.match(refused.data.message, /modified after/);
  assert.equal(readFileSync(join(work, "new.txt"), "utf8"), "edited by the user");

  // A request naming a path the engine never wrote cannot be used to write anywhere.
  const target = join(e.home, "elsewhere.txt");
  e.send("undoChange", {
    sessionId: "u",
    filePath: target,
    before: "planted",
    type: "edit",
    after: "",
    toolCallId: "x",
  });
  await e.waitFor("methodError", (d) => d.method === "undoChange" && d.filePath === target);
  assert.ok(!existsSync(target));
});

test("undo all unwinds a chain of changes back to the original content", async (t) => {
  const { fake, e, work } = await setup(t);
  const [c1] = await runTools(fake, e, [{ name: "Write", arguments: { file_path: "a.txt", content: "v1" } }]);
  const [c2] = await runTools(fake, e, [{ name: "Write", arguments: { file_path: "a.txt", content: "v2" } }]);
  const [c3] = await runTools(fake, e, [{ name: "Write", arguments: { file_path: "b.txt", content: "b" } }]);
  writeFileSync(join(work, "c.txt"), "keep");
  // The page sends the net change per file: a.txt from nothing to v2, b.txt created.
  e.send("undoAll", {
    sessionId: "u",
    changes: [
      { ...c2, before: null, type: "create", revertScope: "change" },
      { ...c3, revertScope: "change" },
    ],
  });
  await e.waitFor("changeReverted", (d) => d.toolCallId === c3.toolCallId);
  await e.waitFor("changeReverted", (d) => d.toolCallId === c1.toolCallId);
  await e.waitFor("changeReverted", (d) => d.toolCallId === c2.toolCallId);
  assert.ok(!existsSync(join(work, "a.txt")));
  assert.ok(!existsSync(join(work, "b.txt")));
  assert.equal(readFileSync(join(work, "c.txt"), "utf8"), "keep");
  assert.equal(e.named("changeReverted").length, 3);
});

test("recorded changes carry the file's role: declared by the model, else read from where and how it is named", async (t) => {
  const { fake, e, work } = await setup(t);
  writeFileSync(join(work, "existing.md"), "old\n");
  /** @type {[{ file_path: string, content: string, file_role?: string }, string | undefined][]} */
  const cases = [
    [{ file_path: "report.md", content: "r" }, "final_output"],
    [{ file_path: "notes.bak", content: "n" }, "intermediate"],
    [{ file_path: "draft~", content: "d" }, "intermediate"],
    [{ file_path: "backups/step1.csv", content: "s" }, "intermediate"],
    [{ file_path: "data-autosave.xlsx.txt", content: "a" }, "intermediate"],
    [{ file_path: "copy-of-input.docx.txt", content: "c", file_role: "input_copy" }, "input_copy"],
    [{ file_path: "plan.md", content: "p", file_role: "intermediate" }, "intermediate"],
    [{ file_path: "odd.md", content: "o", file_role: "whatever" }, "final_output"],
    [{ file_path: "existing.md", content: "new\n" }, undefined],
  ];
  const recorded = await runTools(
    fake,
    e,
    cases.map(([args], i) => ({ id: `w${i}`, name: "Write", arguments: args })),
  );
  assert.deepEqual(
    recorded.map((c) => [c.filePath.slice(work.length + 1), c.fileRole]),
    cases.map(([args, role]) => [args.file_path, role]),
  );
  assert.ok(recorded.every((c) => !("file_role" in c)));
});

test("a created file is scratch by the one rule the page shares, judged below the work folder", async (t) => {
  const { fake, e, work } = await setup(t);
  const table = JSON.parse(readFileSync(new URL("../../tests/fixtures/scratch-paths.json", import.meta.url), "utf8"));
  /** @type {[string, boolean][]} */
  const cases = table.cases;
  const recorded = await runTools(
    fake,
    e,
    cases.map(([file_path], i) => ({ id: `s${i}`, name: "Write", arguments: { file_path, content: "x" } })),
  );
  assert.deepEqual(
    recorded.map((c) => [c.filePath.slice(work.length + 1), c.fileRole === "intermediate"]),
    cases,
  );
});
