import { isAscii } from "node:buffer";
import * as fs from "node:fs";

/** Reports a store file that could not be read; the file has been moved aside as keptAs. */
export type DamageReporter = (file: string, keptAs: string, err: unknown) => void;

/** Moves an unreadable file aside (never overwriting an earlier one) and answers its new name. */
export function setAside(file: string): string {
  const keptAs = `${file}.damaged-${new Date().toISOString().replace(/[:.]/g, "-")}`;
  fs.renameSync(file, keptAs);
  return keptAs;
}

// Most store files are plain ASCII, and read as Latin-1 they give the very same string without
// the UTF-8 decoder's pass over every byte: for a store of megabytes that pass was a good part
// of its first read.
function readText(file: string): string {
  const bytes = fs.readFileSync(file);
  return isAscii(bytes) ? bytes.toString("latin1") : bytes.toString("utf8");
}

/**
 * Reads a JSON store file through `parse`, which throws when the content is not what the store
 * keeps. A missing file answers null. A file that cannot be parsed is moved aside and reported,
 * and null is answered, so the caller starts empty without overwriting what may still be
 * recoverable by hand. Other read errors (permissions, I/O) propagate.
 */
export function readJsonStore<T>(file: string, parse: (raw: unknown) => T, onDamaged: DamageReporter): T | null {
  let text: string;
  try {
    text = readText(file);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw err;
  }
  try {
    return parse(JSON.parse(text));
  } catch (err) {
    onDamaged(file, setAside(file), err);
    return null;
  }
}
