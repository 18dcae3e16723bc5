import * as fs from "node:fs";
import * as path from "node:path";
import { readJsonFile, writeJsonAtomic } from "../util/atomicFile";
import { isValidSessionId } from "../util/ids";
import { normalizeMessages } from "./normalize";
import { asMode, type Mode, type Session } from "./types";

export type SessionSummary = Pick<Session, "id" | "mode" | "title" | "workDir" | "createdAt" | "updatedAt"> & {
  messageCount: number;
};

export class SessionLoadError extends Error {}

// One JSON file per session under <app home>/engine/sessions, each written atomically.
// Sessions stay cached once loaded; the cache is the single writer of its files.
export class SessionStore {
  private readonly dir: string;
  private readonly cache = new Map<string, Session>();

  constructor(
    appHome: string,
    private readonly onDamaged: (id: string, keptAs: string, err: unknown) => void = () => {},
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
    const session = this.fromStored(id, raw);
    this.cache.set(id, session);
    return session;
  }

  private fromStored(id: string, raw: unknown): Session {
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
      messages: normalizeMessages(Array.isArray(r.messages) ? r.messages : []),
      changes: Array.isArray(r.changes) ? (r.changes as Session["changes"]) : [],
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
