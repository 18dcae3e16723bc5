import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { EngineProcess, engineWithModel, request as ask } from "./helpers.mjs";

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
