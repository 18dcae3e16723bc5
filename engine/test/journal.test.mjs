// The session journal: what a save appends matches the session in memory after any kind of
// change, a kill's partial last line is dropped, older whole-file sessions are migrated once,
// compaction keeps the content, and the index serves the list without reading the sessions.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  statSync,
  truncateSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import {
  createdFileChange,
  EngineProcess,
  journalFile,
  loadSourceModule,
  oldSessionFile,
  readStoredSession,
  startFakeModelServer,
  tempDir,
  until,
  writeOldSession,
} from "./helpers.mjs";

/** The store module itself, bundled for this test. */
const loadStore = () => loadSourceModule("sessions/sessionStore.ts", "store");

const send = (e, sessionId, message, extra = {}) =>
  e.send("send", { message, mode: "chat", sessionId, attachments: [], traceId: null, ...extra });

/** What the page would see of a session: its messages without their storage-only fields. */
const contentOf = (s) => ({
  mode: s.mode,
  title: s.title,
  workDir: s.workDir,
  planningMode: s.planningMode,
  messages: JSON.parse(JSON.stringify(s.messages)),
  changes: JSON.parse(JSON.stringify(s.changes)),
});

test("after each kind of change the journal replays to exactly the session in memory", async () => {
  const { SessionStore } = await loadStore();
  const home = tempDir();
  const store = new SessionStore(join(home, ".halvon"));
  const s = store.getOrCreate("mutations", "code");
  const msg = (i, extra = {}) => ({
    id: `m${i}`,
    role: i % 2 ? "assistant" : "user",
    content: `text ${i}`,
    timestamp: i,
    ...extra,
  });
  const change = (i) => ({
    filePath: `/w/f${i}`,
    type: "create",
    before: null,
    after: `v${i}`,
    timestamp: i,
    toolCallId: `c${i}`,
    turnId: "t",
    stats: { additions: 1, deletions: 0 },
  });
  /** @type {[string, () => void][]} */
  const steps = [
    ["messages added", () => s.messages.push(...Array.from({ length: 30 }, (_, i) => msg(i)))],
    ["the last message grows in place", () => (s.messages.at(-1).content += " and more")],
    [
      "tool calls and a screenshot on the last message",
      () => {
        const m = s.messages.at(-1);
        m.toolCalls = [{ id: "c1", name: "ComputerUse", args: {}, status: "running" }];
        m.toolResults = [
          {
            id: "c1",
            name: "ComputerUse",
            output: "ok",
            isError: false,
            durationMs: 1,
            image: "data:image/png;base64,AA",
          },
        ];
      },
    ],
    ["many newer messages", () => s.messages.push(...Array.from({ length: 10 }, (_, i) => msg(100 + i)))],
    [
      "an old screenshot dropped and an old running call stopped in place",
      () => {
        delete s.messages[29].toolResults[0].image;
        s.messages[29].toolCalls[0].status = "stopped";
      },
    ],
    ["changes recorded", () => s.changes.push(change(1), change(2), change(3))],
    ["an old change undone", () => (s.changes[0].reverted = true)],
    [
      "the session's own fields",
      () => Object.assign(s, { title: "Renamed", workDir: "/w", planningMode: true, mode: "cowork" }),
    ],
    ["rewound to an earlier message", () => (s.messages = s.messages.slice(0, 12))],
    ["a message removed from the middle", () => s.messages.splice(5, 1)],
    [
      "replaced by a summary and the recent ones",
      () =>
        (s.messages = [
          msg(900, { isCompactSummary: true, compactMeta: { messagesSummarized: 3, tokensBefore: 9, tokensAfter: 2 } }),
          ...s.messages.slice(-3),
        ]),
    ],
    ["changes cut back", () => (s.changes.length = 1)],
    ["nothing changed at all", () => {}],
  ];
  for (const [what, change] of steps) {
    change();
    store.save(s, false);
    await store.flush();
    const onDisk = readStoredSession(join(home, ".halvon"), "mutations");
    assert.deepEqual(contentOf(onDisk), contentOf(s), what);
    // A fresh store (another engine) loads the same; nothing runs any more after a load.
    const again = new SessionStore(join(home, ".halvon")).get("mutations");
    const settled = JSON.parse(JSON.stringify(contentOf(s)).replaceAll('"status":"running"', '"status":"stopped"'));
    assert.deepEqual(contentOf(again), settled, `${what}, loaded again`);
  }
});

