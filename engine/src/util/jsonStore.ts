import * as fs from "node:fs";

/** Reports a store file that could not be read; the file has been moved aside as keptAs. */
export type DamageReporter = (file: string, keptAs: string, err: unknown) => void;

/** Moves an unreadable file aside (never overwriting an earlier one) and answers its new name. */
export function setAside(file: string): string {
  const keptAs = `${file}.damaged-${new Date().toISOString().replace(/[:.]/g, "-")}`;
  fs.renameSync(file, keptAs);
  return keptAs;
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
    text = fs.readFileSync(file, "utf8");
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
