import * as fs from "node:fs";
import * as path from "node:path";
import { readJsonFile } from "../util/atomicFile";
import { LISTED_STORE_MAX_BYTES, readFileBounded } from "../util/jsonStore";
import { isValidSessionId } from "../util/ids";
import { changeLine, cutLine, JOURNAL_SUFFIX, messageLine, metaJson, metaLine, replay, storedJson } from "./journal";
import { HandlePool } from "./handlePool";
import { JournalWriter, type JournalFs } from "./journalWriter";
import { normalizeChanges, normalizeMessages, type SkipReport } from "./normalize";
import { sessionSummary } from "./indexFile";
import { SessionIndex, type SessionSummary } from "./sessionIndex";
import { asMode, type ChangeRecord, type Session, type SessionMessage } from "./types";

export type { SessionSummary } from "./sessionIndex";

export class SessionLoadError extends Error {}

export interface StoreHooks {
  onDamaged?: (id: string, keptAs: string, err: unknown) => void;
  onSkipped?: (id: string, report: SkipReport) => void;
  /** A write of the session failed: what it carried is not on disk (the old records are). */
  onWriteFailed?: (id: string, err: unknown) => void;
  /** Every save of the session so far is on disk. */
  onWritten?: (id: string) => void;
  /** Compaction starts once a journal is this large and more than twice what it holds. */
  compactMinBytes?: number;
  /** Up to this many sessions, the files are checked against the index before the first list. */
  checkBeforeListMax?: number;
  /**
   * Resolves once what was written out so far has left the process: the check of the files
   * after a list answered from the index alone waits for it (by default, for the next turn).
   */
  listSent?: () => Promise<void>;
  /** At most this many journals stay open between saves (16 unless set). */
  openJournalsMax?: number;
}

// The last few messages are the ones a running turn changes in place (the answer streaming in,
// its tool calls and results); older ones change only by being replaced, cut off, or by the
// few in-place edits that `isOpen` names. Those are the messages compared by content at a save.
const HOT_TAIL = 4;
const COMPACT_MIN_BYTES = 256 * 1024;
/** A session goes to the window whole, so its file is bounded as such stores are. */
const SESSION_MAX_BYTES = LISTED_STORE_MAX_BYTES;

function isOpen(m: SessionMessage): boolean {
  if (m.interrupted) return true;
  if (m.toolCalls?.some((c) => c.status === "running")) return true;
  return m.toolResults?.some((r) => r.image !== undefined) ?? false;
}

/** What of a session is on disk (or queued for it), record by record. */
interface Tracked {
  writer: JournalWriter;
  meta: string;
  messages: SessionMessage[];
  messageBytes: number[];
  /** The stored text of the messages compared by content at each save, by index. */
  hot: Map<number, string>;
  changes: ChangeRecord[];
  changeBytes: number[];
  changeReverted: boolean[];
  /** Bytes of the newest record of everything: what a compacted journal holds. */
  live: number;
  /** The next save writes the whole journal anew (after a failed write or a lossy load). */
  rewrite: boolean;
  /** An older whole-file session to remove once its journal is on disk. */
  migratedFrom: string | null;
}

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);

// One journal per session under <app home>/engine/sessions (<id>.jsonl), and one index for
// the list. Sessions stay cached once loaded; the cache is the single writer of its files.
// The rules this store keeps:
// - a save costs what changed since the last one: the records that differ are appended, off
//   the event loop, and the journal is compacted in the background once it has grown;
// - a write that fails is reported, the records before it stay, and the next save rewrites
//   the journal whole (temporary file, flushed, renamed);
// - a load never trusts the file: a last line cut off by a kill is dropped, damaged records are
//   skipped and counted (see `skipped`), unreadable files are reported, and nothing in a file
//   can make a later save fail;
// - sessions saved by older versions (<id>.json, one whole JSON file) load and are moved to a
//   journal at once;
// - ids name files, so only valid ids reach the file system.
export class SessionStore {
  private readonly dir: string;
  private readonly cache = new Map<string, Session>();
  private readonly skips = new Map<string, SkipReport>();
  private readonly tracked = new Map<string, Tracked>();
  private readonly index: SessionIndex;
  private readonly handles: HandlePool;

