import * as fs from "node:fs";
import * as path from "node:path";
import FlexSearch from "flexsearch";
import { writeFileAtomic } from "../util/atomicFile";
import { readJsonStore, type DamageReporter } from "../util/jsonStore";

export interface MemoryEntry {
  slug: string;
  name: string;
  type: string;
  description: string;
  body: string;
  createdAt: number;
  updatedAt: number;
}

export interface MemoryHit extends MemoryEntry {
  score: number;
}

type SearchIndex = InstanceType<typeof FlexSearch.Document<any>>;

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

/**
 * The user's memories and the assistant's personality text ("soul"), kept under the app
 * home. Every write replaces its file through a temporary file and rename; a file that
 * cannot be read is moved aside and reported, and the store starts empty rather than
 * overwriting what may still be recoverable by hand.
 */
export class MemoryStore {
  readonly dir: string;
  private readonly file: string;
  private readonly soulFile: string;
  private entries: Map<string, MemoryEntry> | null = null;
  private index: SearchIndex | null = null;

  constructor(
    appHome: string,
    private readonly onDamaged: DamageReporter,
  ) {
    this.dir = path.join(appHome, "memory");
    this.file = path.join(this.dir, "memories.json");
    this.soulFile = path.join(this.dir, "SOUL.md");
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
    );
    for (const m of list ?? []) if (isEntry(m)) entries.set(m.slug, m);
    this.entries = entries;
    this.index = null;
    return entries;
  }

  private searchIndex(): SearchIndex {
    if (this.index) return this.index;
    const index: SearchIndex = new FlexSearch.Document({
      document: { id: "slug", index: ["name", "description", "body", "type"] },
      tokenize: "forward",
      encode: searchTerms,
    });
    for (const e of this.load().values()) index.add(e);
    this.index = index;
    return index;
  }

  private persist(): void {
    const memories = [...this.load().values()].sort((a, b) => a.createdAt - b.createdAt);
    writeFileAtomic(this.file, JSON.stringify({ version: 1, memories }, null, 1));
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
    const existing = [...entries.values()].find((e) => e.name === name);
    const entry: MemoryEntry = {
      slug: existing?.slug ?? slugify(name, (s) => entries.has(s)),
      name,
      type: input.type?.trim() || "note",
      description: input.description ?? "",
      body: input.body,
      createdAt: existing?.createdAt ?? now,
      updatedAt: now,
    };
    const before = existing ? { ...existing } : null;
    entries.set(entry.slug, entry);
    try {
      this.persist();
    } catch (err) {
      if (before) entries.set(before.slug, before);
      else entries.delete(entry.slug);
      throw err;
    }
    this.index?.update(entry);
    return entry;
  }

  delete(slug: string): boolean {
    const entries = this.load();
    const old = entries.get(slug);
    if (!old) return false;
    entries.delete(slug);
    try {
      this.persist();
    } catch (err) {
      entries.set(slug, old);
      throw err;
    }
    this.index?.remove(slug);
    return true;
  }

  /** Memories holding the query's words (or words starting with them), best first. */
  search(query: string, limit = 20): MemoryHit[] {
    if (searchTerms(query).length === 0) return [];
    const entries = this.load();
    const found = this.searchIndex().search(query, { limit, merge: true, suggest: true }) as { id: unknown }[];
    return found.flatMap((r, i) => {
      const e = entries.get(String(r.id));
      return e ? [{ ...e, score: found.length - i }] : [];
    });
  }

  readSoul(): string {
    try {
      return fs.readFileSync(this.soulFile, "utf8");
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code === "ENOENT") return "";
      throw err;
    }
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
  contextFor(query: string, maxChars = 4000): string {
    const parts: string[] = [];
    const soul = this.readSoul().trim();
    if (soul) parts.push(`The user set this personality for you:\n${soul.slice(0, 2000)}`);
    let entries: MemoryEntry[];
    try {
      const hits = this.search(query, 8);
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
