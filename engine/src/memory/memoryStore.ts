import * as fs from "node:fs";
import * as path from "node:path";
import { writeFileAtomic } from "../util/atomicFile";
import { LISTED_STORE_MAX_BYTES, readJsonStore, readTextOrSetAside, type DamageReporter } from "../util/jsonStore";
import { appendLine, cutChanges, readLines } from "./changeFile";
import { removeLeftoverTemporaries } from "./leftovers";
import { MemoryIndex, type Pacing } from "./memoryIndex";

import type { MemoryEntry, MemoryHit } from "../protocol/generated/records";

export type { MemoryEntry, MemoryHit };

const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

/**
 * The words of a text as the index keeps them: lower-cased words of letters and digits;
 * Chinese, Japanese and Korean runs, written without spaces, as single characters and
 * pairs, so that a word from the middle of a sentence is found in any script.
 */
export function searchTerms(text: string): string[] {
  const out: string[] = [];
  const runs = text
    .normalize("NFKC")
    .toLowerCase()
    .matchAll(/[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]+|[\p{L}\p{N}]+/gu);
  for (const m of runs) {
    const w = m[0];
    if (!CJK.test(w)) {
      out.push(w);
      continue;
    }
    const chars = [...w];
    chars.forEach((c, i) => {
      out.push(c);
      if (i + 1 < chars.length) out.push(c + chars[i + 1]);
    });
  }
  return out;
}

const MAX_NAME = 200;
const MAX_BODY = 64 * 1024;
// The personality text is saved at up to MAX_BODY characters; a hand-edited file may be longer.
const SOUL_MAX_BYTES = 1024 * 1024;

/** A file-name-safe identifier made from a memory's name, unique among the given slugs. */
export function slugify(name: string, taken: (slug: string) => boolean): string {
  const base =
    name
      .normalize("NFKC")
      .toLowerCase()
      .replace(/[^\p{L}\p{N}]+/gu, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 60) || "memory";
  let slug = base;
  for (let i = 2; taken(slug); i++) slug = `${base}-${i}`;
  return slug;
}

function isEntry(v: unknown): v is MemoryEntry {
  const e = v as MemoryEntry;
  return (
    !!e &&
    typeof e === "object" &&
    typeof e.slug === "string" &&
    typeof e.name === "string" &&
    typeof e.body === "string" &&
    typeof e.type === "string" &&
    typeof e.description === "string"
  );
}

function isChange(v: unknown): v is { put: MemoryEntry } | { delete: string } {
  const c = v as { put?: unknown; delete?: unknown };
  return !!c && typeof c === "object" && (isEntry(c.put) || typeof c.delete === "string");
}

/** Change lines beyond this many (and beyond the number of memories) are folded into the saved list. */
const FOLD_AFTER = 200;

/**
 * The user's memories and the assistant's personality text ("soul"), kept under the app
 * home. The memories are a saved list (replaced through a temporary file and rename) plus a
 * change file that each write and delete appends one line to; reading replays the changes
 * over the list, and folds them into it once they outnumber the memories. A file that cannot
 * be read is moved aside (or, for damaged change lines, copied aside) and reported, and the
 * store starts from what could be read rather than overwriting what may still be recoverable
 * by hand.
 */
export class MemoryStore {
  readonly dir: string;
  private readonly file: string;
  private readonly changesFile: string;
  private readonly soulFile: string;
  private entries: Map<string, MemoryEntry> | null = null;
  private readonly byName = new Map<string, string>();
  private readonly index: MemoryIndex;

  constructor(
    appHome: string,
    private readonly onDamaged: DamageReporter,
    pacing?: Pacing,
  ) {
    this.dir = path.join(appHome, "memory");
    this.file = path.join(this.dir, "memories.json");
    this.changesFile = path.join(this.dir, "memories.changes.jsonl");
    this.soulFile = path.join(this.dir, "SOUL.md");
    this.index = new MemoryIndex(searchTerms, pacing);
    removeLeftoverTemporaries(this.dir);
  }

  private load(): Map<string, MemoryEntry> {
    if (this.entries) return this.entries;
    const entries = new Map<string, MemoryEntry>();
    const list = readJsonStore(
      this.file,
      (raw) => {
        const memories = (raw as { memories?: unknown } | null)?.memories;
        if (!Array.isArray(memories)) throw new Error("the file holds no list of memories");
        return memories as unknown[];
      },
      this.onDamaged,
      LISTED_STORE_MAX_BYTES,
    );
    for (const m of list ?? []) if (isEntry(m)) entries.set(m.slug, m);
    const { lines } = readLines(this.changesFile, LISTED_STORE_MAX_BYTES, this.onDamaged);
    let damaged = 0;
    for (const line of lines) {
      let change: unknown;
      try {
        change = JSON.parse(line);
      } catch {
        change = null;
      }
      if (!isChange(change)) damaged++;
      else if ("put" in change) entries.set(change.put.slug, change.put);
      else entries.delete(change.delete);
    }
    for (const e of entries.values()) this.byName.set(e.name, e.slug);
    this.entries = entries;
    if (damaged > 0) {
      const keptAs = `${this.changesFile}.damaged-${new Date().toISOString().replace(/[:.]/g, "-")}`;
      fs.copyFileSync(this.changesFile, keptAs);
      this.onDamaged(
        this.changesFile,
        keptAs,
        new Error(`${damaged} change line(s) could not be read and were skipped`),
      );
    }
    if (damaged > 0 || lines.length > Math.max(FOLD_AFTER, entries.size)) {
      try {
        this.fold();
      } catch {
        // The changes stay in their file and are folded on a later start.
      }
    }
    return entries;
  }

