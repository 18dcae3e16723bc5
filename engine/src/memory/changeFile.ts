import * as fs from "node:fs";
import { realSaveFs, writeAll, type SaveFs } from "../util/atomicFile";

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

/** Appends one line (the newline is added here) and flushes it to disk; on failure nothing of it stays. */
export function appendLine(file: string, line: string, io: AppendFs = realFs): void {
  const data = Buffer.from(`${line}\n`, "utf8");
  const fd = io.openSync(file, fs.constants.O_WRONLY | fs.constants.O_APPEND | fs.constants.O_CREAT, 0o600);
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

/** The whole lines of the change file; a partial last line (from a kill mid-append) is cut off the file. */
export function readLines(file: string): ReadLines {
  let buf: Buffer;
  try {
    buf = fs.readFileSync(file);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return { lines: [], size: 0 };
    throw err;
  }
  const end = buf.lastIndexOf(0x0a) + 1;
  if (end < buf.length) fs.truncateSync(file, end);
  const text = buf.subarray(0, end).toString("utf8");
  const lines = text.split("\n");
  lines.pop();
  return { lines: lines.filter((l) => l.length > 0), size: end };
}
