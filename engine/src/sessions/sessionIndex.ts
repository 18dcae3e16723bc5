import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { isValidSessionId } from "../util/ids";
import { wellFormedJson } from "../util/jsonSafety";
import { JOURNAL_SUFFIX } from "./journal";
import type { Session } from "./types";

export type SessionSummary = Pick<Session, "id" | "mode" | "title" | "workDir" | "createdAt" | "updatedAt"> & {
  messageCount: number;
};

interface Entry {
  summary: SessionSummary;
  /** The session file the summary was taken from, by its size and time (whole milliseconds): -1 while a write runs. */
  file: string;
  size: number;
  mtimeMs: number;
  /** The summary as list text, made on the first list that needs it (never stored). */
  json?: string;
}

export const INDEX_FILE = ".index.json";
const PERSIST_DELAY_MS = 1000;

/** The session files of a folder by id: the journal where there is one, else the older whole file. */
function sessionFiles(dir: string, listed?: string[]): Map<string, string> {
  let names: string[] = listed ?? [];
  if (!listed) {
    try {
      names = fs.readdirSync(dir);
    } catch {
      return new Map();
    }
  }
  const out = new Map<string, string>();
  for (const name of names) {
    if (name.startsWith(".")) continue;
    const id = name.endsWith(JOURNAL_SUFFIX)
      ? name.slice(0, -JOURNAL_SUFFIX.length)
      : name.endsWith(".json")
        ? name.slice(0, -".json".length)
        : null;
    if (id === null || !isValidSessionId(id)) continue;
    if (name.endsWith(JOURNAL_SUFFIX) || !out.has(id)) out.set(id, name);
  }
  return out;
}

function asSummary(v: unknown): SessionSummary | null {
  if (!v || typeof v !== "object") return null;
  const s = v as Record<string, unknown>;
  if (!isValidSessionId(s.id) || typeof s.mode !== "string" || typeof s.title !== "string") return null;
  if (!(typeof s.workDir === "string" || s.workDir === null)) return null;
  if (typeof s.createdAt !== "number" || typeof s.updatedAt !== "number" || typeof s.messageCount !== "number")
    return null;
  return {
    id: s.id,
    mode: s.mode as Session["mode"],
    title: s.title,
    workDir: s.workDir,
    createdAt: s.createdAt,
    updatedAt: s.updatedAt,
    messageCount: s.messageCount,
  };
}

/**
 * What the session list needs of every session (id, title, mode, work directory, times and
 * message count), kept in one small file so that listing reads no session. Each entry names
 * the size and time of the file it describes; an entry that no longer matches its file (a kill
 * before the index was written, a file changed by hand) is taken again from that file, and a
 * missing or damaged index is rebuilt from all of them.
 */
export class SessionIndex {
  private entries: Map<string, Entry> | null = null;
  private timer: NodeJS.Timeout | null = null;
  private writing: Promise<void> | null = null;
  private dirty = false;

  constructor(
    private readonly dir: string,
    /** Reads one session file for its summary; null when it holds no session. */
    private readonly summarize: (id: string, file: string) => SessionSummary | null,
  ) {}

  private readStored(text: string | null): Map<string, Entry> {
    const stored = new Map<string, Entry>();
    if (text === null) return stored;
    try {
      const raw = JSON.parse(text) as { sessions?: unknown };
      if (raw && Array.isArray(raw.sessions)) {
        for (const e of raw.sessions as Record<string, unknown>[]) {
          const summary = asSummary(e?.summary);
          if (summary && typeof e.file === "string" && typeof e.size === "number" && typeof e.mtimeMs === "number")
            stored.set(summary.id, { summary, file: e.file, size: e.size, mtimeMs: e.mtimeMs });
        }
      }
    } catch {
      // Damaged: every entry is taken from its file.
    }
    return stored;
  }

  /** The entries that still match their files; the others are taken from the files again. */
  private validate(
    stored: Map<string, Entry>,
    files: Map<string, string>,
    stats: Map<string, fs.Stats>,
  ): Map<string, Entry> {
    const entries = new Map<string, Entry>();
    let changed = false;
    for (const [id, name] of files) {
      const st = stats.get(id);
      if (!st) continue;
      const known = stored.get(id);
      if (known && known.file === name && known.size === st.size && known.mtimeMs === Math.trunc(st.mtimeMs)) {
        entries.set(id, known);
        continue;
      }
      changed = true;
      let summary: SessionSummary | null = null;
      try {
        summary = this.summarize(id, path.join(this.dir, name));
      } catch {
        // A file that cannot be read is left out of the list; loading it reports the problem.
      }
      if (summary) entries.set(id, { summary, file: name, size: st.size, mtimeMs: Math.trunc(st.mtimeMs) });
    }
    if (changed || entries.size !== stored.size) this.schedule();
    return entries;
  }

