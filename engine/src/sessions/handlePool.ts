/** A journal writer whose open file the pool may ask it to give up. */
export interface HandleHolder {
  /** Whether a write is running or waiting: its file must stay open until it is done. */
  readonly busy: boolean;
  /** Gives up the open file (once the flushes under way on it have finished). */
  releaseHandle(): void;
}

/** How many journals stay open between saves unless the store is told otherwise. */
export const OPEN_JOURNALS_MAX = 16;

/** How many flushes to disk run at once: libuv's thread pool runs four file jobs at a time. */
export const SYNCS_AT_ONCE = 4;

// The journals kept open between saves. A user works in one or two sessions at a time, so a
// few open files spare those the open of every save; every other journal is closed once it is
// the one written longest ago. Without a bound each session saved since the start held a file,
// and a store of some ten thousand sessions ran into the process's limit on open files.
export class HandlePool {
  // A set keeps insertion order: the first holder is the one written longest ago.
  private readonly open = new Set<HandleHolder>();

  readonly limit: number;

  // A flush to disk keeps its file open until it is done, beyond the pool's limit if need be;
  // only a few run at once, so a burst of durable saves cannot hold every journal it wrote open.
  private syncsRunning = 0;
  private readonly syncsWaiting: (() => void)[] = [];

  constructor(limit: number = OPEN_JOURNALS_MAX) {
    // The journal just written is always the newest, so one open file is the least that works.
    this.limit = Math.max(1, Math.floor(limit));
  }

  /** How many journals are open now. */
  get size(): number {
    return this.open.size;
  }

  /** The holder has just written through its file: it becomes the newest. */
  used(holder: HandleHolder): void {
    this.open.delete(holder);
    this.open.add(holder);
    this.trim();
  }

  /** The holder closed its file by itself. */
  forget(holder: HandleHolder): void {
    this.open.delete(holder);
  }

  /** Runs a flush to disk once fewer than `SYNCS_AT_ONCE` others run. */
  async sync(job: () => Promise<void>): Promise<void> {
    if (this.syncsRunning < SYNCS_AT_ONCE) this.syncsRunning++;
    else await new Promise<void>((resolve) => this.syncsWaiting.push(resolve));
    try {
      await job();
    } finally {
      // The slot passes straight to the next flush waiting, if there is one.
      const next = this.syncsWaiting.shift();
      if (next) next();
      else this.syncsRunning--;
    }
  }

  /**
   * Closes the oldest files beyond the limit. A holder that is still writing keeps its file,
   * and gives it up at its next trim (the writer calls this once it has settled).
   */
  trim(): void {
    if (this.open.size <= this.limit) return;
    for (const holder of this.open) {
      if (this.open.size <= this.limit) return;
      if (holder.busy) continue;
      this.open.delete(holder);
      holder.releaseHandle();
    }
  }
}
