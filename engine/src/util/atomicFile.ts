import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { wellFormedJson } from "./jsonSafety";
import { LISTED_STORE_MAX_BYTES, NotAStoreFile, readTextBounded } from "./jsonStore";

// Saved state must survive a crash, a kill or a full disk at any moment: the new content goes
// to a temporary file (a unique name) in the same folder, every write is checked to have
// written all its bytes, the file is flushed to disk, and only then does it replace the old
// file by rename, which the file system performs atomically. On any failure the temporary
// file is removed, the old file stays as it was, and the error is thrown to the caller.

/** The file system calls a save makes; tests swap in one that fails. */
export interface SaveFs {
  openSync: typeof fs.openSync;
  writeSync: (fd: number, buffer: Uint8Array, offset: number, length: number) => number;
  fsyncSync: typeof fs.fsyncSync;
  closeSync: typeof fs.closeSync;
  renameSync: typeof fs.renameSync;
}

export const realSaveFs: SaveFs = {
  openSync: fs.openSync,
  writeSync: (fd, buffer, offset, length) => fs.writeSync(fd, buffer, offset, length),
  fsyncSync: fs.fsyncSync,
  closeSync: fs.closeSync,
  renameSync: fs.renameSync,
};

export class ShortWriteError extends Error {}

/** Writes all of `data` at the descriptor's position; a write that makes no progress throws. */
export function writeAll(io: Pick<SaveFs, "writeSync">, fd: number, data: Buffer): void {
  let offset = 0;
  while (offset < data.length) {
    const n = io.writeSync(fd, data, offset, data.length - offset);
    if (!Number.isInteger(n) || n <= 0) {
      throw new ShortWriteError(`wrote ${offset} of ${data.length} bytes (the disk may be full)`);
    }
    offset += n;
  }
}

/** Flushes a folder so that a rename inside it survives a power cut; best effort. */
function syncDir(dir: string): void {
  let fd: number | undefined;
  try {
    fd = fs.openSync(dir, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY);
    fs.fsyncSync(fd);
  } catch {
    // Some file systems cannot sync a folder; the rename itself is still atomic.
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

export function writeFileAtomic(file: string, content: string | Buffer, mode = 0o600, io: SaveFs = realSaveFs): void {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const tmp = path.join(dir, `.${path.basename(file)}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`);
  const data = typeof content === "string" ? Buffer.from(content, "utf8") : content;
  const fd = io.openSync(tmp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, mode);
  let open = true;
  try {
    writeAll(io, fd, data);
    io.fsyncSync(fd);
    open = false;
    io.closeSync(fd);
    io.renameSync(tmp, file);
  } catch (err) {
    if (open) {
      try {
        io.closeSync(fd);
      } catch {
        // Already failing; the first error is the one to report.
      }
    }
    fs.rmSync(tmp, { force: true });
    throw err;
  }
  syncDir(dir);
}

export function writeJsonAtomic(file: string, value: unknown, io?: SaveFs): void {
  writeFileAtomic(file, wellFormedJson(JSON.stringify(value)), 0o600, io);
}

/**
 * The parsed content of a JSON file under the app home, read as readFileBounded reads (a link,
 * FIFO, device, folder or larger file is refused with an error naming the file).
 */
export function readJsonFile(file: string, maxBytes = LISTED_STORE_MAX_BYTES): unknown {
  let text: string;
  try {
    text = readTextBounded(file, maxBytes);
  } catch (err) {
    if (err instanceof NotAStoreFile) throw new NotAStoreFile(`${file} was not read: ${err.message}`);
    throw err;
  }
  return JSON.parse(text);
}
