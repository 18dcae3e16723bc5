import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { EngineProcess, engineWithModel, loadSourceModule, request as ask, tempDir } from "./helpers.mjs";

/** The store module itself, bundled for this test. */
const loadStore = () => loadSourceModule("memory/memoryStore.ts", "memory");

/** A store on a fresh home, with the damage reports it made. */
function storeOn(mod, home = tempDir(), pacing) {
  const reports = [];
  const store = new mod.MemoryStore(home, (file, keptAs, err) => reports.push({ file, keptAs, err }), pacing);
  return { store, reports, home, dir: join(home, "memory") };
}

test("memories are written, found by a word from their middle, kept across restarts and deleted", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const w = await ask(
    e,
    "memoryWrite",
    {
      name: "Report style",
      body: "The user wants quarterly reports with a waterfall chart and no pie charts.",
      type: "feedback",
      description: "",
    },
    "memoryWriteResult",
  );
  assert.equal(w.ok, true);
  await ask(
    e,
    "memoryWrite",
    { name: "Team", body: "Works with Dana on the Lisbon office move.", type: "project", description: "people" },
    "memoryWriteResult",
  );

  const hits = (await ask(e, "memorySearch", { query: "waterfall" }, "memorySearchResult")).results;
  assert.deepEqual(
    hits.map((h) => h.slug),
    [w.slug],
  );
  await ask(
    e,
    "memoryWrite",
    { name: "团队", body: "和同事一起负责里斯本办公室搬迁。", type: "project", description: "" },
    "memoryWriteResult",
  );
  /** @type {[string, string[]][]} */
  const searches = [
    ["lisbon", ["Team"]],
    ["Lisb", ["Team"]],
    ["办公室", ["团队"]],
    ["nothing-like-this", []],
  ];
  for (const [query, names] of searches) {
    assert.deepEqual(
      (await ask(e, "memorySearch", { query }, "memorySearchResult")).results.map((h) => h.name),
      names,
      query,
    );
  }

  // The model sees what it remembers: the matching memory rides along in the instructions.
  fake.enqueue({ text: "ok" });
  e.send("send", { sessionId: "s1", message: "Make the chart for the quarterly report", mode: "chat" });
  await e.waitFor("complete", (d) => d.sessionId === "s1");
  const system = fake.requests.at(-1).messages[0].content;
  assert.match(system, /waterfall chart/);

  // A fresh engine on the same home finds it again (the "new session" case).
  const again = new EngineProcess({ home: e.home });
  t.after(() => again.close());
  const list = (await ask(again, "memoryList", {}, "memoryList")).memories;
  assert.deepEqual(list.map((m) => m.name).sort(), ["Report style", "Team", "团队"]);

  const d = await ask(again, "memoryDelete", { slug: w.slug }, "memoryDeleteResult");
  assert.equal(d.ok, true);
  assert.equal((await ask(again, "memoryDelete", { slug: w.slug }, "memoryDeleteResult")).ok, false);
  assert.deepEqual((await ask(again, "memorySearch", { query: "waterfall" }, "memorySearchResult")).results, []);
});

test("a damaged memory store is set aside and reported, never overwritten", async (t) => {
  const e = new EngineProcess();
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  const dir = join(e.appHome, "memory");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "memories.json"), '{"memories": [ broken');
  const list = (await ask(e, "memoryList", {}, "memoryList")).memories;
  assert.deepEqual(list, []);
  const report = await e.waitFor("__halvonLog", (d) => d.event === "engine.store.damaged");
  assert.match(report.data.message, /set aside/);
  const aside = readdirSync(dir).find((n) => n.startsWith("memories.json.damaged-")) ?? "";
  assert.equal(readFileSync(join(dir, aside), "utf8"), '{"memories": [ broken');

  assert.equal(
    (await ask(e, "memoryWrite", { name: "n", body: "b", type: "note", description: "" }, "memoryWriteResult")).ok,
    true,
  );
  assert.equal(readdirSync(dir).filter((n) => n.endsWith(".tmp")).length, 0);
  assert.equal(readFileSync(join(dir, aside), "utf8"), '{"memories": [ broken');
});

