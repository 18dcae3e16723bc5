import FlexSearch from "flexsearch";
import type { MemoryEntry } from "../protocol/generated/records";

/** What the index reads of a memory. */
export type Indexed = Pick<MemoryEntry, "slug" | "name" | "type" | "description" | "body">;

// The index's own record type wants an index signature, which an interface does not have.
type IndexedRecord = { [K in keyof Indexed]: Indexed[K] };
type SearchIndex = InstanceType<typeof FlexSearch.Document<IndexedRecord>>;

/** How the build shares the event loop; tests swap in their own. */
export interface Pacing {
  /** Milliseconds, for measuring a slice. */
  now(): number;
  /** Lets whatever else waits on the event loop run before the next slice. */
  pause(): Promise<void>;
  /** How long one slice may add entries before pausing. */
  sliceMs: number;
}

const eventLoopPacing: Pacing = {
  now: () => performance.now(),
  pause: () => new Promise((resolve) => setImmediate(resolve)),
  sliceMs: 3,
};

/**
 * The full-text index over the memories, built once in short slices so that the engine keeps
 * answering other calls meanwhile, then kept and updated entry by entry. Changes made while a
 * build runs are applied when it ends.
 */
export class MemoryIndex {
  private ready: SearchIndex | null = null;
  private building: Promise<SearchIndex> | null = null;
  private readonly touched = new Set<string>();

  constructor(
    private readonly encode: (text: string) => string[],
    private readonly pacing: Pacing = eventLoopPacing,
  ) {}

  private fresh(): SearchIndex {
    return new FlexSearch.Document({
      document: { id: "slug", index: ["name", "description", "body", "type"] },
      tokenize: "forward",
      // Keeps a reference list per entry so that an update or removal does not walk the index.
      fastupdate: true,
      encode: this.encode,
    });
  }

  /** The index over `entries` (read when the build starts), built on first use and kept. */
  get(entries: () => Map<string, Indexed>): Promise<SearchIndex> {
    if (this.ready) return Promise.resolve(this.ready);
    this.building ??= this.build(entries()).finally(() => {
      this.building = null;
    });
    return this.building;
  }

  private async build(entries: Map<string, Indexed>): Promise<SearchIndex> {
    const index = this.fresh();
    this.touched.clear();
    const slugs = [...entries.keys()];
    let i = 0;
    while (i < slugs.length) {
      const until = this.pacing.now() + this.pacing.sliceMs;
      do {
        const e = entries.get(slugs[i++]);
        if (e && !this.touched.has(e.slug)) index.add(e);
      } while (i < slugs.length && this.pacing.now() < until);
      if (i < slugs.length) await this.pacing.pause();
    }
    for (const slug of this.touched) {
      if (index.contain(slug)) index.remove(slug);
      const e = entries.get(slug);
      if (e) index.add(e);
    }
    this.touched.clear();
    this.ready = index;
    return index;
  }

  /** Records a new or changed entry. */
  put(entry: Indexed): void {
    if (this.ready) this.ready.update(entry.slug, entry);
    else if (this.building) this.touched.add(entry.slug);
  }

  /** Records a removed entry. */
  remove(slug: string): void {
    if (this.ready) this.ready.remove(slug);
    else if (this.building) this.touched.add(slug);
  }
}
