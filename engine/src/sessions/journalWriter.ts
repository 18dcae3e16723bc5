import * as fs from "node:fs";
import * as path from "node:path";
import { promisify } from "node:util";
import { randomBytes } from "node:crypto";
import { compactOffLoop, type Compacted } from "./compaction";
import { HandlePool, type HandleHolder } from "./handlePool";

// Writes one session's journal. An append is handed to the kernel at once (a write of the few
// records that changed: microseconds, and it survives a kill of the process); waiting for the
// disk (fsync) runs on libuv's thread pool beside later writes, at a turn's start and end, so a
// token or a stop never waits for the disk. Whole rewrites and compaction run off the event
// loop too; appends made meanwhile queue behind them and go out together.
// Rules kept from the whole-file saves:
// - every write is checked to have written all its bytes; a failed append is cut off again
//   (the file ends at its last whole record), reported, and the lines queued after it are
//   dropped: the store answers with a whole rewrite at its next save;
// - a rewrite goes to a temporary file, is flushed and then renamed over the journal, so a
//   failure leaves the previous journal as it was.
// The file stays open between appends only while the store's pool of open journals has room
// for it; the pool closes it again (after the flushes under way) once others were written since.

type Job = { kind: "append"; data: string; sync: boolean } | { kind: "rewrite"; data: string } | { kind: "compact" };

export interface WriterHooks {
  /** A write failed; what it carried is not on disk. */
  failed(err: unknown): void;
  /** Everything queued so far is written; `size` and `mtimeMs` describe the file now. */
  settled(size: number, mtimeMs: number): void;
  /** A compaction ended; what was appended while it ran may call for another. */
  compacted(): void;
}

/** The write call a journal append makes; tests swap in one that fails. */
export interface JournalFs {
  writeSync(fd: number, buffer: Uint8Array, offset: number, length: number, position: number): number;
}

const realFs: JournalFs = { writeSync: (fd, b, o, l, p) => fs.writeSync(fd, b, o, l, p) };

const fsync = promisify(fs.fsync);
const fstat = promisify(fs.fstat);
const close = promisify(fs.close);

function writeAllAt(io: JournalFs, fd: number, data: Buffer, position: number): void {
  let off = 0;
  while (off < data.length) {
    const n = io.writeSync(fd, data, off, data.length - off, position + off);
    if (!Number.isInteger(n) || n <= 0) throw new Error(`wrote ${off} of ${data.length} bytes (the disk may be full)`);
    off += n;
  }
}

const JOURNAL_FLAGS = fs.constants.O_RDWR | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK | fs.constants.O_NOCTTY;

async function writeFileFlushed(file: string, data: Buffer): Promise<void> {
  const handle = await fs.promises.open(
    file,
    fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL,
    0o600,
  );
  try {
    let off = 0;
    while (off < data.length) {
      const { bytesWritten } = await handle.write(data, off, data.length - off, off);
      if (!Number.isInteger(bytesWritten) || bytesWritten <= 0)
        throw new Error(`wrote ${off} of ${data.length} bytes (the disk may be full)`);
      off += bytesWritten;
    }
    await handle.sync();
  } finally {
    await handle.close();
  }
}

async function syncDir(dir: string): Promise<void> {
  let handle: fs.promises.FileHandle | undefined;
  try {
    handle = await fs.promises.open(dir, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY);
    await handle.sync();
  } catch {
    // Some file systems cannot sync a folder; the rename itself is still atomic.
  } finally {
    await handle?.close().catch(() => {});
  }
}

export class JournalWriter implements HandleHolder {
  private readonly jobs: Job[] = [];
  private fd: number | null = null;
  private running = false;
  private closed = false;
  private idle: (() => void)[] = [];
  private compactRunning = false;
  // Flushes to disk run beside later writes: a kill needs only the write to have happened, so
  // the next records never wait for the disk to confirm the previous ones.
  private readonly syncs = new Set<Promise<void>>();
  /** The calls running on the open file now (flushes, its size): it closes once they are done. */
  private readonly fileCalls = new Set<Promise<void>>();
  private queuedBytes = 0;
  private settling: Promise<void> | null = null;

  /**
   * @param size the bytes of the journal that hold whole records; anything after them (the
   *   partial line of a kill) is cut off before the first append.
   */
  constructor(
    readonly file: string,
    private size: number,
    private readonly hooks: WriterHooks,
    private readonly io: JournalFs = realFs,
    private readonly pool: HandlePool = new HandlePool(),
  ) {}

