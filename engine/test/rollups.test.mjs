import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { engineWithModel, request } from "./helpers.mjs";

test("a rollup proposes from the day's sessions; proposals are applied with the user's edits or rejected", async (t) => {
  const { fake, e } = await engineWithModel(t);
  const today = new Date();
  const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;

  assert.deepEqual(await request(e, "rollupRunNow", { date: null }, "rollupRunResult"), {
    ok: true,
    skipped: true,
    date,
    reason: "no conversations that day",
  });
  assert.equal((await request(e, "rollupRunNow", { date: "2026-13-45x" }, "rollupRunResult")).ok, false);

  fake.enqueue({ text: "fine" });
  e.send("send", { sessionId: "r1", message: "Each Friday I export the sales sheet to PDF", mode: "chat" });
  await e.waitFor("complete", (d) => d.sessionId === "r1");
  fake.enqueue({
    text: JSON.stringify([
      {
        type: "memory",
        name: "Friday export",
        body: "Exports the sales sheet each Friday.",
        reason: "routine",
        memoryType: "project",
      },
      { type: "skill", name: "Sheet to PDF", body: "1. Open the sheet\n2. Export as PDF", reason: "repeated task" },
      { type: "memory", name: "Noise", body: "nothing", reason: "" },
    ]),
  });
  const run = await request(e, "rollupRunNow", { date: null }, "rollupRunResult");
  assert.deepEqual(run, { ok: true, skipped: false, date, count: 3 });
  await e.waitFor("dailyRollupReady", (d) => d.date === date);

  const { proposals, lastRunDate } = await request(e, "rollupProposalsList", {}, "rollupProposals");
  assert.equal(lastRunDate, date);
  const byName = Object.fromEntries(proposals.map((p) => [p.name, p]));
  assert.deepEqual(Object.keys(byName).sort(), ["Friday export", "Noise", "Sheet to PDF"]);

  const applied = await request(
    e,
    "rollupProposalApply",
    {
      id: byName["Friday export"].id,
      editedName: "Friday sales export",
      editedBody: "Sends the sales PDF to Dana every Friday.",
    },
    "rollupProposalApplyResult",
  );
  assert.equal(applied.ok, true);
  assert.equal(applied.type, "memory");
  const memories = (await request(e, "memoryList", {}, "memoryList")).memories;
  assert.deepEqual(
    memories.map((m) => [m.name, m.body, m.type]),
    [["Friday sales export", "Sends the sales PDF to Dana every Friday.", "project"]],
  );

  const skill = await request(
    e,
    "rollupProposalApply",
    { id: byName["Sheet to PDF"].id, editedName: null, editedBody: null },
    "rollupProposalApplyResult",
  );
  assert.equal(skill.type, "skill");
  assert.match(
    readFileSync(join(e.appHome, "skills", skill.skill, "SKILL.md"), "utf8"),
    /name: "Sheet to PDF"[\s\S]*Export as PDF/,
  );

  const rejected = await request(e, "rollupProposalReject", { id: byName.Noise.id }, "rollupProposalApplyResult");
  assert.deepEqual({ ok: rejected.ok, rejected: rejected.rejected }, { ok: true, rejected: true });
  const again = await request(
    e,
    "rollupProposalApply",
    { id: byName.Noise.id, editedName: null, editedBody: null },
    "rollupProposalApplyResult",
  );
  assert.equal(again.ok, false);
  assert.match(again.error, /already rejected/);
  assert.equal(
    (
      await request(
        e,
        "rollupProposalApply",
        { id: "nope", editedName: null, editedBody: null },
        "rollupProposalApplyResult",
      )
    ).ok,
    false,
  );
  assert.deepEqual((await request(e, "rollupProposalsList", {}, "rollupProposals")).proposals, []);
});
