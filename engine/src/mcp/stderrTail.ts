/**
 * The newest output a server wrote to standard error, bounded in bytes however it writes:
 * a line longer than `maxLine` characters is cut, and the oldest lines go first once the
 * whole passes `maxBytes`. Text without newlines costs no more than a line of the limit.
 */
export class StderrTail {
  private lines: string[] = [];
  private size = 0;
  private partial = "";
  private partialCut = false;

  constructor(
    private readonly maxBytes = 64 * 1024,
    private readonly maxLine = 2000,
    private readonly maxLines = 500,
  ) {}

  push(chunk: string): void {
    let start = 0;
    for (;;) {
      const nl = chunk.indexOf("\n", start);
      this.append(nl < 0 ? chunk.slice(start) : chunk.slice(start, nl));
      if (nl < 0) return;
      this.commit();
      start = nl + 1;
    }
  }

  private append(piece: string): void {
    if (this.partialCut || !piece) return;
    const room = this.maxLine - this.partial.length;
    if (piece.length > room) {
      this.partial += piece.slice(0, room);
      this.partialCut = true;
    } else this.partial += piece;
  }

  private shown(): string {
    const line = this.partial.replace(/\r$/, "");
    return this.partialCut ? `${line} …` : line;
  }

  private commit(): void {
    const line = this.shown();
    this.partial = "";
    this.partialCut = false;
    this.lines.push(line);
    this.size += Buffer.byteLength(line);
    while (this.lines.length > 1 && (this.size > this.maxBytes || this.lines.length > this.maxLines))
      this.size -= Buffer.byteLength(this.lines.shift()!);
  }

  all(): string[] {
    return this.partial ? [...this.lines, this.shown()] : [...this.lines];
  }
}
