import * as fs from "node:fs";
import * as path from "node:path";
import { readJsonFile, writeJsonAtomic } from "../util/atomicFile";
import { isValidSessionId } from "../util/ids";
import { normalizeChanges, normalizeMessages, type SkipReport } from "./normalize";
import { asMode, type Mode, type Session } from "./types";

export type SessionSummary = Pick<Session, "id" | "mode" | "title" | "workDir" | "createdAt" | "updatedAt"> & {
  messageCount: number;
};

export class SessionLoadError extends Error {}

// One JSON file per session under <app home>/engine/sessions, each written atomically.
// Sessions stay cached once loaded; the cache is the single writer of its files.
// The rules this store keeps:
// - a save replaces the whole file or nothing (temporary file, every byte checked, fsync,
//   rename); a failed save throws and leaves the previous file as it was;
// - a load never trusts the file: damaged records are skipped and counted (see `skipped`),
//   unreadable files are reported, and nothing in a file can make a later save fail;
// - ids name files, so only valid ids reach the file system.
export class SessionStore {
  private readonly dir: string;
  private readonly cache = new Map<string, Session>();
  private readonly skips = new Map<string, SkipReport>();

  constructor(
    appHome: string,
    private readonly onDamaged: (id: string, keptAs: string, err: unknown) => void = () => {},
    private readonly onSkipped: (id: string, report: SkipReport) => void = () => {},
  ) {
    this.dir = path.join(appHome, "engine", "sessions");
    this.removeStaleTemporaries();
  }

  // A kill in the middle of a save leaves its temporary file behind (the session file itself
  // is intact); those older than a minute belong to no running save.
  private removeStaleTemporaries(): void {
    let names: string[] = [];
    try {
      names = fs.readdirSync(this.dir);
    } catch {
      return;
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
  }

  private fileOf(id: string): string {
    if (!isValidSessionId(id)) throw new SessionLoadError(`Invalid session id: ${String(id)}`);
    return path.join(this.dir, `${id}.json`);
  }

  get(id: string): Session | null {
    const cached = this.cache.get(id);
    if (cached) return cached;
    const file = this.fileOf(id);
    if (!fs.existsSync(file)) return null;
    let raw: unknown;
    try {
      raw = readJsonFile(file);
    } catch (err) {
      throw new SessionLoadError(`Session ${id} could not be read: ${(err as Error).message}`);
    }
    const report: SkipReport = { messages: 0, changes: 0 };
    const session = this.fromStored(id, raw, report);
    if (report.messages || report.changes) {
      this.skips.set(id, report);
      this.onSkipped(id, report);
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

  /** Returns the session, creating (but not yet saving) it when it does not exist. */
  getOrCreate(id: string, mode: Mode): Session {
    let session: Session | null = null;
    try {
      session = this.get(id);
    } catch (err) {
      // Keep the unreadable file for inspection instead of overwriting it.
      const file = this.fileOf(id);
      const keptAs = `${file}.damaged-${Date.now()}`;
      fs.renameSync(file, keptAs);
      this.onDamaged(id, keptAs, err);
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

  save(session: Session): void {
    session.updatedAt = Date.now();
    writeJsonAtomic(this.fileOf(session.id), session);
  }

  delete(id: string): boolean {
    const file = this.fileOf(id);
    this.cache.delete(id);
    this.skips.delete(id);
    if (!fs.existsSync(file)) return false;
    fs.rmSync(file, { force: true });
    return true;
  }

  list(): SessionSummary[] {
    let names: string[] = [];
    try {
      names = fs.readdirSync(this.dir).filter((n) => n.endsWith(".json") && !n.startsWith("."));
    } catch {
      return [];
    }
    const out: SessionSummary[] = [];
    for (const name of names) {
      const id = name.slice(0, -".json".length);
      if (!isValidSessionId(id)) continue;
      try {
        // Listing reads each file but keeps only what is already open in memory.
        const s = this.cache.get(id) ?? this.fromStored(id, readJsonFile(path.join(this.dir, name)));
        out.push({
          id: s.id,
          mode: s.mode,
          title: s.title,
          workDir: s.workDir,
          createdAt: s.createdAt,
          updatedAt: s.updatedAt,
          messageCount: s.messages.length,
        });
      } catch {
        // A damaged file is skipped here; loading it reports the problem.
      }
    }
    return out;
  }
}