test("the personality text round-trips, and distilling proposes memories from recent sessions", async (t) => {
  const { fake, e } = await engineWithModel(t);
  assert.deepEqual(await ask(e, "soulRead", {}, "soul"), { soul: "" });
  await ask(e, "soulWrite", { text: "Be brief and warm." }, "soulWriteResult");
  assert.deepEqual(await ask(e, "soulRead", {}, "soul"), { soul: "Be brief and warm." });

  // Nothing to learn from yet: no model call, an empty list.
  assert.deepEqual(await ask(e, "runDistill", {}, "memoryDistillResult"), { ok: true, proposals: [], error: null });

  fake.enqueue({ text: "noted" });
  e.send("send", { sessionId: "s2", message: "I always want tables in metric units", mode: "chat" });
  await e.waitFor("complete", (d) => d.sessionId === "s2");
  fake.enqueue({
    text: '```json\n[{"name":"Units","type":"feedback","body":"Use metric units in tables.","reason":"stated preference"},{"name":"","body":"dropped"}]\n```',
  });
  const r = await ask(e, "runDistill", {}, "memoryDistillResult");
  assert.equal(r.ok, true);
  assert.deepEqual(r.proposals, [
    { name: "Units", type: "feedback", body: "Use metric units in tables.", reason: "stated preference" },
  ]);
  assert.match(fake.requests.at(-1).messages[1].content, /metric units/);
});

test("writes append one line each and a fresh store replays them over the saved list", async () => {
  const mod = await loadStore();
  const { store, home, dir } = storeOn(mod);
  for (let i = 0; i < 5; i++) store.write({ name: `m${i}`, body: `body ${i}` });
  store.write({ name: "m1", body: "changed" });
  assert.equal(store.delete(store.list().find((m) => m.name === "m3").slug), true);
  // Nothing rewrote a whole list: the saved list does not exist yet, the changes are lines.
  assert.equal(existsSync(join(dir, "memories.json")), false);
  const changes = join(dir, "memories.changes.jsonl");
  assert.equal(readFileSync(changes, "utf8").trim().split("\n").length, 7);

  // A kill in the middle of an append leaves a partial last line: it is cut off, the rest kept.
  appendFileSync(changes, '{"put":{"slug":"half"');
  const again = storeOn(mod, home).store;
  assert.deepEqual(
    again
      .list()
      .map((m) => [m.name, m.body])
      .sort(),
    [
      ["m0", "body 0"],
      ["m1", "changed"],
      ["m2", "body 2"],
      ["m4", "body 4"],
    ],
  );
  assert.ok(readFileSync(changes, "utf8").endsWith("\n"));
  again.write({ name: "m5", body: "after the cut" });
  assert.deepEqual(
    storeOn(mod, home)
      .store.list()
      .map((m) => m.name)
      .sort(),
    ["m0", "m1", "m2", "m4", "m5"],
  );
});

test("a saved list reads back exactly as written, whatever the characters of its texts", async () => {
  const mod = await loadStore();
  const entry = (name, body) => ({ slug: "m", name, type: "note", description: "", body, createdAt: 1, updatedAt: 1 });
  const utf8 = (name, body) => Buffer.from(JSON.stringify({ version: 1, memories: [entry(name, body)] }), "utf8");
  const notUtf8 = (bytes) => {
    const at = bytes.indexOf("@");
    return Buffer.concat([bytes.subarray(0, at), Buffer.from([0xff, 0xc3]), bytes.subarray(at + 1)]);
  };
  /** @type {[string, Buffer][]} */
  const cases = [
    ["plain ASCII", utf8("Budget", "the report of the year")],
    ["accents and signs", utf8("Café", "naïve façade, 5 €, ½")],
    ["other scripts", utf8("予算", "报告 예산 отчёт")],
    ["characters beyond the first plane", utf8("Plan 📈", "done ✅ 𝔘")],
    ["escaped lone surrogate", utf8("half", "\ud800 stays")],
    // Bytes that are not UTF-8 at all read as replacement characters, as before.
    ["bytes that are not UTF-8", notUtf8(utf8("x", "a@b"))],
  ];
  for (const [label, bytes] of cases) {
    const { store, reports, dir } = storeOn(mod);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "memories.json"), bytes);
    const expected = JSON.parse(bytes.toString("utf8")).memories;
    assert.deepEqual(store.list(), expected, label);
    assert.deepEqual(reports, [], label);
  }
});

