// Splits a byte stream into lines. Lines have no length limit (a restored session can
// carry megabytes), and a trailing line without its newline still counts at the end.

export class LineSplitter {
  // Parts of the line not yet ended. Only each new chunk is searched for a newline, so a
  // line of many megabytes costs linear time.
  private parts: string[] = [];
  private readonly decoder = new TextDecoder("utf-8");

  constructor(private readonly onLine: (line: string) => void) {}

  push(chunk: Buffer): void {
    const text = this.decoder.decode(chunk, { stream: true });
    let start = 0;
    for (;;) {
      const nl = text.indexOf("\n", start);
      if (nl < 0) break;
      this.parts.push(text.slice(start, nl));
      const line = this.parts.join("");
      this.parts = [];
      this.onLine(line.endsWith("\r") ? line.slice(0, -1) : line);
      start = nl + 1;
    }
    if (start < text.length) this.parts.push(text.slice(start));
  }

  end(): void {
    this.parts.push(this.decoder.decode());
    const rest = this.parts.join("");
    this.parts = [];
    if (rest.trim() !== "") this.onLine(rest);
  }
}

export type InboundMessage =
  | { kind: "request"; method: string; params: Record<string, unknown> }
  | { kind: "cuaResult"; requestId: string; result: unknown }
  | { kind: "invalid"; reason: string };

/** Decodes one request line of the engine protocol without ever throwing. */
export function parseInbound(line: string): InboundMessage | null {
  if (line.trim() === "") return null;
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch (err) {
    return { kind: "invalid", reason: `not JSON: ${(err as Error).message}` };
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return { kind: "invalid", reason: "not a JSON object" };
  }
  const obj = value as Record<string, unknown>;
  if (obj.event === "cuaActionResult") {
    const data = obj.data;
    if (data === null || typeof data !== "object" || Array.isArray(data)) {
      return { kind: "invalid", reason: "cuaActionResult without a data object" };
    }
    const d = data as Record<string, unknown>;
    if (typeof d.requestId !== "string") return { kind: "invalid", reason: "cuaActionResult without requestId" };
    return { kind: "cuaResult", requestId: d.requestId, result: d.result ?? null };
  }
  if (typeof obj.method !== "string" || obj.method === "") {
    return { kind: "invalid", reason: 'missing "method"' };
  }
  const params = obj.params;
  if (params !== undefined && params !== null && (typeof params !== "object" || Array.isArray(params))) {
    return { kind: "invalid", reason: `"params" of ${obj.method} is not an object` };
  }
  return { kind: "request", method: obj.method, params: (params as Record<string, unknown>) ?? {} };
}