  private load(): Map<string, Entry> {
    if (this.entries) return this.entries;
    let text: string | null = null;
    try {
      text = fs.readFileSync(path.join(this.dir, INDEX_FILE), "utf8");
    } catch {
      // Missing: rebuilt below.
    }
    const files = sessionFiles(this.dir);
    const stats = new Map<string, fs.Stats>();
    for (const [id, name] of files) {
      try {
        stats.set(id, fs.statSync(path.join(this.dir, name)));
      } catch {
        // Gone meanwhile.
      }
    }
    this.entries = this.validate(this.readStored(text), files, stats);
    return this.entries;
  }

  /**
   * Reads and checks the index ahead of the first list, with the file system's work off the
   * event loop; a list asked for before it is done does the same itself.
   */
  async preload(): Promise<void> {
    if (this.entries) return;
    const text = await fs.promises.readFile(path.join(this.dir, INDEX_FILE), "utf8").catch(() => null);
    let names: string[] = [];
    try {
      names = await fs.promises.readdir(this.dir);
    } catch {
      names = [];
    }
    const files = sessionFiles(this.dir, names);
    const stats = new Map<string, fs.Stats>();
    const ids = [...files.keys()];
    // A few at a time: the thread pool also serves the engine's other file work.
    for (let i = 0; i < ids.length; i += 64) {
      await Promise.all(
        ids.slice(i, i + 64).map(async (id) => {
          const st = await fs.promises.stat(path.join(this.dir, files.get(id)!)).catch(() => null);
          if (st) stats.set(id, st);
        }),
      );
      if (this.entries) return;
    }
    if (this.entries) return;
    this.entries = this.validate(this.readStored(text), files, stats);
  }

  list(): SessionSummary[] {
    return [...this.load().values()].map((e) => ({ ...e.summary }));
  }

  /**
   * A listed session's summary as JSON text (lone surrogates already replaced), made once per
   * change of the summary, so that a list joins texts instead of serialising every session.
   */
  summaryJson(summary: SessionSummary): string {
    const e = this.entries?.get(summary.id);
    if (!e || e.summary.updatedAt !== summary.updatedAt) return wellFormedJson(JSON.stringify(summary));
    e.json ??= wellFormedJson(JSON.stringify(e.summary));
    return e.json;
  }

  /** The session as it now is in memory; its file is being written. */
  put(session: Session, file: string): void {
    const entries = this.load();
    entries.set(session.id, {
      summary: {
        id: session.id,
        mode: session.mode,
        title: session.title,
        workDir: session.workDir,
        createdAt: session.createdAt,
        updatedAt: session.updatedAt,
        messageCount: session.messages.length,
      },
      file,
      size: -1,
      mtimeMs: -1,
    });
    this.schedule();
  }

  /** The session's file is written: the entry now describes it as it is on disk. */
  settled(id: string, size: number, mtimeMs: number): void {
    const e = this.entries?.get(id);
    if (!e) return;
    e.size = size;
    e.mtimeMs = Math.trunc(mtimeMs);
    this.schedule();
  }

  remove(id: string): void {
    if (this.load().delete(id)) this.schedule();
  }

  private schedule(): void {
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
    const sessions = [...this.entries.values()].map(({ summary, file, size, mtimeMs }) => ({
      summary,
      file,
      size,
      mtimeMs,
    }));
    const text = JSON.stringify({ version: 1, sessions });
    this.writing = (async () => {
      const file = path.join(this.dir, INDEX_FILE);
      const tmp = path.join(this.dir, `${INDEX_FILE}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`);
      try {
        await fs.promises.mkdir(this.dir, { recursive: true, mode: 0o700 });
        // The index is a cache of the session files: a lost or torn one is rebuilt, so it is
        // not flushed to disk; the rename still keeps a reader from seeing half of it.
        await fs.promises.writeFile(tmp, text, { mode: 0o600 });
        await fs.promises.rename(tmp, file);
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
