import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { isValidSessionId } from "../util/ids";
import { wellFormedJson } from "../util/jsonSafety";
import { LISTED_STORE_MAX_BYTES, readFileBounded, readFileBoundedAsync } from "../util/jsonStore";
import { JOURNAL_SUFFIX } from "./journal";
import {
  cleanSummary,
  decodeIndex,
  decodeOlderIndex,
  encodeIndex,
  entryJson,
  type IndexEntry,
  sessionSummary,
  type SessionSummary,
} from "./indexFile";
import type { Session } from "./types";

export type { SessionSummary } from "./indexFile";

export const INDEX_FILE = ".index.jsonl";
/** The index written by older versions; read once when there is no current one, then removed. */
const OLDER_INDEX_FILE = ".index.json";
/**
 * Present while a session file may be newer than the index on disk: made before a session is
 * written, removed once the index written after it describes every file as it is.
 */
export const PENDING_FILE = ".index.pending";
const PERSIST_DELAY_MS = 1000;
/** An index larger than this, or anything but a regular file there, is not read: it is rebuilt. */
const INDEX_MAX_BYTES = LISTED_STORE_MAX_BYTES;
/**
 * Up to this many sessions, every file's size and time is checked before the first list (a few
 * milliseconds). Beyond it, a clean index answers the first list by itself and the files are
 * checked right after, in the background: checking thousands of them one by one would hold up
 * the list the user is waiting for.
 */
export const CHECK_BEFORE_LIST_MAX = 500;

const nextTurn = () => new Promise<void>((resolve) => setImmediate(resolve));

/** The id a folder's name would give its session (not yet checked); null for a name of no session. */
function idOfName(name: string): string | null {
  if (name.startsWith(".")) return null;
  if (name.endsWith(JOURNAL_SUFFIX)) return name.slice(0, -JOURNAL_SUFFIX.length);
  return name.endsWith(".json") ? name.slice(0, -".json".length) : null;
}

/** The session files of a folder by id: the journal where there is one, else the older whole file. */
function sessionFiles(names: string[]): Map<string, string> {
  const out = new Map<string, string>();
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const id = idOfName(name);
    if (id === null || !isValidSessionId(id)) continue;
    if (name.endsWith(JOURNAL_SUFFIX) || !out.has(id)) out.set(id, name);
  }
  return out;
}

function listDir(dir: string): string[] {
  try {
    return fs.readdirSync(dir);
  } catch {
    return [];
  }
}

const sameFile = (e: IndexEntry, name: string, st: fs.Stats) =>
  e.file === name && e.size === st.size && e.mtimeMs === Math.trunc(st.mtimeMs);

/**
 * The entries of a clean index for the folder's names, in the names' order (as `sessionFiles`
 * gives them), when every session file there is the one its entry names; null at the first that
 * is not (a new session, a damaged line, a journal beside an older file), whereupon the files are
 * taken apart one by one instead. Spares the common start its own map of every file and a check
 * of every name: the entries' ids were checked when the index was read.
 */
function entriesForNames(stored: Map<string, IndexEntry>, names: string[]): Map<string, IndexEntry> | null {
  const entries = new Map<string, IndexEntry>();
  for (let i = 0; i < names.length; i++) {
    const name = names[i];
    const id = idOfName(name);
    if (id === null) continue;
    const known = stored.get(id);
    if (!known || known.file !== name || known.size < 0) return null;
    entries.set(id, known);
  }
  return entries;
}

/** What the first load found on disk. */
interface Found {
  stored: Map<string, IndexEntry> | null;
  /** Whether `stored` is an index in the current format. */
  current: boolean;
  names: string[];
  /** The session files by id, taken from `names` when first asked for. */
  files?: Map<string, string>;
  /** The entries of a clean index, when they name exactly the folder's session files. */
  matching: Map<string, IndexEntry> | null;
  /** Whether a session file may be newer than the index (see `PENDING_FILE`). */
  pending: boolean;
}

const filesOf = (f: Found) => (f.files ??= sessionFiles(f.names));

/**
 * What the session list needs of every session (id, title, mode, work directory, times and
 * message count), kept in one small file so that listing reads no session. Each entry names
 * the size and time of the file it describes; an entry that no longer matches its file (a kill
 * before the index was written, a file changed by hand) is taken again from that file, and a
 * missing or damaged index is rebuilt from all of them.
 */
