import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  readSync,
  statSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { dirname, join } from "node:path";
import { loadSourceModule, tempDir } from "./helpers.mjs";

const MiB = 1024 * 1024;

const modules = new Map();
/** A store's module, bundled once for this file. */
function load(sourcePath, name) {
  if (!modules.has(sourcePath)) modules.set(sourcePath, loadSourceModule(sourcePath, name));
  return modules.get(sourcePath);
}

/**
 * A store that reports damage to the callback it is made with, on `home`, with its reports and
 * how many items it holds.
 */
async function reporting(sourcePath, className, home, held) {
  const Store = (await load(sourcePath, className))[className];
  const reports = [];
  const store = new Store(home, (_file, keptAs, err) => reports.push({ keptAs, message: String(err) }));
  return { reports, held: () => held(store) };
}

/**
 * The engine's stores kept in one JSON file each: where the file lives, what it holds when
 * whole, the most it may hold, and how to read the store and collect its damage reports.
 */
const memories = {
  name: "memories",
  file: join("memory", "memories.json"),
  content: '{"version":1,"memories":[]}',
  maxBytes: 128 * MiB,
  open: (home) => reporting("memory/memoryStore.ts", "MemoryStore", home, (s) => s.list().length),
};

const rollups = {
  name: "rollup proposals",
  file: join("rollups", "proposals.json"),
  content: '{"lastRunDate":"","proposals":[]}',
  maxBytes: 128 * MiB,
  open: (home) => reporting("rollups/rollupStore.ts", "RollupStore", home, (s) => s.pending().length),
};

const approvals = {
  name: "MCP approvals",
  file: join("engine", "mcp-approvals.json"),
  content: '{"approved":[]}',
  maxBytes: 1 * MiB,
  async open(home) {
    const { McpApprovals } = await load("mcp/mcpApprovals.ts", "approvals");
    const reports = [];
    const kept = new McpApprovals(home, (event, message) => {
      const keptAs = / set aside as (\S+);/.exec(message)?.[1];
      reports.push({ event, keptAs, message });
    });
    kept.load();
    return { reports, held: () => kept.marks.size };
  },
};

const stores = [memories, rollups, approvals];

/** The first bytes of a file. */
function head(file, n) {
  const buf = Buffer.alloc(n);
  const fd = openSync(file, "r");
  try {
    return buf.subarray(0, readSync(fd, buf, 0, n, 0)).toString("latin1");
  } finally {
    closeSync(fd);
  }
}

test("a store file bigger than its store reads, or not a file at all, is set aside whole and reported without being read", async () => {
  for (const store of stores) {
    /** @type {[string, (file: string) => void, RegExp][]} */
    const cases = [
      [
        // Sparse: its size costs no disk, and reading it would cost the engine its size.
        "one byte over the limit",
        (file) => {
          writeFileSync(file, store.content);
          truncateSync(file, store.maxBytes + 1);
        },
        new RegExp(`holds ${store.maxBytes + 1} bytes, more than this store reads \\(${store.maxBytes}\\)`),
      ],
      ["a FIFO no one writes to", (file) => execFileSync("mkfifo", [file]), /not a regular file/],
    ];
    for (const [what, plant, why] of cases) {
      const label = `${store.name}: ${what}`;
      const home = tempDir();
      const file = join(home, store.file);
      mkdirSync(dirname(file), { recursive: true });
      plant(file);
      const planted = statSync(file);
      const { reports, held } = await store.open(home);
      assert.equal(held(), 0, label);
      assert.equal(reports.length, 1, label);
      assert.match(reports[0].message, why, label);
      if (store === approvals) assert.equal(reports[0].event, "engine.mcp.approvals_damaged", label);
      assert.equal(existsSync(file), false, label);
      const kept = statSync(reports[0].keptAs);
      assert.deepEqual([kept.ino, kept.size], [planted.ino, planted.size], `${label}: set aside whole`);
      if (planted.isFile()) assert.equal(head(reports[0].keptAs, store.content.length), store.content, label);
    }
  }
});

test("the largest approvals file the engine writes is read", async () => {
  const home = tempDir();
  const file = join(home, approvals.file);
  mkdirSync(dirname(file), { recursive: true });
  const marks = Array.from({ length: 10_000 }, (_, i) => i.toString(16).padStart(64, "0"));
  writeFileSync(file, JSON.stringify({ approved: marks }));
  const { reports, held } = await approvals.open(home);
  assert.deepEqual(reports, []);
  assert.equal(held(), 10_000);
});

test("a file the engine changes in place is never written through a link nor waited on as a FIFO", async () => {
  const changeFile = await load("memory/changeFile.ts", "changeFile");
  const { SessionIndex } = await load("sessions/sessionIndex.ts", "sessionIndex");
  const { JournalWriter } = await load("sessions/journalWriter.ts", "journalWriter");
  const own = "the user's own notes\n";
  /** @type {[string, string, (dir: string, file: string) => void | Promise<void>][]} */
  const writers = [
    ["the memory change file's append", "memories.changes.jsonl", (_dir, f) => changeFile.appendLine(f, '{"x":1}')],
    ["the memory change file's cut", "memories.changes.jsonl", (_dir, f) => changeFile.cutChanges(f, 0)],
    ["the session index's marker", ".index.pending", (dir) => new SessionIndex(dir, () => null).willWrite()],
    [
      "a session journal's append",
      "s1.jsonl",
      async (_dir, f) => {
        const failures = [];
        const writer = new JournalWriter(f, 0, {
          failed: (err) => failures.push(err),
          settled: () => {},
          compacted: () => {},
        });
        writer.append('{"x":1}\n', true);
        await writer.flushed();
        await writer.close();
        if (failures.length) throw failures[0];
      },
    ],
  ];
  for (const [what, name, write] of writers) {
    for (const plant of ["link", "fifo"]) {
      const label = `${what}: ${plant}`;
      const home = tempDir();
      const dir = join(home, "store");
      mkdirSync(dir);
      const file = join(dir, name);
      const other = join(home, "own.txt");
      writeFileSync(other, own);
      if (plant === "link") execFileSync("ln", ["-s", other, file]);
      else execFileSync("mkfifo", [file]);
      try {
        await write(dir, file);
      } catch (err) {
        assert.match(String(err), /not written|link|regular/, label);
      }
      assert.equal(readFileSync(other, "utf8"), own, label);
    }
  }
});