  /** Whether a job runs or waits. */
  get busy(): boolean {
    return this.running || this.jobs.length > 0;
  }

  /** The journal's size once the queued appends are written. */
  get bytes(): number {
    return this.size + this.queuedBytes;
  }

  get compacting(): boolean {
    return this.jobs.some((j) => j.kind === "compact") || this.compactRunning;
  }

  append(data: string, sync: boolean): void {
    if (this.closed) return;
    if (!this.busy) {
      try {
        this.appendNow(data, sync);
      } catch (err) {
        this.hooks.failed(err);
      }
      this.scheduleSettled();
      return;
    }
    this.queuedBytes += Buffer.byteLength(data, "utf8");
    const last = this.jobs[this.jobs.length - 1];
    if (last?.kind === "append") {
      last.data += data;
      last.sync ||= sync;
    } else this.jobs.push({ kind: "append", data, sync });
  }

  /** Replaces the journal with this text (a migration, or the answer to a failed write). */
  rewrite(data: string): void {
    // Whatever was queued before is contained in the new text.
    for (let i = this.jobs.length - 1; i >= 0; i--) if (this.jobs[i].kind !== "compact") this.jobs.splice(i, 1);
    this.queuedBytes = 0;
    this.jobs.push({ kind: "rewrite", data });
    this.pump();
  }

  compact(): void {
    if (this.compacting) return;
    this.jobs.push({ kind: "compact" });
    this.pump();
  }

  /** Resolves when everything queued has been written (or has failed), flushed to disk or not. */
  async written(): Promise<void> {
    while (this.busy || this.settling) {
      if (this.busy) await new Promise<void>((resolve) => this.idle.push(resolve));
      else await this.settling;
    }
  }

  /** Resolves when everything queued has been written and flushed (or has failed). */
  async flushed(): Promise<void> {
    while (this.busy || this.settling || this.syncs.size) {
      await this.written();
      await Promise.all(this.syncs);
    }
  }

  /** Drops what is queued and closes the file (the session is being deleted). */
  async close(): Promise<void> {
    this.closed = true;
    this.jobs.length = 0;
    this.queuedBytes = 0;
    await this.written();
    await this.closeFile();
  }

  releaseHandle(): void {
    void this.closeFile();
  }

  // The file is let go at once, so that a later append opens its own; the flushes already
  // running on this one finish before it closes, and those still waiting open the file again.
  // With none running it closes right here: a close left to a later turn of the event loop kept
  // every journal of a burst of saves open until the burst ended, and thousands of sessions
  // saved together ran out of open files.
  private async closeFile(): Promise<void> {
    const fd = this.fd;
    this.fd = null;
    this.pool.forget(this);
    if (fd !== null && this.fileCalls.size === 0) {
      try {
        fs.closeSync(fd);
      } catch {
        // Nothing ran on it; a failed close loses nothing.
      }
      return;
    }
    await Promise.all(this.fileCalls);
    if (fd !== null) await close(fd).catch(() => {});
  }

  private openFile(): number {
    if (this.fd !== null) return this.fd;
    fs.mkdirSync(path.dirname(this.file), { recursive: true, mode: 0o700 });
    // Never through a link, and never a FIFO or device put in the journal's place.
    const fd = fs.openSync(this.file, JOURNAL_FLAGS | fs.constants.O_CREAT, 0o600);
    try {
      const st = fs.fstatSync(fd);
      if (!st.isFile()) throw new Error(`${this.file} is not a regular file`);
      const { size } = st;
      if (size > this.size) fs.ftruncateSync(fd, this.size);
      else if (size < this.size) this.size = size;
    } catch (err) {
      fs.closeSync(fd);
      throw err;
    }
    this.fd = fd;
    return fd;
  }

  private appendNow(text: string, sync: boolean): void {
    const fd = this.openFile();
    const data = Buffer.from(text, "utf8");
    try {
      writeAllAt(this.io, fd, data, this.size);
    } catch (err) {
      // Cut the half-written record off so that the file ends at a whole line again.
      try {
        fs.ftruncateSync(fd, this.size);
      } catch {
        void this.closeFile();
      }
      throw err;
    }
    this.size += data.length;
    if (sync) this.startSync();
    this.pool.used(this);
  }

