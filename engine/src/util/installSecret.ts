import { createHmac, randomBytes } from "node:crypto";
import * as fs from "node:fs";
import * as path from "node:path";
import { realSaveFs, writeAll } from "./atomicFile";
import { fileIdentity } from "./confinedFs";

// A random secret of this installation, kept in a file only the user can read. Records the
// program alone must be able to make (approvals of what may run) carry a keyed digest under
// it, so that a record copied from elsewhere or written by hand counts for nothing. The
// agent's file tools refuse this file (tools/appHomeGuard.ts); the engine cannot reach the
// desktop keyring, which only the native side asks.

/** Where the secret lives, relative to the app home. */
export const INSTALL_SECRET_FILE = path.join("engine", "installation.key");

const KEY_BYTES = 32;
const KEY_TEXT = /^[0-9a-f]{64}$/;

export function installSecretPath(appHome: string): string {
  return path.join(appHome, INSTALL_SECRET_FILE);
}

/** The identity of the secret's file, or null while there is none. */
export function installSecretIdentity(appHome: string): string | null {
  try {
    return fileIdentity(fs.lstatSync(installSecretPath(appHome), { bigint: true }));
  } catch {
    return null;
  }
}

/** The secret as stored, or null when the file is missing or cannot be trusted. */
function readTrusted(file: string): Buffer | null {
  let fd: number;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch (err) {
    const code = (err as NodeJS.ErrnoException).code;
    if (code === "ENOENT" || code === "ELOOP") return null;
    throw err;
  }
  try {
    const st = fs.fstatSync(fd);
    // Only a private regular file of this user is the secret; anything else is replaced.
    const ownUser = typeof process.getuid !== "function" || st.uid === process.getuid();
    if (!st.isFile() || !ownUser || (st.mode & 0o077) !== 0 || st.size > 256) return null;
    const text = fs.readFileSync(fd, "latin1").trim();
    return KEY_TEXT.test(text) ? Buffer.from(text, "hex") : null;
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * Reads the installation's secret, making a new one when there is none or the file cannot be
 * trusted (a link, readable by others, not this user's, malformed). A new secret makes every
 * record signed under the old one count for nothing; `replaced` says so.
 */
export function loadInstallSecret(appHome: string): { key: Buffer; replaced: boolean } {
  const file = installSecretPath(appHome);
  const existing = readTrusted(file);
  if (existing) return { key: existing, replaced: false };
  const replaced = exists(file);
  if (replaced) fs.rmSync(file, { force: true });
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const key = randomBytes(KEY_BYTES);
  let fd: number;
  try {
    // Made only where there is none: two engines starting at once end up with the same secret.
    fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
  } catch (err) {
    const other = (err as NodeJS.ErrnoException).code === "EEXIST" ? readTrusted(file) : null;
    if (other) return { key: other, replaced };
    throw err;
  }
  try {
    // A write cut short leaves a malformed file, which the next start replaces.
    writeAll(realSaveFs, fd, Buffer.from(`${key.toString("hex")}\n`, "latin1"));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  return { key, replaced };
}

function exists(file: string): boolean {
  try {
    fs.lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

/** A keyed digest of `text` for records of kind `purpose` (so one kind's mark never fits another). */
export function signText(key: Buffer, purpose: string, text: string): string {
  return createHmac("sha256", key).update(`${purpose}\n`).update(text).digest("hex");
}
