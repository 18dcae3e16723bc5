import * as fs from "node:fs";
import * as path from "node:path";
import { randomBytes } from "node:crypto";
import { readAll } from "./readAll";
import { isInside, PathOutsideWorkDir } from "./workPaths";

// File access that acts on what was checked. A path is first resolved and checked against
// the work directory (workPaths.ts); that answer is a real path, with no symbolic link in
// it. It is then opened one component at a time from "/", each with O_NOFOLLOW, relative to
// the folder opened before it (through /proc/self/fd, Node's stand-in for openat). A link
// swapped in after the check makes the open fail instead of leading outside, and the opened
// descriptor itself is checked to lie inside the work directory before anything is read or
// written. Writes go to a temporary file in the opened folder and are renamed into place
// there, so the final name is never followed either.

const C = fs.constants;
// O_PATH (Linux; Node does not export it): a folder on the way needs only search permission,
// as in an ordinary path lookup, not read permission.
const O_PATH = 0o10000000;
const DIR_FLAGS = O_PATH | C.O_DIRECTORY | C.O_NOFOLLOW;

/** The path through which the kernel reaches an open descriptor (and a name inside it). */
export function fdPath(fd: number, name?: string): string {
  return name === undefined ? `/proc/self/fd/${fd}` : `/proc/self/fd/${fd}/${name}`;
}

class PathChanged extends PathOutsideWorkDir {}

/** A failure to open a component: a link or a non-folder where the check saw a folder means a swap. */
function changed(requested: string, err: unknown): Error {
  const code = (err as NodeJS.ErrnoException)?.code ?? "";
  if (code !== "ELOOP" && code !== "ENOTDIR" && code !== "EMLINK") return err as Error;
  return swapped(requested, err);
}

function swapped(requested: string, err: unknown): PathChanged {
  const code = (err as NodeJS.ErrnoException)?.code ?? "";
  return new PathChanged(
    `The path changed while it was being opened (a symbolic link appeared or a folder was replaced): ${requested}${code ? ` (${code})` : ""}`,
  );
}

/** A file's identity, its device and inode: the same through every name, hard link or bind mount. */
export function fileIdentity(st: { dev: bigint; ino: bigint }): string {
  return `${st.dev}:${st.ino}`;
}

/** The identity ("dev:ino") of an open descriptor's file. */
function identityOf(fd: number): string {
  return fileIdentity(fs.fstatSync(fd, { bigint: true }));
}

/** Where an open descriptor really is. */
function locationOf(fd: number): string {
  return fs.readlinkSync(fdPath(fd));
}

/** Checks that an open descriptor lies inside `root`; answers where it is. */
function checkInside(root: string, fd: number, requested: string): string {
  let where: string;
  try {
    where = locationOf(fd);
  } catch (err) {
    throw swapped(requested, err);
  }
  if (!isInside(root, where))
    throw new PathOutsideWorkDir(`Path is outside the work directory (${root}): ${requested}`);
  return where;
}

/**
 * Opens a folder given by its real absolute path, component by component without following
 * any link; `mkdirs` creates missing folders on the way. The caller closes the descriptor.
 */
export function openDirNoFollow(absDir: string, mkdirs = false, requested = absDir): number {
  const parts = path.resolve(absDir).split("/").filter(Boolean);
  let fd = fs.openSync("/", DIR_FLAGS);
  try {
    for (const name of parts) {
      let next: number;
      try {
        next = fs.openSync(fdPath(fd, name), DIR_FLAGS);
      } catch (err) {
        if ((err as NodeJS.ErrnoException).code !== "ENOENT" || !mkdirs) {
          if ((err as NodeJS.ErrnoException).code === "ENOENT") throw err;
          throw changed(requested, err);
        }
        try {
          fs.mkdirSync(fdPath(fd, name), 0o777);
        } catch (mkErr) {
          if ((mkErr as NodeJS.ErrnoException).code !== "EEXIST") throw mkErr;
        }
        try {
          next = fs.openSync(fdPath(fd, name), DIR_FLAGS);
        } catch (again) {
          throw changed(requested, again);
        }
      }
      fs.closeSync(fd);
      fd = next;
    }
    return fd;
  } catch (err) {
    fs.closeSync(fd);
    throw err;
  }
}

