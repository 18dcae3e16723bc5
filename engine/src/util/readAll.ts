import * as fs from "node:fs";

/** Reads `size` bytes from the start of an open file, or fewer when it ends sooner. */
export function readAll(fd: number, size: number): Buffer {
  const buf = Buffer.allocUnsafe(size);
  let got = 0;
  while (got < buf.length) {
    const n = fs.readSync(fd, buf, got, buf.length - got, got);
    if (n <= 0) break;
    got += n;
  }
  return buf.subarray(0, got);
}