test("a write that fails is reported and the journal keeps its whole records; the next save rewrites it", async () => {
  const { SessionStore } = await loadStore();
  const home = join(tempDir(), ".halvon");
  const failures = [];
  let failNext = false;
  const fs = await import("node:fs");
  const io = {
    writeSync: (
      /** @type {number} */ fd,
      /** @type {Buffer} */ buf,
      /** @type {number} */ off,
      /** @type {number} */ len,
      /** @type {number} */ pos,
    ) => {
      if (!failNext) return fs.writeSync(fd, buf, off, len, pos);
      failNext = false;
      // Half the record reaches the disk, then the disk is full.
      fs.writeSync(fd, buf, off, Math.floor(len / 2), pos);
      throw Object.assign(new Error("no space left on device"), { code: "ENOSPC" });
    },
  };
  const store = new SessionStore(home, { onWriteFailed: (id, err) => failures.push([id, err.message]) }, io);
  const s = store.getOrCreate("full", "chat");
  s.messages.push({ id: "u1", role: "user", content: "kept", timestamp: 1 });
  store.save(s);
  await store.flush();
  const before = readFileSync(journalFile(home, "full"), "utf8");

  failNext = true;
  s.messages.push({ id: "a1", role: "assistant", content: "lost for now", timestamp: 2 });
  store.save(s);
  await store.flush();
  assert.deepEqual(failures, [["full", "no space left on device"]]);
  assert.equal(readFileSync(journalFile(home, "full"), "utf8"), before, "the half record is cut off again");

  s.messages.push({ id: "u2", role: "user", content: "and on", timestamp: 3 });
  store.save(s);
  await store.flush();
  assert.deepEqual(
    readStoredSession(home, "full").messages.map((m) => m.content),
    ["kept", "lost for now", "and on"],
  );
  assert.deepEqual(
    readdirSync(join(home, "engine", "sessions")).filter((n) => n.endsWith(".tmp")),
    [],
  );
});

test("a kill that cut the last line: every whole record loads, and the next save continues cleanly", async (t) => {
  const fake = await startFakeModelServer();
  t.after(() => fake.close());
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  const first = new EngineProcess({ home, env });
  for (const [q, a] of [
    ["one", "first answer"],
    ["two", "second answer"],
  ]) {
    fake.enqueue({ text: a });
    send(first, "cut", q);
    await first.waitFor("complete", (d) => d.sessionId === "cut", { from: first.events.length - 1 });
  }
  await first.close();
  const file = journalFile(first.appHome, "cut");
  const text = readFileSync(file, "utf8");
  const lines = text.split("\n").filter(Boolean);
  // Cut into the middle of the record of the second answer (the last message record).
  const lastMessage = lines.findLastIndex((l) => l.startsWith('{"t":"m"'));
  const keep = lines.slice(0, lastMessage).join("\n").length + 1 + Math.floor(lines[lastMessage].length / 2);
  truncateSync(file, Buffer.byteLength(text.slice(0, keep)));

  const second = new EngineProcess({ home, env });
  t.after(async () => {
    await second.close();
    second.cleanup();
  });
  second.send("loadSession", { sessionId: "cut" });
  const loaded = await second.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => m.content),
    ["one", "first answer", "two"],
  );
  assert.equal(loaded.data.skippedEntries, undefined, "a cut last line is not a damaged entry");
  fake.enqueue({ text: "third answer" });
  send(second, "cut", "three");
  await second.waitFor("complete");
  await second.close();
  const after = readFileSync(file, "utf8");
  for (const line of after.split("\n").filter(Boolean)) JSON.parse(line);
  assert.deepEqual(
    readStoredSession(second.appHome, "cut").messages.map((m) => m.content),
    ["one", "first answer", "two", "three", "third answer"],
  );
});

