import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { EngineProcess, tempDir } from "./helpers.mjs";

// Whatever is found at the name of a file the engine keeps under the app home, the engine
// starts, answers, and loses nothing that is not its own: a FIFO no one writes to, a link to an
// endless device, a link to a file of the user's, a file larger than any store reads and a
// folder, each tried at start and at the file's first use.

const OWN = "the user's own notes, kept elsewhere\nsecond line\n";
const MiB = 1024 * 1024;

/** @type {[string, (file: string, home: string) => void][]} */
const plants = [
  ["a FIFO no one writes to", (file) => execFileSync("mkfifo", [file])],
  ["a link to /dev/zero", (file) => symlinkSync("/dev/zero", file)],
  ["a link to a file of the user's", (file, home) => symlinkSync(join(home, "own.txt"), file)],
  [
    // Sparse: larger than every store reads, at no cost of disk.
    "a file of 129 MiB",
    (file) => {
      writeFileSync(file, "{}");
      truncateSync(file, 129 * MiB);
    },
  ],
  ["a folder", (file) => mkdirSync(file)],
];

/**
 * Each file of the app home with the requests that use it and the events that answer them;
 * `named` when the engine names the file in what it reports.
 */
const files = [
  { file: "engine/config.json", use: [["getConfig", {}, "config"]], named: true },
  { file: "engine/jobs.json", use: [["listJobs", {}, "jobList"]], named: true },
  { file: "mcp.json", use: [["mcpList", {}, "mcpStatus"]], named: true },
  { file: "engine/mcp-approvals.json", use: [["mcpList", {}, "mcpStatus"]], named: true },
  { file: "mcp-oauth.json", use: [["mcpList", {}, "mcpStatus"]], named: false },
  { file: "engine/worktrees.json", use: [], named: false },
  { file: "memory/memories.json", use: [["memoryList", {}, "memoryList"]], named: true },
  {
    file: "memory/memories.changes.jsonl",
    use: [
      ["memoryList", {}, "memoryList"],
      ["memoryWrite", { name: "n", body: "b" }, "memoryWriteResult"],
    ],
    named: true,
  },
  { file: "memory/SOUL.md", use: [["soulRead", {}, "soul"]], named: true },
  { file: "rollups/proposals.json", use: [["rollupProposalsList", {}, "rollupProposals"]], named: true },
  { file: "engine/sessions/.index.jsonl", use: [["listSessions", {}, "sessionList"]], named: false },
  {
    file: "engine/sessions/s1.jsonl",
    use: [
      ["listSessions", {}, "sessionList"],
      ["loadSession", { sessionId: "s1" }, "sessionLoaded"],
    ],
    named: true,
  },
];

async function pong(e, requestId) {
  const from = e.events.length;
  e.send("ping", { requestId });
  await e.waitFor("pong", (d) => d.requestId === requestId, { from, timeoutMs: 30_000 });
}

async function tryOne(entry, what, plant) {
  const label = `${entry.file}: ${what}`;
  // Planted before the engine starts: its start is what reads most of these files.
  const home = tempDir();
  const own = join(home, "own.txt");
  const file = join(home, ".halvon", ...entry.file.split("/"));
  try {
    writeFileSync(own, OWN);
    mkdirSync(dirname(file), { recursive: true });
    plant(file, home);
  } catch (err) {
    rmSync(home, { recursive: true, force: true });
    throw new Error(`${label}: could not plant it: ${err instanceof Error ? err.message : String(err)}`);
  }
  const e = new EngineProcess({ home });
  try {
    await pong(e, "at-start");
    for (const [method, params, event] of entry.use) {
      const from = e.events.length;
      e.send(method, params);
      await e.waitFor(event, () => true, { from, timeoutMs: 30_000 });
    }
    await pong(e, "after-use");
    assert.equal(readFileSync(own, "utf8"), OWN, "the user's file is untouched");
    assert.ok(lstatSync(own).isFile(), "the user's file is still a file");
    if (entry.named) {
      const said = e.lines.filter((l) => l.includes(entry.file.split("/").pop()));
      assert.ok(said.length > 0, `the engine names the file\n${e.lines.join("\n")}`);
    }
    // Nothing of it was followed into: the folder holds the planted thing or what it was set aside as.
    const kept = readdirSync(dirname(file)).filter((n) => n.startsWith(entry.file.split("/").pop()));
    assert.ok(kept.length > 0, "the planted file is kept");
  } catch (err) {
    throw new Error(`${label}: ${err instanceof Error ? err.message : String(err)}`, { cause: err });
  } finally {
    await e.close();
    e.cleanup();
  }
}

test("a FIFO, a link, an oversized file or a folder at any app-home file's name never stops the engine nor costs the user's file", async () => {
  const cases = files.flatMap((entry) =>
    plants.map(
      ([what, plant]) =>
        () =>
          tryOne(entry, what, plant),
    ),
  );
  const failures = [];
  // Three engines at a time (more only crowd two cores, beside the other test files); every
  // case runs, and all that failed are told together.
  const next = async () => {
    for (let c = cases.shift(); c; c = cases.shift()) await c().catch((err) => failures.push(err.message));
  };
  await Promise.all(Array.from({ length: 3 }, next));
  assert.deepEqual(failures, []);
});