  constructor(
    appHome: string,
    private readonly hooks: StoreHooks = {},
    private readonly io?: JournalFs,
  ) {
    this.dir = path.join(appHome, "engine", "sessions");
    this.handles = new HandlePool(hooks.openJournalsMax);
    const names = this.removeStaleTemporaries();
    this.index = new SessionIndex(
      this.dir,
      (id, file) => this.summaryOf(id, file),
      names,
      hooks.checkBeforeListMax,
      hooks.listSent,
    );
  }

  // A kill in the middle of a rewrite leaves its temporary file behind (the journal itself is
  // intact); those older than a minute belong to no running write. Returns the folder's names
  // (null when it cannot be listed), which the index takes for its first read.
  private removeStaleTemporaries(): string[] | null {
    let names: string[] = [];
    try {
      names = fs.readdirSync(this.dir);
    } catch {
      return null;
    }
    const cutoff = Date.now() - 60_000;
    for (const name of names) {
      if (!name.startsWith(".") || !name.endsWith(".tmp")) continue;
      const file = path.join(this.dir, name);
      try {
        if (fs.statSync(file).mtimeMs < cutoff) fs.rmSync(file, { force: true });
      } catch {
        // Gone already.
      }
    }
    return names;
  }

  private journalOf(id: string): string {
    if (!isValidSessionId(id)) throw new SessionLoadError(`Invalid session id: ${String(id)}`);
    return path.join(this.dir, `${id}${JOURNAL_SUFFIX}`);
  }

  private oldFileOf(id: string): string {
    return path.join(this.dir, `${id}.json`);
  }

  get(id: string): Session | null {
    const cached = this.cache.get(id);
    if (cached) return cached;
    const journal = this.journalOf(id);
    const old = this.oldFileOf(id);
    let session: Session | null;
    let report: SkipReport = { messages: 0, changes: 0 };
    if (fs.existsSync(journal)) {
      let buf: Buffer;
      try {
        buf = readFileBounded(journal, SESSION_MAX_BYTES);
      } catch (err) {
        throw new SessionLoadError(`Session ${id} could not be read from ${journal}: ${(err as Error).message}`);
      }
      const r = replay(id, buf);
      if (r.wholeBytes > 0 && r.records === 0) throw new SessionLoadError(`Session ${id} is damaged`);
      session = r.wholeBytes > 0 ? r.session : null;
      report = r.report;
      // An older file left beside its journal (a kill during the move) is superseded by it.
      if (fs.existsSync(old)) fs.rmSync(old, { force: true });
      if (session) this.track(session, r.wholeBytes, r.aligned ? r : null);
    } else if (fs.existsSync(old)) {
      let raw: unknown;
      try {
        raw = readJsonFile(old, SESSION_MAX_BYTES);
      } catch (err) {
        throw new SessionLoadError(`Session ${id} could not be read: ${(err as Error).message}`);
      }
      session = this.fromStored(id, raw, report);
      const t = this.track(session, 0, null);
      t.migratedFrom = old;
      this.index.willWrite();
      this.rewriteWhole(session, t, session.updatedAt);
    } else {
      return null;
    }
    if (!session) return null;
    if (report.messages || report.changes) {
      this.skips.set(id, report);
      this.hooks.onSkipped?.(id, report);
    }
    this.cache.set(id, session);
    return session;
  }

  /** What the load of this session had to skip as damaged, if anything. */
  skipped(id: string): SkipReport | null {
    return this.skips.get(id) ?? null;
  }