test("a session in the older whole-file format loads, is moved to a journal once, and is listed", async (t) => {
  const home = tempDir();
  const change = createdFileChange();
  // Left there before the engine starts, as an older version would have.
  writeOldSession(join(home, ".halvon"), "legacy", {
    id: "legacy",
    mode: "code",
    title: "Old one",
    workDir: "/w",
    createdAt: 10,
    updatedAt: 20,
    messages: [
      { id: "u1", role: "user", content: "make a.txt", timestamp: 1 },
      {
        id: "a1",
        role: "assistant",
        content: "made",
        timestamp: 2,
        toolCalls: [{ id: "c1", name: "Write", args: {}, status: "complete" }],
      },
    ],
    changes: [change],
  });
  const e = new EngineProcess({ home });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  e.send("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
  const listed = await e.waitFor("sessionList");
  assert.deepEqual(
    listed.data.sessions.map((s) => [s.id, s.title, s.messageCount, s.updatedAt]),
    [["legacy", "Old one", 2, 20]],
  );
  e.send("loadSession", { sessionId: "legacy" });
  const loaded = await e.waitFor("sessionLoaded");
  assert.deepEqual(
    loaded.data.messages.map((m) => m.content),
    ["make a.txt", "made"],
  );
  assert.deepEqual(loaded.data.messages[1].changes, [change]);
  await until(() => !existsSync(oldSessionFile(e.appHome, "legacy")), "the older file is gone once the journal is written");
  const stored = readStoredSession(e.appHome, "legacy");
  assert.deepEqual(
    [stored.title, stored.mode, stored.workDir, stored.createdAt, stored.messages.length, stored.changes],
    ["Old one", "code", "/w", 10, 2, [change]],
  );
});

test("compaction keeps the content and keeps a journal that is saved again and again small", async (t) => {
  const fake = await startFakeModelServer();
  t.after(() => fake.close());
  const home = tempDir();
  const env = {
    HALVON_BASE_URL: fake.url,
    HALVON_MODEL: "fake-model",
    HALVON_PARTIAL_SAVE_MS: "10",
    HALVON_SESSION_COMPACT_MIN_BYTES: "4096",
  };
  const e = new EngineProcess({ home, env });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  // Long answers streamed slowly are saved again and again as they grow.
  for (let turn = 0; turn < 3; turn++) {
    fake.enqueue({ text: Array.from({ length: 60 }, (_, i) => `w${turn}.${i} `.padEnd(40, "-")), chunkDelayMs: 5 });
    const from = e.events.length;
    send(e, "grow", `question ${turn}`);
    await e.waitFor("complete", () => true, { from });
  }
  const file = journalFile(e.appHome, "grow");
  // Without compaction every partial save of the growing answers would stay (tens of them per
  // answer); with it the journal is at most twice what it holds, plus the last saves. The
  // compaction runs in the background: give it time on a loaded machine.
  let size = 0;
  let bound = 0;
  for (let i = 0; i < 500; i++) {
    const lines = readFileSync(file, "utf8").split("\n").filter(Boolean);
    const newest = new Map(lines.map((l) => [l.slice(0, l.indexOf(',"at"')), l]));
    const live = [...newest.values()].reduce((n, l) => n + Buffer.byteLength(l) + 1, 0);
    const largest = Math.max(...lines.map((l) => Buffer.byteLength(l) + 1));
    size = statSync(file).size;
    bound = 2 * live + 2 * largest;
    if (size <= bound) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(size <= bound, `journal of ${size} bytes, more than ${bound}`);
  await e.close();
  const again = new EngineProcess({ home, env });
  t.after(() => again.close());
  again.send("loadSession", { sessionId: "grow" });
  const reloaded = await again.waitFor("sessionLoaded");
  const answer = (turn) => Array.from({ length: 60 }, (_, i) => `w${turn}.${i} `.padEnd(40, "-")).join("");
  assert.deepEqual(
    reloaded.data.messages.map((m) => [m.content, m.interrupted ?? false]),
    [0, 1, 2].flatMap((turn) => [
      [`question ${turn}`, false],
      [answer(turn), false],
    ]),
  );
});

test("the index serves the list without opening sessions, and is rebuilt when missing or damaged", async (t) => {
  const fake = await startFakeModelServer();
  t.after(() => fake.close());
  const home = tempDir();
  const env = { HALVON_BASE_URL: fake.url, HALVON_MODEL: "fake-model" };
  const first = new EngineProcess({ home, env });
  for (const id of ["s_a", "s_b", "s_c"]) {
    fake.enqueue({ text: `answer for ${id}` });
    const from = first.events.length;
    send(first, id, `question ${id}`);
    await first.waitFor("complete", () => true, { from });
  }
  await first.close();
  const dir = join(first.appHome, "engine", "sessions");
  const list = async () => {
    const e = new EngineProcess({ home, env });
    e.send("listSessions", { includeAll: true, limit: null, mode: null, query: null, workDir: null });
    const answer = await e.waitFor("sessionList");
    await e.close();
    return answer.data.sessions.map((s) => [s.id, s.title, s.messageCount]).sort();
  };
  const expected = ["s_a", "s_b", "s_c"].map((id) => [id, `question ${id}`, 2]);
  assert.deepEqual(await list(), expected);
  // A time that survives being set again exactly (whole seconds); the index takes it up.
  const b = journalFile(first.appHome, "s_b");
  utimesSync(b, 1_700_000_000, 1_700_000_000);
  assert.deepEqual(await list(), expected);

  // A session file replaced by bytes of the same size and time is not read: its entry stands.
  const st = statSync(b);
  writeFileSync(b, "x".repeat(st.size));
  utimesSync(b, 1_700_000_000, 1_700_000_000);
  assert.deepEqual(await list(), expected);

  // Once its size or time differs, the entry is taken from the file again (now damaged: left out).
  writeFileSync(b, "y".repeat(st.size + 1));
  assert.deepEqual(
    await list(),
    expected.filter(([id]) => id !== "s_b"),
  );

  writeFileSync(
    journalFile(first.appHome, "s_b"),
    readFileSync(journalFile(first.appHome, "s_a"), "utf8").replaceAll("s_a", "s_b"),
  );
  for (const damage of [null, "{ not json", '{"version":2}\n["ghost.jsonl",1,1,{"id":"ghost"}]\n']) {
    if (damage === null) truncateSync(join(dir, ".index.jsonl"), 0);
    else writeFileSync(join(dir, ".index.jsonl"), damage);
    assert.deepEqual(await list(), expected, `index ${damage ?? "emptied"}`);
  }
  const index = readFileSync(join(dir, ".index.jsonl"), "utf8").split("\n").slice(1).filter(Boolean);
  assert.deepEqual(
    index.map((line) => JSON.parse(line)[3].id).sort(),
    ["s_a", "s_b", "s_c"],
    "the rebuilt index is written",
  );
});

/** A store in `appHome` holding the given sessions (id -> title), written and its index flushed. */
async function storeWith(SessionStore, appHome, titles, hooks = {}) {
  const store = new SessionStore(appHome, hooks);
  for (const [id, title] of Object.entries(titles)) {
    const s = store.getOrCreate(id, "chat");
    s.title = title;
    s.messages.push({ id: `${id}_m`, role: "user", content: `about ${title}`, timestamp: 1 });
    store.save(s, false);
  }
  await store.flush();
  return store;
}

const titlesOf = (store) =>
  store
    .list()
    .map((s) => [s.id, s.title])
    .sort(([a], [b]) => (a < b ? -1 : 1));

test("in a clean index that answers the first list alone, a damaged line costs only its own entry", async () => {
  const { SessionStore } = await loadStore();
  const source = join(tempDir(), ".halvon");
  await storeWith(SessionStore, source, { s_a: "first", s_b: "second", s_c: "third", s_d: "fourth" });
  const sourceDir = join(source, "engine", "sessions");
  const sourceIndex = readFileSync(join(sourceDir, ".index.jsonl"), "utf8").split("\n");
  const bLine = sourceIndex.find((line) => line.includes('"s_b"')) ?? "";
  /** The index with s_b's line given as `line` (null: left out); s_a's line says what only the index knows. */
  const indexWith = (/** @type {string | null} */ line) =>
    sourceIndex
      .filter((l) => !l.includes('"s_d"') && (line !== null || l !== bLine))
      .map((l) => (l === bLine ? line : l.replace('"first"', '"first, as indexed"')))
      .join("\n");
  const copyJournal = (/** @type {string} */ dir, /** @type {string} */ id) =>
    writeFileSync(join(dir, `${id}.jsonl`), readFileSync(join(sourceDir, `${id}.jsonl`)));
  const indexed = ["s_a", "first, as indexed"];
  const fromFiles = [indexed, ["s_b", "second"], ["s_c", "third"]];
  /** @type {[string, string | null, string[][], ((dir: string) => void)?][]} */
  const cases = [
    [
      "a sound line is taken as it is",
      bLine.replace('"second"', '"as indexed"'),
      [indexed, ["s_b", "as indexed"], ["s_c", "third"]],
    ],
    ["a title with an escaped lone surrogate", bLine.replace('"second"', '"sec\\ud800ond"'), fromFiles],
    [
      "an escaped surrogate pair",
      bLine.replace('"second"', '"\\ud83d\\ude00"'),
      [indexed, ["s_b", "\ud83d\ude00"], ["s_c", "third"]],
    ],
    ["a field the summary does not have", bLine.replace('"messageCount"', '"extra":1,"messageCount"'), fromFiles],
    ["a line cut short", bLine.slice(0, -9), fromFiles],
    ["a line naming another session's file", bLine.replace('"s_b.jsonl"', '"s_a.jsonl"'), fromFiles],
    ["no line", null, fromFiles],
    ["a session new to the folder", bLine, [...fromFiles, ["s_d", "fourth"]], (dir) => copyJournal(dir, "s_d")],
    ["an older whole file beside a journal", bLine, fromFiles, (dir) => writeFileSync(join(dir, "s_c.json"), "{}")],
  ];
  for (const [what, line, expected, arrange] of cases) {
    const appHome = join(tempDir(), ".halvon");
    const dir = join(appHome, "engine", "sessions");
    mkdirSync(dir, { recursive: true });
    for (const id of ["s_a", "s_b", "s_c"]) copyJournal(dir, id);
    writeFileSync(join(dir, ".index.jsonl"), indexWith(line));
    arrange?.(dir);
    const store = new SessionStore(appHome, { checkBeforeListMax: 0 });
    assert.deepEqual(titlesOf(store), expected, what);
    await store.checkedList();
  }
});

test("a clean index answers the first list alone and the files are checked right after; after a kill they are checked first", async () => {
  const { SessionStore } = await loadStore();
  const appHome = join(tempDir(), ".halvon");
  const dir = join(appHome, "engine", "sessions");
  await storeWith(SessionStore, appHome, { s_a: "first", s_b: "second", s_c: "third" });
  assert.ok(!existsSync(join(dir, ".index.pending")), "an index written after every save leaves no marker");

  // s_b's file changes behind the index's back (copied in from elsewhere).
  const elsewhere = join(tempDir(), ".halvon");
  await storeWith(SessionStore, elsewhere, { s_b: "renamed" });
  writeFileSync(journalFile(appHome, "s_b"), readFileSync(journalFile(elsewhere, "s_b")));
  const renamed = [
    ["s_a", "first"],
    ["s_b", "renamed"],
    ["s_c", "third"],
  ];

  // Many sessions (here: any): the index answers at once, the check follows.
  const large = new SessionStore(appHome, { checkBeforeListMax: 0 });
  assert.deepEqual(titlesOf(large), [
    ["s_a", "first"],
    ["s_b", "second"],
    ["s_c", "third"],
  ]);
  await large.checkedList();
  assert.deepEqual(titlesOf(large), renamed, "the check takes the changed session from its file");
  // The check starts only once the list that started it has left the process: until then, it
  // holds nothing up that the list needs on its way out.
  let sent = () => {};
  const held = new SessionStore(appHome, {
    checkBeforeListMax: 0,
    listSent: () => new Promise((resolve) => (sent = () => resolve(undefined))),
  });
  let checked = false;
  assert.equal(titlesOf(held).find(([id]) => id === "s_b")?.[1], "second");
  void held.checkedList().then(() => (checked = true));
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(checked, false, "no check while the list is on its way");
  assert.equal(titlesOf(held).find(([id]) => id === "s_b")?.[1], "second");
  sent();
  await held.checkedList();
  assert.deepEqual(titlesOf(held), renamed, "the check follows once the list has gone");
  // Few sessions: every file is checked before the first list.
  assert.deepEqual(titlesOf(new SessionStore(appHome)), renamed);
  // A save before any list reads the index as the last run left it, before marking it.
  const savesFirst = new SessionStore(appHome, { checkBeforeListMax: 0 });
  savesFirst.save(savesFirst.getOrCreate("s_new", "chat"), false);
  assert.equal(titlesOf(savesFirst).find(([id]) => id === "s_b")?.[1], "second");
  await savesFirst.flush();
  savesFirst.delete("s_new");
  await savesFirst.flush();

  // A save whose index was never written (the engine was killed): the marker stays, and the next
  // start checks the files before its first list however many there are.
  let written;
  const saved = new Promise((resolve) => (written = resolve));
  const killed = new SessionStore(appHome, { onWritten: () => written() });
  const s = killed.getOrCreate("s_c", "chat");
  s.title = "retitled";
  killed.save(s, false);
  await saved;
  assert.ok(existsSync(join(dir, ".index.pending")), "a session written after the index leaves the marker");
  const restarted = new SessionStore(appHome, { checkBeforeListMax: 0 });
  assert.deepEqual(titlesOf(restarted), [
    ["s_a", "first"],
    ["s_b", "renamed"],
    ["s_c", "retitled"],
  ]);
  await restarted.flush();
  assert.ok(!existsSync(join(dir, ".index.pending")), "the index written after the check clears the marker");
});

test("a list's answer is kept while nothing in it changes, and made again after every kind of change", async () => {
  const { SessionStore } = await loadStore();
  const appHome = join(tempDir(), ".halvon");
  await storeWith(SessionStore, appHome, { s_a: "first", s_b: "second" });
  const elsewhere = join(tempDir(), ".halvon");
  await storeWith(SessionStore, elsewhere, { s_b: "renamed" });
  writeFileSync(journalFile(appHome, "s_b"), readFileSync(journalFile(elsewhere, "s_b")));

  const store = new SessionStore(appHome, { checkBeforeListMax: 0 });
  let made = 0;
  const answer = (key = "all") =>
    store.listAnswer(key, () => {
      made++;
      return `${key}: ${titlesOf(store)
        .map(([id, title]) => `${id}=${title}`)
        .join(" ")}`;
    });
  assert.equal(answer(), "all: s_a=first s_b=second");
  assert.equal(answer(), "all: s_a=first s_b=second");
  assert.equal(made, 1, "asked again with nothing changed, the kept answer is given");

  /** @type {{ what: string, change: () => Promise<unknown>, expected: string }[]} */
  const changes = [
    {
      what: "the check after the first list finds a file changed behind the index's back",
      change: () => store.checkedList(),
      expected: "all: s_a=first s_b=renamed",
    },
    {
      what: "a session saved",
      change: async () => {
        const s = store.getOrCreate("s_c", "chat");
        s.title = "third";
        s.messages.push({ id: "m", role: "user", content: "x", timestamp: 1 });
        store.save(s, false);
      },
      expected: "all: s_a=first s_b=renamed s_c=third",
    },
    { what: "a session deleted", change: async () => store.delete("s_a"), expected: "all: s_b=renamed s_c=third" },
  ];
  for (const { what, change, expected } of changes) {
    await change();
    assert.equal(answer(), expected, what);
  }
  // Lists asked with other options are kept apart, more of them than are kept at once.
  for (let round = 0; round < 2; round++)
    for (const key of ["m1", "m2", "m3", "m4", "m5", "all"])
      assert.equal(answer(key), `${key}: s_b=renamed s_c=third`, `${key} in round ${round}`);
  await store.flush();
});

test("the index's own lines are the list's texts, and none of them can put a bad line on the pipe", async () => {
  const { SessionStore } = await loadStore();
  const appHome = join(tempDir(), ".halvon");
  const dir = join(appHome, "engine", "sessions");
  await storeWith(SessionStore, appHome, { s_a: "plain", s_b: "lone \ud800 surrogate", s_c: "third" });
  const lines = readFileSync(join(dir, ".index.jsonl"), "utf8").split("\n");
  assert.equal(lines[0], '{"version":2}');
  /** @type {Map<string, string>} */
  const byId = new Map(lines.slice(1).filter(Boolean).map((l) => [JSON.parse(l)[3].id, l]));
  /** @param {string} id */
  const summaryOf = (id) => JSON.parse(byId.get(id) ?? "null")[3];
  assert.equal(summaryOf("s_b").title, "lone \ufffd surrogate", "stored well-formed");

  // Lines damaged by hand: each costs only its own entry, which is taken from the session file.
  const damaged = [
    ["s_a", `["s_a.jsonl",1,1,${JSON.stringify({ ...summaryOf("s_a"), title: "\\udc00 escaped" }).replace("\\\\udc00", "\\udc00")}]`],
    ["s_b", `["s_b.jsonl",1,1,${JSON.stringify({ ...summaryOf("s_b"), extra: { deep: [1] } })}]`],
    ["s_c", `["../s_c.jsonl",1,1,${JSON.stringify(summaryOf("s_c"))}]`],
  ];
  const file = join(dir, ".index.jsonl");
  for (const [id, line] of damaged) {
    writeFileSync(file, [lines[0], ...[...byId].map(([k, l]) => (k === id ? line : l)), "{ cut off"].join("\n"));
    const store = new SessionStore(appHome, { checkBeforeListMax: 0 });
    const listed = store.list().map((s) => store.summaryJson(s));
    for (const text of listed) {
      assert.doesNotMatch(text, /\\u[dD][89a-fA-F]/, `${id}: no lone surrogate escapes`);
      assert.deepEqual(Object.keys(JSON.parse(text)).sort(), ["createdAt", "id", "messageCount", "mode", "title", "updatedAt", "workDir"]);
    }
    assert.deepEqual(titlesOf(store), [
      ["s_a", "plain"],
      ["s_b", "lone \ufffd surrogate"],
      ["s_c", "third"],
    ], `${id}: the damaged line's session is read from its file`);
  }
});

test("an index written by an older version is read once and replaced by the current one", async () => {
  const { SessionStore } = await loadStore();
  const appHome = join(tempDir(), ".halvon");
  const dir = join(appHome, "engine", "sessions");
  await storeWith(SessionStore, appHome, { s_a: "first", s_b: "second" });
  const current = readFileSync(join(dir, ".index.jsonl"), "utf8");
  const sessions = current
    .split("\n")
    .slice(1)
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .map(([file, size, mtimeMs, summary]) => ({ summary, file, size, mtimeMs }));
  rmSync(join(dir, ".index.jsonl"));
  writeFileSync(join(dir, ".index.json"), JSON.stringify({ version: 1, sessions }));

  const store = new SessionStore(appHome, { checkBeforeListMax: 0 });
  assert.deepEqual(titlesOf(store), [
    ["s_a", "first"],
    ["s_b", "second"],
  ]);
  await store.flush();
  assert.ok(!existsSync(join(dir, ".index.json")), "the older index is removed");
  assert.deepEqual(readFileSync(join(dir, ".index.jsonl"), "utf8").split("\n").length, current.split("\n").length);
});

test("sessions saved in one burst under a small limit on open files are all written, indexed and listed", async () => {
  // The limit stands in for a store many times larger: what a burst keeps open has to stay
  // within the journal pool (and the few flushes running), not grow with the sessions saved.
  const openFilesLimit = 256;
  const count = 1000;
  const { SessionStore } = await loadStore();
  for (const durable of [false, true]) {
    const label = durable ? "durable saves" : "written saves";
    const appHome = join(tempDir(), ".halvon");
    const dir = join(appHome, "engine", "sessions");
    const script = `
      const { loadSourceModule } = await import(${JSON.stringify(new URL("./helpers.mjs", import.meta.url).href)});
      const { SessionStore } = await loadSourceModule("sessions/sessionStore.ts", "store");
      const failed = [];
      const store = new SessionStore(process.argv[1], { onWriteFailed: (id, err) => failed.push(id + ": " + err) });
      for (let i = 0; i < ${count}; i++) {
        const s = store.getOrCreate("s_" + i, "chat");
        s.title = "session " + i;
        s.messages.push({ id: "m" + i, role: "user", content: "hello " + i, timestamp: 1 });
        store.save(s, ${durable});
      }
      await store.flush();
      process.stdout.write(JSON.stringify({ failed: failed.slice(0, 3), failures: failed.length }));
    `;
    const child = spawnSync(
      "bash",
      [
        "-c",
        `ulimit -n ${openFilesLimit} && exec "$0" --input-type=module -e "$1" "$2"`,
        process.execPath,
        script,
        appHome,
      ],
      { encoding: "utf8", timeout: 60_000 },
    );
    assert.equal(child.status, 0, `${label}: ${child.stderr}`);
    assert.deepEqual(JSON.parse(child.stdout), { failed: [], failures: 0 }, label);

    const lines = readFileSync(join(dir, ".index.jsonl"), "utf8").split("\n").slice(1).filter(Boolean);
    const entries = lines.map((l) => JSON.parse(l));
    assert.equal(entries.length, count, `${label}: the index holds every session`);
    for (const [file, size, mtimeMs] of entries) {
      const st = statSync(join(dir, file));
      assert.deepEqual([size, mtimeMs], [st.size, Math.trunc(st.mtimeMs)], `${label}: ${file}`);
    }
    assert.ok(!existsSync(join(dir, ".index.pending")), `${label}: the index describes every file as written`);
    // Past this bound the first list is answered from the index alone.
    const fresh = new SessionStore(appHome, { checkBeforeListMax: 0 });
    assert.equal(fresh.list().length, count, `${label}: a fresh store's first list`);
  }
});

/** How many of this process's open files are journals in `dir`. */
function openJournalsIn(dir) {
  let n = 0;
  for (const fd of readdirSync("/proc/self/fd")) {
    try {
      if (readlinkSync(join("/proc/self/fd", fd)).startsWith(dir + "/")) n++;
    } catch {
      // Closed while the folder was read.
    }
  }
  return n;
}

test("a store of thousands of sessions keeps only a few journals open, and every session lists and loads", async () => {
  const { SessionStore } = await loadStore();
  const ids = Array.from({ length: 3000 }, (_, i) => `s_${i}`);
  const cases = [
    { openJournalsMax: 4, durable: true },
    { openJournalsMax: undefined, durable: false },
  ];
  for (const { openJournalsMax, durable } of cases) {
    const label = `limit ${openJournalsMax ?? "default"}, ${durable ? "durable" : "written"} saves`;
    const appHome = join(tempDir(), ".halvon");
    const dir = join(appHome, "engine", "sessions");
    const store = new SessionStore(appHome, { openJournalsMax });
    // Two rounds: the second writes again to journals the pool has long closed.
    for (const round of [1, 2]) {
      for (const id of ids) {
        const s = store.getOrCreate(id, "chat");
        s.title = id;
        s.messages.push({ id: `${id}_${round}`, role: "user", content: `round ${round}`, timestamp: round });
        store.save(s, durable);
      }
      await store.flush();
      assert.ok(openJournalsIn(dir) <= (openJournalsMax ?? 16), `${label}: ${openJournalsIn(dir)} open after round ${round}`);
    }
    assert.equal(store.list().length, ids.length, label);
    const again = new SessionStore(appHome);
    assert.equal(again.list().length, ids.length, label);
    for (const id of ids)
      assert.deepEqual(
        again.get(id)?.messages.map((m) => m.content),
        ["round 1", "round 2"],
        `${label}: ${id}`,
      );
  }
});
