import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { lineKey } from "./journal";

// A journal grows with every replaced message; compaction writes a new one that keeps only the
// last record of each message and change (lines are copied byte for byte, so the store's idea of
// each line's size stays right). It runs in a worker thread of this same program: reading and
// sorting a large journal must not hold up tokens or a stop on the event loop.

const JOB_KEY = "halvonJournalCompaction";

interface CompactionJob {
  file: string;
  /** Only the bytes before this offset are compacted: later appends wait for the result. */
  upTo: number;
}

export interface Compacted {
  tmp: string;
  bytes: number;
}

/** Writes the compacted journal next to the old one (flushed to disk) and returns its name. */
function compactJournal(job: CompactionJob): Compacted {
  const fd = fs.openSync(job.file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  let buf: Buffer;
  try {
    if (!fs.fstatSync(fd).isFile()) throw new Error(`${job.file} is not a regular file`);
    buf = Buffer.alloc(job.upTo);
    let off = 0;
    while (off < job.upTo) {
      const n = fs.readSync(fd, buf, off, job.upTo - off, off);
      if (n <= 0) break;
      off += n;
    }
    buf = buf.subarray(0, off);
  } finally {
    fs.closeSync(fd);
  }
  const end = buf.lastIndexOf(0x0a) + 1;
  const lines = buf.subarray(0, end).toString("utf8").split("\n");
  let meta: string | null = null;
  const messages = new Map<number, string>();
  const changes = new Map<number, string>();
  for (const line of lines) {
    const key = lineKey(line);
    if (!key) continue;
    if (key.kind === "s") meta = line;
    else if (key.kind === "m" && key.index >= 0) messages.set(key.index, line);
    else if (key.kind === "c" && key.index >= 0) changes.set(key.index, line);
    else if (key.kind === "x" || key.kind === "y") {
      const target = key.kind === "x" ? messages : changes;
      for (const k of [...target.keys()]) if (k >= key.index) target.delete(k);
    }
  }
  const out: string[] = [];
  if (meta !== null) out.push(meta);
  for (const [, l] of [...messages.entries()].sort((a, b) => a[0] - b[0])) out.push(l);
  for (const [, l] of [...changes.entries()].sort((a, b) => a[0] - b[0])) out.push(l);
  const data = Buffer.from(out.length ? `${out.join("\n")}\n` : "", "utf8");
  const dir = path.dirname(job.file);
  const tmp = path.join(dir, `.${path.basename(job.file)}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`);
  const wfd = fs.openSync(tmp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
  try {
    let off = 0;
    while (off < data.length) {
      const n = fs.writeSync(wfd, data, off, data.length - off);
      if (n <= 0) throw new Error(`wrote ${off} of ${data.length} bytes (the disk may be full)`);
      off += n;
    }
    fs.fsyncSync(wfd);
  } catch (err) {
    fs.closeSync(wfd);
    fs.rmSync(tmp, { force: true });
    throw err;
  }
  fs.closeSync(wfd);
  return { tmp, bytes: data.length };
}

/** The worker's program is this same file: the engine is one bundle, and its start runs the job. */
const workerScript = __filename;

export function compactOffLoop(job: CompactionJob): Promise<Compacted> {
  return new Promise((resolve, reject) => {
    let settled = false;
    const worker = new Worker(workerScript, {
      workerData: { [JOB_KEY]: job },
      resourceLimits: { maxOldGenerationSizeMb: 1024 },
      stdout: false,
      stderr: false,
    });
    const settle = (fn: () => void) => {
      if (settled) return;
      settled = true;
      void worker.terminate();
      fn();
    };
    worker.once("message", (msg: { ok: boolean; result?: Compacted; error?: string }) =>
      settle(() =>
        msg.ok && msg.result ? resolve(msg.result) : reject(new Error(msg.error ?? "The compaction failed")),
      ),
    );
    worker.once("error", (err) => settle(() => reject(err)));
    worker.once("exit", () => settle(() => reject(new Error("The compaction stopped unexpectedly"))));
  });
}

/** True (and the job done) when this thread is a compaction worker rather than the engine. */
export function runAsCompactionWorker(): boolean {
  if (isMainThread || !parentPort) return false;
  const job = (workerData as Record<string, unknown> | null)?.[JOB_KEY] as CompactionJob | undefined;
  if (!job) return false;
  try {
    parentPort.postMessage({ ok: true, result: compactJournal(job) });
  } catch (err) {
    parentPort.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
  return true;
}
