import { isAscii } from "node:buffer";
import * as fs from "node:fs";
import { readAll } from "./readAll";

// Every file the engine keeps under the app home is read here. Anyone can leave something else
// at one of those names (a FIFO, a link to /dev/zero or to a file of the user's, a folder, a
// file of gigabytes), and a plain read of it would block the engine for good, grow it without
// bound or later write through the link. So a file is opened without waiting on a FIFO and,
// unless the caller keeps links on purpose, without following a link; the opened descriptor
// must be a regular file within the caller's size, and at most that size is read.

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

/** A file that is too big to read, is a link, or is not a file at all; it is never read. */
export class NotAStoreFile extends Error {}

export interface ReadOptions {
  /** Follow a link at the file's own name (the target must still be a regular file). */
  followLink?: boolean;
}

/**
 * The bytes of a regular file of at most `maxBytes`. Throws NotAStoreFile for a link (unless
 * followed), a FIFO, a device, a folder or a larger file, and the system's error (ENOENT for a
 * missing file) otherwise.
 */
export function readFileBounded(file: string, maxBytes: number, options: ReadOptions = {}): Buffer {
  let fd: number;
  try {
    fd = fs.openSync(file, openFlags(options));
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ELOOP") throw new NotAStoreFile("the file is a link");
    throw err;
  }
  try {
    return readAll(fd, checkedSize(fs.fstatSync(fd), maxBytes));
  } finally {
    fs.closeSync(fd);
  }
}

const openFlags = (options: ReadOptions) =>
  fs.constants.O_RDONLY |
  fs.constants.O_NONBLOCK |
  fs.constants.O_NOCTTY |
  (options.followLink ? 0 : fs.constants.O_NOFOLLOW);

/** The size to read of an opened file, or NotAStoreFile when it is not one to read. */
function checkedSize(st: fs.Stats, maxBytes: number): number {
  if (!st.isFile()) throw new NotAStoreFile("the file is not a regular file");
  if (st.size > maxBytes)
    throw new NotAStoreFile(`the file holds ${st.size} bytes, more than this store reads (${maxBytes})`);
  return st.size;
}

/** readFileBounded with the file system's work off the event loop. */
export async function readFileBoundedAsync(file: string, maxBytes: number, options: ReadOptions = {}): Promise<Buffer> {
  let handle: fs.promises.FileHandle;
  try {
    handle = await fs.promises.open(file, openFlags(options));
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ELOOP") throw new NotAStoreFile("the file is a link");
    throw err;
  }
  try {
    const buf = Buffer.allocUnsafe(checkedSize(await handle.stat(), maxBytes));
    let got = 0;
    while (got < buf.length) {
      const { bytesRead } = await handle.read(buf, got, buf.length - got, got);
      if (bytesRead <= 0) break;
      got += bytesRead;
    }
    return buf.subarray(0, got);
  } finally {
    await handle.close();
  }
}

// Most store files are plain ASCII, and read as Latin-1 they give the very same string without
// the UTF-8 decoder's pass over every byte: for a store of megabytes that pass was a good part
// of its first read.
/** The text of a regular file of at most `maxBytes` (see readFileBounded). */
export function readTextBounded(file: string, maxBytes: number, options?: ReadOptions): string {
  const bytes = readFileBounded(file, maxBytes, options);
  return isAscii(bytes) ? bytes.toString("latin1") : bytes.toString("utf8");
}

/**
 * The text of a file kept under the app home, or null when it is missing. A file that is not a
 * regular file within `maxBytes` (or is a link) is moved aside whole, reported and answered as
 * missing, so that the caller starts without it and nothing is lost. Other read errors
 * (permissions, I/O) propagate.
 */
export function readTextOrSetAside(file: string, maxBytes: number, onDamaged: DamageReporter): string | null {
  try {
    return readTextBounded(file, maxBytes);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return null;
    if (err instanceof NotAStoreFile) {
      onDamaged(file, setAside(file), err);
      return null;
    }
    throw err;
  }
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
  const text = readTextOrSetAside(file, maxBytes, onDamaged);
  if (text === null) return null;
  try {
    return parse(JSON.parse(text));
  } catch (err) {
    onDamaged(file, setAside(file), err);
    return null;
  }
}