export class SessionIndex {
  private entries: Map<string, IndexEntry> | null = null;
  private timer: NodeJS.Timeout | null = null;
  private writing: Promise<void> | null = null;
  private dirty = false;
  /** Counts the changes to the entries, so a write knows whether it caught up with all of them. */
  private generation = 0;
  private pendingOnDisk = false;
  private olderIndexOnDisk = true;
  private checking: Promise<void> | null = null;
  /** Counts the changes to the entries that may change a list (see `listVersion`). */
  private changes = 0;

  constructor(
    private readonly dir: string,
    /** Reads one session file for its summary; null when it holds no session. */
    private readonly summarize: (id: string, file: string) => SessionSummary | null,
    /** The folder's names as the store read them when it opened, spared a second listing. */
    private names: string[] | null = null,
    private readonly checkBeforeListMax = CHECK_BEFORE_LIST_MAX,
    /** Resolves once the list that started the background check has gone out (see `checkFiles`). */
    private readonly listSent: () => Promise<void> = nextTurn,
  ) {}

  private entryFromFile(id: string, name: string, st: fs.Stats | null): IndexEntry | null {
    let summary: SessionSummary | null = null;
    try {
      const stat = st ?? fs.statSync(path.join(this.dir, name));
      summary = this.summarize(id, path.join(this.dir, name));
      if (summary)
        return { summary: cleanSummary(summary), file: name, size: stat.size, mtimeMs: Math.trunc(stat.mtimeMs) };
    } catch {
      // A file that cannot be read is left out of the list; loading it reports the problem.
    }
    return null;
  }

  private found(text: string | null, olderText: () => string | null, names: string[]): Found {
    const stored = text !== null ? decodeIndex(text) : null;
    const older = stored === null ? olderText() : null;
    const pending = fs.existsSync(path.join(this.dir, PENDING_FILE));
    return {
      stored: stored ?? (older !== null ? decodeOlderIndex(older) : null),
      current: stored !== null,
      names,
      matching: stored !== null && !pending ? entriesForNames(stored, names) : null,
      pending,
    };
  }

  /** Whether the index may answer the first list before the files are checked. */
  private trusted(f: Found): boolean {
    return f.current && !f.pending && (f.matching ?? filesOf(f)).size > this.checkBeforeListMax;
  }

  /**
   * The entries from a clean index, without looking at the files it names: sessions it does not
   * know are summarised from their files, and the files are checked in the background.
   */
  private fromIndex(f: Found): Map<string, IndexEntry> {
    const stored = f.stored!;
    if (f.matching) {
      // Entries for files that are gone leave the index when it is next written.
      if (f.matching.size !== stored.size) this.schedule();
      return f.matching;
    }
    const files = filesOf(f);
    const entries = new Map<string, IndexEntry>();
    let changed = files.size !== stored.size;
    // `forEach` rather than `for...of`: this runs once, cold, for every session before the
    // first list, where an iterator and a destructured pair per session cost several times more.
    files.forEach((name, id) => {
      const known = stored.get(id);
      if (known && known.file === name && known.size >= 0) {
        entries.set(id, known);
        return;
      }
      changed = true;
      const e = this.entryFromFile(id, name, null);
      if (e) entries.set(id, e);
    });
    if (changed) this.schedule();
    return entries;
  }

  /** The entries that still match their files; the others are taken from the files again. */
  private validate(f: Found, stats: Map<string, fs.Stats>): Map<string, IndexEntry> {
    const stored = f.stored ?? new Map<string, IndexEntry>();
    const entries = new Map<string, IndexEntry>();
    // An index from an older version is written anew in the current format.
    let changed = f.pending || (!f.current && f.stored !== null);
    for (const [id, name] of filesOf(f)) {
      const st = stats.get(id);
      if (!st) continue;
      const known = stored.get(id);
      if (known && sameFile(known, name, st)) {
        entries.set(id, known);
        continue;
      }
      changed = true;
      const e = this.entryFromFile(id, name, st);
      if (e) entries.set(id, e);
    }
    if (changed || entries.size !== stored.size) this.schedule();
    return entries;
  }

  private adopt(f: Found, stats: () => Map<string, fs.Stats>): Map<string, IndexEntry> {
    this.names = null;
    this.pendingOnDisk = f.pending;
    if (this.trusted(f)) {
      this.entries = this.fromIndex(f);
      this.checking ??= this.checkFiles();
    } else {
      this.entries = this.validate(f, stats());
    }
    return this.entries;
  }