  private startSync(): void {
    const p: Promise<void> = this.pool
      .sync(() => this.syncNow())
      .then(
        () => {},
        (err) => this.hooks.failed(err),
      );
    this.syncs.add(p);
    void p.finally(() => this.syncs.delete(p));
  }

  // The written records sit in the file whichever descriptor reaches it, so a flush whose turn
  // comes after the pool closed the file opens it again (never creating it: a deleted session
  // stays deleted).
  private async syncNow(): Promise<void> {
    const fd = this.fd;
    if (fd !== null) return this.onOpenFile(fsync(fd));
    if (this.closed) return;
    const handle = await fs.promises.open(this.file, JOURNAL_FLAGS);
    try {
      await handle.sync();
    } finally {
      await handle.close().catch(() => {});
    }
  }

  /** Holds the open file (against the pool closing it) until `call` on it is done. */
  private async onOpenFile<T>(call: Promise<T>): Promise<T> {
    const done = call.then(
      () => {},
      () => {},
    );
    this.fileCalls.add(done);
    void done.then(() => this.fileCalls.delete(done));
    return call;
  }

  /** Tells the store (once per turn of the event loop) what the file now is. */
  private scheduleSettled(): void {
    if (this.settling) return;
    this.settling = new Promise<void>((resolve) =>
      setImmediate(() => {
        const done = () => {
          this.settling = null;
          resolve();
        };
        if (this.busy || this.closed) done();
        else void this.reportSettled().finally(done);
        this.pool.trim();
      }),
    );
  }

  private async reportSettled(): Promise<void> {
    try {
      const st = this.fd !== null ? await this.onOpenFile(fstat(this.fd)) : await fs.promises.stat(this.file);
      if (!this.busy && !this.closed) this.hooks.settled(st.size, st.mtimeMs);
    } catch {
      // The next write will tell.
    }
  }

  private pump(): void {
    if (this.running) return;
    this.running = true;
    void this.run();
  }

  private async run(): Promise<void> {
    let lastError: unknown = null;
    while (this.jobs.length && !this.closed) {
      const job = this.jobs.shift()!;
      try {
        if (job.kind === "append") {
          this.queuedBytes = Math.max(0, this.queuedBytes - Buffer.byteLength(job.data, "utf8"));
          this.appendNow(job.data, job.sync);
        } else if (job.kind === "rewrite") await this.doRewrite(job.data);
        else await this.doCompact();
        lastError = null;
      } catch (err) {
        lastError = err;
        // What was queued after a failed write would follow a gap; the store rewrites instead.
        for (let i = this.jobs.length - 1; i >= 0; i--) if (this.jobs[i].kind === "append") this.jobs.splice(i, 1);
        this.queuedBytes = 0;
        this.hooks.failed(err);
      }
    }
    this.running = false;
    if (!this.closed && lastError === null) await this.reportSettled();
    if (this.jobs.length && !this.closed) {
      this.pump();
      return;
    }
    this.pool.trim();
    const waiting = this.idle;
    this.idle = [];
    for (const w of waiting) w();
  }

  private async doRewrite(text: string): Promise<void> {
    const dir = path.dirname(this.file);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    const tmp = path.join(dir, `.${path.basename(this.file)}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`);
    const data = Buffer.from(text, "utf8");
    try {
      await writeFileFlushed(tmp, data);
    } catch (err) {
      await fs.promises.rm(tmp, { force: true });
      throw err;
    }
    await this.replaceWith(tmp, data.length);
  }

  private async doCompact(): Promise<void> {
    if (this.size === 0) return;
    let result: Compacted;
    this.compactRunning = true;
    try {
      result = await compactOffLoop({ file: this.file, upTo: this.size });
    } catch {
      // The journal stays as it is; compaction is tried again when it grows further.
      return;
    } finally {
      this.compactRunning = false;
    }
    await this.replaceWith(result.tmp, result.bytes);
    this.hooks.compacted();
  }

  private async replaceWith(tmp: string, bytes: number): Promise<void> {
    if (this.closed) {
      // The session was deleted meanwhile: the new text must not bring it back.
      await fs.promises.rm(tmp, { force: true });
      return;
    }
    try {
      await fs.promises.rename(tmp, this.file);
    } catch (err) {
      await fs.promises.rm(tmp, { force: true });
      throw err;
    }
    await this.closeFile();
    this.size = bytes;
    await syncDir(path.dirname(this.file));
  }
}
