import * as fs from "node:fs";
import { realSaveFs, writeAll, type SaveFs } from "../util/atomicFile";
import { NotAStoreFile, readFileBounded, setAside, type DamageReporter } from "../util/jsonStore";

// The memory store's change file: one JSON line per write or delete, appended, so a write
// costs the same whether the store holds ten memories or fifty thousand. A line is whole or
// absent: a failed append is cut back to where it started, and a kill's partial last line is
// cut off the next time the file is read.

/** The file system calls an append makes; tests swap in one that fails. */
export interface AppendFs extends Pick<SaveFs, "openSync" | "writeSync" | "fsyncSync" | "closeSync"> {
  fstatSync: typeof fs.fstatSync;
  ftruncateSync: typeof fs.ftruncateSync;
}

const realFs: AppendFs = { ...realSaveFs, fstatSync: fs.fstatSync, ftruncateSync: fs.ftruncateSync };

/**
 * Opens the change file for writing, never through a link and never waiting on a FIFO; anything
 * but a regular file is refused with an error naming it.
 */
function openRegular(file: string, flags: number, io: Pick<AppendFs, "openSync" | "fstatSync" | "closeSync">): number {
  const C = fs.constants;
  let fd: number;
  try {
    fd = io.openSync(file, C.O_WRONLY | C.O_NOFOLLOW | C.O_NONBLOCK | C.O_NOCTTY | flags, 0o600);
  } catch (err) {
    const code = (err as NodeJS.ErrnoException).code;
    if (code === "ELOOP") throw new NotAStoreFile(`${file} was not written: the file is a link`);
    if (code === "ENXIO" || code === "EISDIR")
      throw new NotAStoreFile(`${file} was not written: the file is not a regular file`);
    throw err;
  }
  if (!io.fstatSync(fd).isFile()) {
    io.closeSync(fd);
    throw new NotAStoreFile(`${file} was not written: the file is not a regular file`);
  }
  return fd;
}

/** Cuts the change file back to its first `size` bytes (never through a link). */
export function cutChanges(file: string, size: number): void {
  const fd = openRegular(file, 0, realFs);
  try {
    fs.ftruncateSync(fd, size);
  } finally {
    fs.closeSync(fd);
  }
}

/** Appends one line (the newline is added here) and flushes it to disk; on failure nothing of it stays. */
export function appendLine(file: string, line: string, io: AppendFs = realFs): void {
  const data = Buffer.from(`${line}\n`, "utf8");
  const fd = openRegular(file, fs.constants.O_APPEND | fs.constants.O_CREAT, io);
  try {
    const start = io.fstatSync(fd).size;
    try {
      writeAll(io, fd, data);
      io.fsyncSync(fd);
    } catch (err) {
      try {
        io.ftruncateSync(fd, start);
      } catch {
        // Already failing; the partial line is cut off when the file is next read.
      }
      throw err;
    }
  } finally {
    io.closeSync(fd);
  }
}

export interface ReadLines {
  /** The whole lines, in order. */
  lines: string[];
  /** Bytes of the file (after a partial last line was cut off). */
  size: number;
}

/**
 * The whole lines of the change file; a partial last line (from a kill mid-append) is cut off the
 * file. A change file that is not a regular file within `maxBytes` is set aside and reported,
 * and answers no lines.
 */
export function readLines(file: string, maxBytes: number, onDamaged: DamageReporter): ReadLines {
  let buf: Buffer;
  try {
    buf = readFileBounded(file, maxBytes);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return { lines: [], size: 0 };
    if (err instanceof NotAStoreFile) {
      onDamaged(file, setAside(file), err);
      return { lines: [], size: 0 };
    }
    throw err;
  }
  const end = buf.lastIndexOf(0x0a) + 1;
  if (end < buf.length) cutChanges(file, end);
  const text = buf.subarray(0, end).toString("utf8");
  const lines = text.split("\n");
  lines.pop();
  return { lines: lines.filter((l) => l.length > 0), size: end };
}