test("many changes are folded into the saved list on reading, and a damaged change line is kept aside", async () => {
  const mod = await loadStore();
  const { store, home, dir } = storeOn(mod);
  for (let i = 0; i < 260; i++) store.write({ name: `m${i % 3}`, body: `version ${i}` });
  const changes = join(dir, "memories.changes.jsonl");
  const folded = storeOn(mod, home);
  const expected = [
    ["m0", "version 258"],
    ["m1", "version 259"],
    ["m2", "version 257"],
  ];
  assert.deepEqual(
    folded.store
      .list()
      .map((m) => [m.name, m.body])
      .sort(),
    expected,
  );
  assert.equal(statSync(changes).size, 0);
  assert.equal(JSON.parse(readFileSync(join(dir, "memories.json"), "utf8")).memories.length, 3);
  assert.deepEqual(folded.reports, []);

  folded.store.write({ name: "m0", body: "latest" });
  appendFileSync(changes, "not json\n");
  folded.store.write({ name: "m9", body: "after the damage" });
  const read = storeOn(mod, home);
  assert.deepEqual(
    read.store
      .list()
      .map((m) => [m.name, m.body])
      .sort(),
    [
      ["m0", "latest"],
      ["m1", "version 259"],
      ["m2", "version 257"],
      ["m9", "after the damage"],
    ],
  );
  assert.equal(read.reports.length, 1);
  assert.match(readFileSync(read.reports[0].keptAs, "utf8"), /not json/);
  // Reported once: the readable changes were folded in and the damaged line is gone.
  assert.equal(storeOn(mod, home).reports.length, 0);
});

test("a failed append leaves neither a line in the file nor the change in memory", async () => {
  const mod = await loadSourceModule("memory/changeFile.ts", "changeFile");
  const fs = await import("node:fs");
  const real = {
    openSync: fs.openSync,
    fstatSync: fs.fstatSync,
    writeSync: (fd, b, o, l) => fs.writeSync(fd, b, o, l),
    fsyncSync: fs.fsyncSync,
    ftruncateSync: fs.ftruncateSync,
    closeSync: fs.closeSync,
  };
  /** @type {[string, any][]} */
  const failures = [
    ["a disk that fills half way", { writeSync: (fd, b, o) => (o === 0 ? fs.writeSync(fd, b, o, 5) : 0) }],
    [
      "a failing flush",
      {
        fsyncSync: () => {
          throw new Error("EIO");
        },
      },
    ],
  ];
  for (const [what, override] of failures) {
    const file = join(tempDir(), "changes.jsonl");
    mod.appendLine(file, '{"first":1}');
    assert.throws(() => mod.appendLine(file, '{"second":2}', { ...real, ...override }), what);
    assert.equal(readFileSync(file, "utf8"), '{"first":1}\n', what);
  }

  const { store, dir } = storeOn(await loadStore());
  store.write({ name: "kept", body: "b" });
  // A change file that cannot be appended to: the write fails and the memory is not added.
  const changes = join(dir, "memories.changes.jsonl");
  fs.rmSync(changes);
  mkdirSync(changes);
  assert.throws(() => store.write({ name: "new", body: "b" }));
  assert.deepEqual(
    store.list().map((m) => m.name),
    ["kept"],
  );
});