  private readText(name: string): string | null {
    try {
      return readFileBounded(path.join(this.dir, name), INDEX_MAX_BYTES).toString("utf8");
    } catch {
      return null;
    }
  }

  private load(): Map<string, IndexEntry> {
    if (this.entries) return this.entries;
    const f = this.found(
      this.readText(INDEX_FILE),
      () => this.readText(OLDER_INDEX_FILE),
      this.names ?? listDir(this.dir),
    );
    return this.adopt(f, () => {
      const stats = new Map<string, fs.Stats>();
      for (const [id, name] of filesOf(f)) {
        try {
          stats.set(id, fs.statSync(path.join(this.dir, name)));
        } catch {
          // Gone meanwhile.
        }
      }
      return stats;
    });
  }

  /** Each file's size and time, a few at a time: the thread pool also serves the engine's other file work. */
  private async statAll(files: Map<string, string>): Promise<Map<string, fs.Stats> | null> {
    const stats = new Map<string, fs.Stats>();
    const ids = [...files.keys()];
    for (let i = 0; i < ids.length; i += 64) {
      await Promise.all(
        ids.slice(i, i + 64).map(async (id) => {
          const st = await fs.promises.stat(path.join(this.dir, files.get(id)!)).catch(() => null);
          if (st) stats.set(id, st);
        }),
      );
      if (this.entries && !this.checking) return null;
    }
    return stats;
  }

  /**
   * Reads and checks the index ahead of the first list, with the file system's work off the
   * event loop; a list asked for before it is done does the same itself.
   */
  async preload(): Promise<void> {
    if (this.entries) return;
    // Bytes, decoded only once it is clear that no list has read the index meanwhile: a first
    // list asked for at once reads it itself, and decoding it here too would take the event loop
    // from that list's answer while it leaves.
    const read = (name: string) => readFileBoundedAsync(path.join(this.dir, name), INDEX_MAX_BYTES).catch(() => null);
    const bytes = await read(INDEX_FILE);
    if (this.entries) return;
    const text = bytes === null ? null : bytes.toString("utf8");
    const olderBytes = text === null ? null : await read(OLDER_INDEX_FILE);
    const older = olderBytes === null ? null : olderBytes.toString("utf8");
    const names = this.names ?? (await fs.promises.readdir(this.dir).catch(() => [] as string[]));
    if (this.entries) return;
    const f = this.found(text, () => older, names);
    const stats = this.trusted(f) ? new Map<string, fs.Stats>() : await this.statAll(filesOf(f));
    if (this.entries || !stats) return;
    this.adopt(f, () => stats);
  }

  /**
   * Compares every file with its entry after a list was answered from the index alone, and
   * takes again from its file each session that changed behind the index's back. Entries this
   * engine changed meanwhile are its own, newer than what the check saw, and are left alone.
   */
  private async checkFiles(): Promise<void> {
    // Taken once the list that started the check has left the process, not on its way: a large
    // list leaves through the pipe a piece per turn of the event loop, and the check's work
    // between those turns would hold the rest of it back. The list is written right after the
    // call that started the check returns, so `listSent` is asked one step later.
    await Promise.resolve();
    await this.listSent();
    const names = await fs.promises.readdir(this.dir).catch(() => null);
    if (names === null || !this.entries) return;
    const before = new Map([...this.entries].map(([id, e]) => [id, { e, size: e.size, mtimeMs: e.mtimeMs }]));
    const files = sessionFiles(names);
    const stats = await this.statAll(files);
    const entries = this.entries;
    if (!stats || !entries) return;
    const untouched = (id: string) => {
      const b = before.get(id);
      const now = entries.get(id);
      return b ? now === b.e && now.size === b.size && now.mtimeMs === b.mtimeMs && now.size >= 0 : now === undefined;
    };
    let changed = false;
    for (const [id, name] of files) {
      const st = stats.get(id);
      const known = entries.get(id);
      if (!st || !untouched(id) || (known && sameFile(known, name, st))) continue;
      changed = true;
      const e = this.entryFromFile(id, name, st);
      if (e) entries.set(id, e);
      else entries.delete(id);
    }
    for (const id of before.keys()) {
      if (!files.has(id) && untouched(id)) {
        entries.delete(id);
        changed = true;
      }
    }
    if (changed) this.schedule();
  }