class NotRegularFile extends Error {}

interface ConfinedRead {
  data: Buffer;
  size: number;
}

/** Files never to be read, by identity ("dev:ino" as `fileIdentity` gives it), and why. */
export interface Unreadable {
  ids: readonly string[];
  /** Follows the requested path in the error: "<path> <reason>". */
  reason: string;
}

export class UnreadableFile extends Error {}

/**
 * Reads a regular file inside `root` (a real path) at `file` (a checked real path). Anything
 * but a regular file (a FIFO, a device, a socket) is refused without waiting on it, and so is
 * a file larger than `maxBytes`, and a file `unreadable` names by its identity, under whatever
 * name (a hard link) or mount it was reached.
 */
export function readConfined(
  root: string,
  file: string,
  maxBytes: number,
  requested = file,
  unreadable?: Unreadable,
): ConfinedRead {
  const dirFd = openDirNoFollow(path.dirname(file), false, requested);
  let fd: number;
  try {
    try {
      fd = fs.openSync(fdPath(dirFd, path.basename(file)), C.O_RDONLY | C.O_NOFOLLOW | C.O_NONBLOCK);
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code === "ENOENT") throw err;
      throw changed(requested, err);
    }
  } finally {
    fs.closeSync(dirFd);
  }
  try {
    checkInside(root, fd, requested);
    const st = fs.fstatSync(fd);
    if (unreadable?.ids.includes(identityOf(fd))) throw new UnreadableFile(`${requested} ${unreadable.reason}`);
    if (!st.isFile()) throw new NotRegularFile(`Not a regular file: ${requested}`);
    if (st.size > maxBytes) throw new Error(`${requested} is too large (${st.size} bytes)`);
    return { data: readAll(fd, st.size), size: st.size };
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * Replaces (or creates) `file` inside `root` with `data`: a temporary file in the opened
 * folder, every byte checked, fsync, then a rename inside that same folder. A file that
 * existed keeps its permission bits. `checkTarget` sees the real path of the file about to be
 * replaced, taken from the opened folder itself, and refuses by throwing.
 */
export function writeConfined(
  root: string,
  file: string,
  data: Buffer,
  requested = file,
  checkTarget?: (real: string) => void,
): void {
  const dirFd = openDirNoFollow(path.dirname(file), true, requested);
  try {
    const where = checkInside(root, dirFd, requested);
    const base = path.basename(file);
    checkTarget?.(path.join(where, base));
    let mode = 0o644;
    try {
      const st = fs.lstatSync(fdPath(dirFd, base));
      if (!st.isFile()) throw new NotRegularFile(`Not a regular file: ${requested}`);
      mode = st.mode & 0o7777;
    } catch (err) {
      if (err instanceof NotRegularFile) throw err;
    }
    const tmp = `.${base}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`;
    const fd = fs.openSync(fdPath(dirFd, tmp), C.O_WRONLY | C.O_CREAT | C.O_EXCL | C.O_NOFOLLOW, mode);
    try {
      let off = 0;
      while (off < data.length) {
        const n = fs.writeSync(fd, data, off, data.length - off);
        if (n <= 0) throw new Error(`wrote ${off} of ${data.length} bytes (the disk may be full)`);
        off += n;
      }
      fs.fchmodSync(fd, mode);
      fs.fsyncSync(fd);
    } catch (err) {
      fs.closeSync(fd);
      fs.rmSync(fdPath(dirFd, tmp), { force: true });
      throw err;
    }
    fs.closeSync(fd);
    try {
      fs.renameSync(fdPath(dirFd, tmp), fdPath(dirFd, base));
    } catch (err) {
      fs.rmSync(fdPath(dirFd, tmp), { force: true });
      throw err;
    }
  } finally {
    fs.closeSync(dirFd);
  }
}

/** The entries of a folder inside `root`, listed through a descriptor opened without links. */
export function readdirConfined(root: string, dir: string, requested = dir): fs.Dirent[] {
  const fd = openDirNoFollow(dir, false, requested);
  try {
    checkInside(root, fd, requested);
    return fs.readdirSync(fdPath(fd), { withFileTypes: true });
  } finally {
    fs.closeSync(fd);
  }
}