test("the search index is built in slices between other work, and changes made meanwhile are found", async () => {
  const mod = await loadStore();
  const home = tempDir();
  const seed = storeOn(mod, home).store;
  for (let i = 0; i < 40; i++) seed.write({ name: `note ${i}`, body: `plain text number ${i}` });
  let clock = 0;
  let pauses = 0;
  let store;
  const pacing = {
    now: () => clock++,
    sliceMs: 4,
    pause: async () => {
      // What the event loop would run between slices: a write, an update and a delete.
      if (pauses++ === 1) {
        store.write({ name: "fresh", body: "a zeppelin appears" });
        store.write({ name: "note 0", body: "now about a zeppelin" });
        store.write({ name: "note 39", body: "also a zeppelin" });
        store.delete(store.list().find((m) => m.name === "note 20").slug);
      }
    },
  };
  store = storeOn(mod, home, pacing).store;
  const hits = await store.search("zeppelin");
  assert.ok(pauses > 3, `${pauses} pauses`);
  assert.deepEqual(hits.map((h) => h.name).sort(), ["fresh", "note 0", "note 39"]);
  assert.deepEqual(
    (await store.search("number 20")).filter((h) => h.name === "note 20"),
    [],
  );
  assert.deepEqual((await store.search("number")).length, 20);
  // Kept: a later search and a later write need no second build.
  const before = pauses;
  store.write({ name: "later", body: "one more zeppelin" });
  assert.equal((await store.search("zeppelin")).length, 4);
  assert.equal(pauses, before);
});

test("a start removes the temporary files a killed write left in the store's folder, and only those", async () => {
  const mod = await loadStore();
  const home = tempDir();
  const seeded = storeOn(mod, home);
  seeded.store.write({ name: "kept", body: "survives the clean-up" });
  seeded.store.writeSoul("calm");
  const dir = seeded.dir;
  const deadPid = spawnSync("true").pid;
  const outside = join(home, "precious.txt");
  writeFileSync(outside, "not the store's");
  const minuteAgo = (Date.now() - 120_000) / 1000;
  /** @param {string} file */
  const plain = (file) => writeFileSync(file, '{"memories":[');
  /** @type {[string, boolean, (file: string) => void][]} name, whether it is removed, how it is planted */
  const cases = [
    [`.memories.json.${deadPid}.0123456789ab.tmp`, true, plain],
    [`.SOUL.md.${process.pid}.0123456789ab.tmp`, true, plain],
    [`.memories.json.${process.ppid}.0123456789ab.tmp`, false, plain],
    [
      `.memories.json.${process.ppid}.ba9876543210.tmp`,
      true,
      (file) => {
        plain(file);
        utimesSync(file, minuteAgo, minuteAgo);
      },
    ],
    [`.memories.json.${deadPid}.aaaaaaaaaaaa.tmp`, false, (file) => symlinkSync(outside, file)],
    [`.memories.json.${deadPid}.bbbbbbbbbbbb.tmp`, false, (file) => mkdirSync(file)],
    [`.other.json.${deadPid}.0123456789ab.tmp`, false, plain],
    [`memories.json.${deadPid}.0123456789ab.tmp`, false, plain],
  ];
  for (const [name, , plant] of cases) plant(join(dir, name));
  const beside = join(home, `.memories.json.${deadPid}.0123456789ab.tmp`);
  plain(beside);

  const { store } = storeOn(mod, home);
  for (const [name, removed] of cases) assert.equal(existsSync(join(dir, name)), !removed, name);
  assert.ok(existsSync(beside), "nothing outside the store's folder is touched");
  assert.equal(readFileSync(outside, "utf8"), "not the store's", "a link is not followed");
  assert.deepEqual(
    store.list().map((m) => m.body),
    ["survives the clean-up"],
  );
  assert.equal(store.readSoul(), "calm");
});