  /** Resolves once the background check of the files (if one runs) is done. */
  async checked(): Promise<void> {
    await this.checking;
  }

  /**
   * A number that moves on whenever a summary may have changed, been added or gone: a list
   * made from the summaries stays right for as long as it reads the same.
   */
  listVersion(): number {
    this.load();
    return this.changes;
  }

  /** The summaries as the index holds them: a list reads them and never changes them. */
  list(): readonly Readonly<SessionSummary>[] {
    return Array.from(this.load().values(), (e) => e.summary);
  }

  /**
   * A listed session's summary as JSON text, made once per change of the summary (its texts are
   * well-formed already), so that a list joins texts instead of serialising every session.
   */
  summaryJson(summary: Readonly<SessionSummary>): string {
    const e = this.entries?.get(summary.id);
    if (e?.summary !== summary) return wellFormedJson(JSON.stringify(summary));
    return entryJson(e);
  }

  /**
   * A session file is about to change: until the index on disk has caught up, a start after a
   * kill must not trust it.
   */
  willWrite(): void {
    // Read first: the index must see the marker as the last run left it, not as this write makes it.
    this.load();
    this.generation++;
    if (this.pendingOnDisk) return;
    const marker = path.join(this.dir, PENDING_FILE);
    try {
      fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
      // Only its presence counts: an existing one is left as it is, and a link there is not followed.
      const C = fs.constants;
      fs.closeSync(fs.openSync(marker, C.O_WRONLY | C.O_CREAT | C.O_NOFOLLOW | C.O_NONBLOCK | C.O_NOCTTY, 0o600));
      this.pendingOnDisk = true;
    } catch {
      // Without the marker, the check that follows a later start's first list still finds
      // the change.
    }
  }

  /** The session as it now is in memory; its file is being written. */
  put(session: Session, file: string): void {
    const entries = this.load();
    entries.set(session.id, {
      summary: sessionSummary(session, session.messages.length),
      file,
      size: -1,
      mtimeMs: -1,
    });
    this.generation++;
    this.schedule();
  }

  /** The session's file is written: the entry now describes it as it is on disk. */
  settled(id: string, size: number, mtimeMs: number): void {
    const e = this.entries?.get(id);
    if (!e) return;
    e.size = size;
    e.mtimeMs = Math.trunc(mtimeMs);
    this.generation++;
    this.schedule();
  }

  remove(id: string): void {
    this.generation++;
    if (this.load().delete(id)) this.schedule();
  }

  // Every change to the entries comes through here, since each must reach the file.
  private schedule(): void {
    this.changes++;
    this.dirty = true;
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.persist();
    }, PERSIST_DELAY_MS);
    this.timer.unref();
  }

  /** Writes the index now if it changed; resolves when it is written. */
  async flush(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    await this.persist();
  }

  private async persist(): Promise<void> {
    while (this.writing) await this.writing;
    if (!this.dirty || !this.entries) return;
    this.dirty = false;
    const entries = [...this.entries.values()];
    const text = encodeIndex(entries);
    const generation = this.generation;
    const settled = entries.every((e) => e.size >= 0);
    this.writing = (async () => {
      const file = path.join(this.dir, INDEX_FILE);
      const tmp = path.join(this.dir, `${INDEX_FILE}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`);
      try {
        await fs.promises.mkdir(this.dir, { recursive: true, mode: 0o700 });
        // The index is a cache of the session files: a lost or torn one is rebuilt, so it is
        // not flushed to disk; the rename still keeps a reader from seeing half of it.
        await fs.promises.writeFile(tmp, text, { mode: 0o600, flag: "wx" });
        await fs.promises.rename(tmp, file);
        if (this.olderIndexOnDisk) {
          this.olderIndexOnDisk = false;
          await fs.promises.rm(path.join(this.dir, OLDER_INDEX_FILE), { force: true }).catch(() => {});
        }
        // Nothing changed while it was written, and it describes every file as written: no
        // session file is newer than this index. Checked and removed in one step of the loop.
        if (settled && generation === this.generation && this.pendingOnDisk) {
          fs.rmSync(path.join(this.dir, PENDING_FILE), { force: true });
          this.pendingOnDisk = false;
        }
      } catch {
        await fs.promises.rm(tmp, { force: true }).catch(() => {});
        this.dirty = true;
      }
    })();
    try {
      await this.writing;
    } finally {
      this.writing = null;
    }
  }
}