  /** Writes the memories as one list and empties the change file. */
  private fold(): void {
    const memories = [...this.load().values()].sort((a, b) => a.createdAt - b.createdAt);
    writeFileAtomic(this.file, JSON.stringify({ version: 1, memories }, null, 1));
    // Replaying the changes over the new list gives the same memories, so a crash between
    // the two steps loses nothing.
    cutChanges(this.changesFile, 0);
  }

  private append(change: { put: MemoryEntry } | { delete: string }): void {
    fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
    appendLine(this.changesFile, JSON.stringify(change));
  }

  list(): MemoryEntry[] {
    return [...this.load().values()].sort((a, b) => b.updatedAt - a.updatedAt);
  }

  get(slug: string): MemoryEntry | null {
    return this.load().get(slug) ?? null;
  }

  /** Adds a memory, or replaces the one of the same name (names are how the user tells them apart). */
  write(input: { name: string; body: string; type?: string; description?: string }): MemoryEntry {
    const name = input.name.trim();
    if (!name) throw new Error("A memory needs a name");
    if (name.length > MAX_NAME) throw new Error(`A memory's name is limited to ${MAX_NAME} characters`);
    if (input.body.length > MAX_BODY) throw new Error(`A memory's text is limited to ${MAX_BODY} characters`);
    const entries = this.load();
    const now = Date.now();
    const existingSlug = this.byName.get(name);
    const existing = existingSlug === undefined ? undefined : entries.get(existingSlug);
    const entry: MemoryEntry = {
      slug: existing?.slug ?? slugify(name, (s) => entries.has(s)),
      name,
      type: input.type?.trim() || "note",
      description: input.description ?? "",
      body: input.body,
      createdAt: existing?.createdAt ?? now,
      updatedAt: now,
    };
    this.append({ put: entry });
    entries.set(entry.slug, entry);
    this.byName.set(name, entry.slug);
    this.index.put(entry);
    return entry;
  }

  delete(slug: string): boolean {
    const entries = this.load();
    const old = entries.get(slug);
    if (!old) return false;
    this.append({ delete: slug });
    entries.delete(slug);
    this.byName.delete(old.name);
    this.index.remove(slug);
    return true;
  }

  /** Memories holding the query's words (or words starting with them), best first. */
  async search(query: string, limit = 20): Promise<MemoryHit[]> {
    if (searchTerms(query).length === 0) return [];
    const index = await this.index.get(() => this.load());
    const entries = this.load();
    const found = index.search(query, { limit, merge: true, suggest: true }) as { id: unknown }[];
    return found.flatMap((r, i) => {
      const e = entries.get(String(r.id));
      return e ? [{ ...e, score: found.length - i }] : [];
    });
  }

  readSoul(): string {
    return readTextOrSetAside(this.soulFile, SOUL_MAX_BYTES, this.onDamaged) ?? "";
  }

  writeSoul(text: string): void {
    if (text.length > MAX_BODY) throw new Error(`The personality text is limited to ${MAX_BODY} characters`);
    writeFileAtomic(this.soulFile, text);
  }

  /**
   * What the model should know before answering: the personality text, then the memories
   * that match the user's message best, then (to fill up) the newest ones. Kept short, since
   * it rides along with every model call.
   */
  async contextFor(query: string, maxChars = 4000): Promise<string> {
    const parts: string[] = [];
    const soul = this.readSoul().trim();
    if (soul) parts.push(`The user set this personality for you:\n${soul.slice(0, 2000)}`);
    let entries: MemoryEntry[];
    try {
      const hits = await this.search(query, 8);
      const seen = new Set(hits.map((h) => h.slug));
      entries = [...hits, ...this.list().filter((e) => !seen.has(e.slug))];
    } catch {
      entries = [];
    }
    const lines: string[] = [];
    let used = 0;
    for (const e of entries) {
      const line = `- ${e.name} (${e.type}): ${e.body.replace(/\s+/g, " ").trim()}`.slice(0, 600);
      if (used + line.length > maxChars) break;
      lines.push(line);
      used += line.length;
    }
    if (lines.length) {
      parts.push(
        `What you remember about the user and their work (saved memories; use them when relevant):\n${lines.join("\n")}`,
      );
    }
    return parts.join("\n\n");
  }
}
