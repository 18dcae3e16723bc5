import { isAscii } from "node:buffer";
import * as fs from "node:fs";
import { readAll } from "./readAll";

/** Reports a store file that could not be read; the file has been moved aside as keptAs. */
export type DamageReporter = (file: string, keptAs: string, err: unknown) => void;

/** Moves an unreadable file aside (never overwriting an earlier one) and answers its new name. */
export function setAside(file: string): string {
  const keptAs = `${file}.damaged-${new Date().toISOString().replace(/[:.]/g, "-")}`;
  fs.renameSync(file, keptAs);
  return keptAs;
}

/**
 * The bound for a store whose content goes to the window as one list: the desktop program takes
 * a line from the engine of up to 64 MiB, and the saved file, indented, is larger than the line
 * that lists it but not twice as large. A bigger file holds more than the window could ever be
 * sent, and reading it would cost the engine a multiple of its size in memory at start-up.
 */
export const LISTED_STORE_MAX_BYTES = 128 * 1024 * 1024;

/** A store file that is too big to read, or is not a file at all; it is treated as damaged. */
class NotAStoreFile extends Error {}

// The size comes from the opened file, and a FIFO or device is refused without waiting on it,
// so that a file planted under the app home costs at most `maxBytes` of memory.
function readBytes(file: string, maxBytes: number): Buffer {
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new NotAStoreFile("the file is not a regular file");
    if (st.size > maxBytes)
      throw new NotAStoreFile(`the file holds ${st.size} bytes, more than this store reads (${maxBytes})`);
    return readAll(fd, st.size);
  } finally {
    fs.closeSync(fd);
  }
}

// Most store files are plain ASCII, and read as Latin-1 they give the very same string without
// the UTF-8 decoder's pass over every byte: for a store of megabytes that pass was a good part
// of its first read.
function readText(file: string, maxBytes: number): string {
  const bytes = readBytes(file, maxBytes);
  return isAscii(bytes) ? bytes.toString("latin1") : bytes.toString("utf8");
}

/**
 * Reads a JSON store file through `parse`, which throws when the content is not what the store
 * keeps. A missing file answers null. A file that cannot be parsed, is larger than `maxBytes`
 * or is not a regular file is moved aside and reported, and null is answered, so the caller
 * starts empty without overwriting what may still be recoverable by hand. Other read errors
 * (permissions, I/O) propagate.
 */
export function readJsonStore<T>(
  file: string,
  parse: (raw: unknown) => T,
  onDamaged: DamageReporter,
  maxBytes: number,
): T | null {
  let text: string;
  try {
    text = readText(file, maxBytes);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return null;
    if (err instanceof NotAStoreFile) {
      onDamaged(file, setAside(file), err);
      return null;
    }
    throw err;
  }
  try {
    return parse(JSON.parse(text));
  } catch (err) {
    onDamaged(file, setAside(file), err);
    return null;
  }
}