  private fromStored(id: string, raw: unknown, report?: SkipReport): Session {
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) throw new SessionLoadError(`Session ${id} is damaged`);
    const r = raw as Record<string, unknown>;
    const now = Date.now();
    return {
      version: 1,
      id,
      mode: asMode(r.mode),
      title: typeof r.title === "string" ? r.title : "",
      workDir: typeof r.workDir === "string" ? r.workDir : null,
      createdAt: typeof r.createdAt === "number" ? r.createdAt : now,
      updatedAt: typeof r.updatedAt === "number" ? r.updatedAt : now,
      planningMode: r.planningMode === true,
      messages: normalizeMessages(Array.isArray(r.messages) ? r.messages : [], report),
      changes: normalizeChanges(r.changes, report),
    };
  }

  /** A session file's summary for the index, read from the file itself. */
  private summaryOf(id: string, file: string): SessionSummary | null {
    const s = file.endsWith(JOURNAL_SUFFIX)
      ? (() => {
          const r = replay(id, readFileBounded(file, SESSION_MAX_BYTES));
          return r.wholeBytes > 0 ? r.session : null;
        })()
      : this.fromStored(id, readJsonFile(file, SESSION_MAX_BYTES));
    return s ? sessionSummary(s, s.messages.length) : null;
  }

  /**
   * Starts following a session's records. `loaded` describes a journal whose records map one
   * to one onto the session; without it the first save writes the journal whole.
   */
  private track(
    session: Session,
    wholeBytes: number,
    loaded: { messageBytes: number[]; changeBytes: number[] } | "nothing" | null,
  ): Tracked {
    const none = loaded === "nothing";
    const id = session.id;
    const writer = new JournalWriter(
      this.journalOf(id),
      wholeBytes,
      {
        failed: (err) => {
          const t = this.tracked.get(id);
          if (t) t.rewrite = true;
          this.hooks.onWriteFailed?.(id, err);
        },
        settled: (size, mtimeMs) => {
          const t = this.tracked.get(id);
          if (t?.migratedFrom) {
            fs.rmSync(t.migratedFrom, { force: true });
            t.migratedFrom = null;
          }
          this.index.settled(id, size, mtimeMs);
          this.hooks.onWritten?.(id);
        },
        compacted: () => {
          const t = this.tracked.get(id);
          if (t) this.compactIfGrown(t);
        },
      },
      this.io,
      this.handles,
    );
    const stored = none ? null : loaded;
    const t: Tracked = {
      writer,
      meta: none ? "" : metaJson(session),
      messages: none ? [] : session.messages.slice(),
      messageBytes: stored ? stored.messageBytes.slice() : none ? [] : session.messages.map(() => 0),
      hot: new Map(),
      changes: none ? [] : session.changes.slice(),
      changeBytes: stored ? stored.changeBytes.slice() : none ? [] : session.changes.map(() => 0),
      changeReverted: none ? [] : session.changes.map((c) => c.reverted === true),
      live: 0,
      rewrite: loaded === null,
      migratedFrom: null,
    };
    const from = Math.max(0, session.messages.length - HOT_TAIL);
    if (!none)
      session.messages.forEach((m, i) => {
        if (i >= from || isOpen(m)) t.hot.set(i, storedJson(m));
      });
    t.live = sum(t.messageBytes) + sum(t.changeBytes);
    this.tracked.set(id, t);
    return t;
  }

  /** Returns the session, creating (but not yet saving) it when it does not exist. */
  getOrCreate(id: string, mode: Mode): Session {
    let session: Session | null = null;
    try {
      session = this.get(id);
    } catch (err) {
      // Keep the unreadable file for inspection instead of overwriting it.
      const file = fs.existsSync(this.journalOf(id)) ? this.journalOf(id) : this.oldFileOf(id);
      const keptAs = `${file}.damaged-${Date.now()}`;
      fs.renameSync(file, keptAs);
      this.hooks.onDamaged?.(id, keptAs, err);
      session = null;
    }
    if (session) return session;
    const now = Date.now();
    const created: Session = {
      version: 1,
      id,
      mode,
      title: "",
      workDir: null,
      createdAt: now,
      updatedAt: now,
      planningMode: false,
      messages: [],
      changes: [],
    };
    this.cache.set(id, created);
    return created;
  }

  /**
   * Records the session as it now is. The records that changed are queued for the disk at
   * once; `durable` (a turn's start and end, a single change of the session) also flushes
   * them to disk. Write failures arrive later, through the store's hooks.
   */
  save(session: Session, durable = true): void {
    const at = Date.now();
    session.updatedAt = at;
    this.journalOf(session.id);
    // A session new to the disk has nothing stored yet: its first save appends everything.
    const t = this.tracked.get(session.id) ?? this.track(session, 0, "nothing");
    this.index.willWrite();
    if (t.rewrite) {
      this.rewriteWhole(session, t, at);
    } else {
      t.writer.append(this.changedRecords(session, t, at), durable);
      this.compactIfGrown(t);
    }
    this.index.put(session, `${session.id}${JOURNAL_SUFFIX}`);
  }

  /** Compacts (in the background) a journal past its threshold and more than twice what it holds. */
  private compactIfGrown(t: Tracked): void {
    const total = t.writer.bytes;
    if (total > (this.hooks.compactMinBytes ?? COMPACT_MIN_BYTES) && total > 2 * t.live) t.writer.compact();
  }

  private rewriteWhole(session: Session, t: Tracked, at: number): void {
    t.meta = metaJson(session);
    let text = metaLine(t.meta, at);
    t.messages = session.messages.slice();
    t.messageBytes = [];
    t.hot.clear();
    const from = Math.max(0, session.messages.length - HOT_TAIL);
    session.messages.forEach((m, i) => {
      const json = storedJson(m);
      const line = messageLine(i, json, at);
      text += line;
      t.messageBytes.push(Buffer.byteLength(line, "utf8"));
      if (i >= from || isOpen(m)) t.hot.set(i, json);
    });
    t.changes = session.changes.slice();
    t.changeBytes = [];
    t.changeReverted = [];
    session.changes.forEach((c, i) => {
      const line = changeLine(i, storedJson(c), at);
      text += line;
      t.changeBytes.push(Buffer.byteLength(line, "utf8"));
      t.changeReverted.push(c.reverted === true);
    });
    t.live = sum(t.messageBytes) + sum(t.changeBytes);
    t.rewrite = false;
    t.writer.rewrite(text);
  }

  /** The records that bring the journal from what it holds to the session as it is. */
  private changedRecords(session: Session, t: Tracked, at: number): string {
    let out = "";
    const meta = metaJson(session);
    if (meta !== t.meta) {
      t.meta = meta;
      out += metaLine(meta, at);
    }

    // Messages: the first one that is not the stored object, and the few compared by content.
    const msgs = session.messages;
    const common = Math.min(msgs.length, t.messages.length);
    let k = 0;
    while (k < common && msgs[k] === t.messages[k]) k++;
    const tailFrom = Math.max(0, msgs.length - HOT_TAIL);
    for (const [i, stored] of t.hot) {
      if (i >= k) {
        t.hot.delete(i);
        continue;
      }
      const json = storedJson(msgs[i]);
      if (json !== stored) {
        const line = messageLine(i, json, at);
        out += line;
        t.hot.set(i, json);
        t.live += Buffer.byteLength(line, "utf8") - t.messageBytes[i];
        t.messageBytes[i] = Buffer.byteLength(line, "utf8");
      } else if (i < tailFrom && !isOpen(msgs[i])) t.hot.delete(i);
    }
    if (k < t.messages.length) {
      if (msgs.length < t.messages.length) out += cutLine("x", msgs.length, at);
      for (let i = k; i < t.messages.length; i++) t.live -= t.messageBytes[i];
      t.messages.length = k;
      t.messageBytes.length = k;
    }
    for (let i = k; i < msgs.length; i++) {
      const json = storedJson(msgs[i]);
      const line = messageLine(i, json, at);
      const bytes = Buffer.byteLength(line, "utf8");
      out += line;
      t.messages.push(msgs[i]);
      t.messageBytes.push(bytes);
      t.live += bytes;
      if (i >= tailFrom || isOpen(msgs[i])) t.hot.set(i, json);
    }

    // Changes are only ever added, cut off, or marked as undone.
    const chs = session.changes;
    const ccommon = Math.min(chs.length, t.changes.length);
    let j = 0;
    while (j < ccommon && chs[j] === t.changes[j]) j++;
    for (let i = 0; i < j; i++) {
      const reverted = chs[i].reverted === true;
      if (reverted === t.changeReverted[i]) continue;
      const line = changeLine(i, storedJson(chs[i]), at);
      out += line;
      t.changeReverted[i] = reverted;
      t.live += Buffer.byteLength(line, "utf8") - t.changeBytes[i];
      t.changeBytes[i] = Buffer.byteLength(line, "utf8");
    }
    if (j < t.changes.length) {
      if (chs.length < t.changes.length) out += cutLine("y", chs.length, at);
      for (let i = j; i < t.changes.length; i++) t.live -= t.changeBytes[i];
      t.changes.length = j;
      t.changeBytes.length = j;
      t.changeReverted.length = j;
    }
    for (let i = j; i < chs.length; i++) {
      const line = changeLine(i, storedJson(chs[i]), at);
      const bytes = Buffer.byteLength(line, "utf8");
      out += line;
      t.changes.push(chs[i]);
      t.changeBytes.push(bytes);
      t.changeReverted.push(chs[i].reverted === true);
      t.live += bytes;
    }
    // A save that changed nothing else still records when it happened.
    if (out === "") out = metaLine(meta, at);
    return out;
  }

  delete(id: string): boolean {
    const journal = this.journalOf(id);
    const old = this.oldFileOf(id);
    this.cache.delete(id);
    this.skips.delete(id);
    const t = this.tracked.get(id);
    this.tracked.delete(id);
    this.index.willWrite();
    this.index.remove(id);
    const existed = fs.existsSync(journal) || fs.existsSync(old);
    const remove = () => {
      fs.rmSync(journal, { force: true });
      fs.rmSync(old, { force: true });
    };
    remove();
    // A write already under way finishes on the removed file; nothing of it may stay behind.
    if (t)
      void t.writer.close().then(() => {
        if (!this.tracked.has(id)) remove();
      });
    return existed;
  }

  list(): readonly Readonly<SessionSummary>[] {
    return this.index.list();
  }

  /** A summary from `list()` as JSON text, well-formed and kept between lists. */
  summaryJson(summary: Readonly<SessionSummary>): string {
    return this.index.summaryJson(summary);
  }

  /**
   * The answer to a list asked for with the options that `key` names: made by `make` the first
   * time, then kept until a summary changes, or until `stillRight` says a kept one no longer
   * holds. A page asks for the same list again and again (on each refresh of its side bar)
   * while nothing in it has changed.
   */
  listAnswer<T>(key: string, make: () => T, stillRight: (kept: T) => boolean = () => true): T {
    const version = this.index.listVersion();
    if (version !== this.answersOf) {
      this.answers.clear();
      this.answersOf = version;
    }
    let text = this.answers.get(key) as T | undefined;
    if (text !== undefined && !stillRight(text)) text = undefined;
    if (text === undefined) {
      text = make();
      // A few lists (one per mode, work folder or search) are kept; the oldest goes first.
      if (this.answers.size >= KEPT_LIST_ANSWERS) this.answers.delete(this.answers.keys().next().value!);
    } else {
      this.answers.delete(key);
    }
    this.answers.set(key, text);
    return text;
  }

  private readonly answers = new Map<string, unknown>();
  private answersOf = -1;

  /** Resolves once the files have been checked against the index (after a list it answered alone). */
  checkedList(): Promise<void> {
    return this.index.checked();
  }

  private preloading: Promise<void> | null = null;

  /** Gets the session list ready in the background (the engine starts this at start-up). */
  preloadList(): Promise<void> {
    this.preloading ??= this.index.preload().catch(() => {});
    return this.preloading;
  }

  /** Resolves once every queued write (and the index) is on disk. */
  async flush(): Promise<void> {
    const writers = [...this.tracked.values()].map((t) => t.writer);
    // The index needs the records written, not yet flushed: it goes out while the disk syncs.
    await Promise.all(writers.map((w) => w.written()));
    await this.index.flush();
    await Promise.all(writers.map((w) => w.flushed()));
  }
}

type Mode = Session["mode"];

const KEPT_LIST_ANSWERS = 4;
