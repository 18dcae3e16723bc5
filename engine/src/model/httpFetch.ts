import * as http from "node:http";
import * as https from "node:https";

// The model client's requests go out through node:http rather than the built-in fetch. A
// request body of a long conversation is several megabytes, and the built-in fetch encodes a
// text body again and copies a byte body before it writes it; here a body given as byte pieces
// (the kept history and the few bytes around it) is written as it is, in one gathered write,
// and its length is known without reading it.

/** A request body as byte pieces, written one after another. */
export type BodyPieces = readonly Uint8Array[];

// Connections are kept for the next request, and closed after 4 s unused (sooner when the server
// says it closes them sooner), as the built-in fetch does, so that a request seldom meets a
// connection the server has just closed. The time limit ends only unused connections: a request
// waiting for its answer is not cut by it.
const IDLE_MS = 4000;
const agents = {
  "http:": new http.Agent({ keepAlive: true, timeout: IDLE_MS }),
  "https:": new https.Agent({ keepAlive: true, timeout: IDLE_MS }),
};

// How much of an answer may wait unread before the connection is paused.
const HIGH_WATER = 64 * 1024;

// Statuses whose answer has no body.
const NO_BODY = new Set([101, 204, 205, 304]);

function abortError(): DOMException {
  return new DOMException("This operation was aborted", "AbortError");
}

/** The built-in fetch's words for a request that failed before an answer, kept for the user. */
function fetchFailed(cause: unknown): TypeError {
  return new TypeError("fetch failed", { cause });
}

function isPieces(body: unknown): body is BodyPieces {
  return Array.isArray(body) && body.every((p) => p instanceof Uint8Array);
}

/** The body as pieces, or null when it is of a kind only the built-in fetch sends. */
function piecesOf(body: unknown): BodyPieces | null {
  if (body === undefined || body === null) return [];
  if (typeof body === "string") return [Buffer.from(body)];
  if (body instanceof Uint8Array) return [body];
  if (isPieces(body)) return body;
  return null;
}

function headersOf(res: http.IncomingMessage): Headers {
  const headers = new Headers();
  const raw = res.rawHeaders;
  for (let i = 0; i + 1 < raw.length; i += 2) headers.append(raw[i], raw[i + 1]);
  return headers;
}

/**
 * `fetch` for the model client: the same answer (status, headers, a streamed body) and the same
 * failures (a rejected "fetch failed", an AbortError), with a body that may also be given as
 * byte pieces. A body of another kind, and an answer that redirects, are left to the built-in
 * fetch, which follows the redirect as it always has.
 */
export async function piecesFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const body = init.body as unknown;
  const pieces = piecesOf(body);
  const url = typeof input === "string" ? new URL(input) : input instanceof URL ? input : null;
  // What the built-in fetch alone decides is left to it: other schemes, an address that carries
  // a user name or password (which it refuses), and below, a redirect. Pieces (JSON text) go to
  // it as text, since it cannot send a byte body again after a redirect.
  const builtIn = () => fetch(input, isPieces(body) ? { ...init, body: Buffer.concat(body).toString("utf8") } : init);
  const own = url && pieces !== null && (url.protocol === "http:" || url.protocol === "https:");
  if (!own || url.username || url.password) return builtIn();
  const signal = init.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const headers: Record<string, string> = {};
  new Headers(init.headers).forEach((value, name) => (headers[name] = value));
  const method = (init.method ?? "GET").toUpperCase();
  let length = 0;
  for (const p of pieces) length += p.byteLength;
  if (length > 0 || (method !== "GET" && method !== "HEAD")) headers["content-length"] = String(length);

  const res = await new Promise<http.IncomingMessage>((resolve, reject) => {
    const req = (url.protocol === "https:" ? https : http).request(url, {
      method,
      headers,
      agent: agents[url.protocol as "http:" | "https:"],
    });
    const onAbort = () => req.destroy(abortError());
    signal?.addEventListener("abort", onAbort, { once: true });
    req.on("error", (err) => {
      signal?.removeEventListener("abort", onAbort);
      reject(signal?.aborted ? abortError() : fetchFailed(err));
    });
    req.on("response", (r) => {
      signal?.removeEventListener("abort", onAbort);
      resolve(r);
    });
    req.cork();
    for (const p of pieces) req.write(p);
    req.end();
    req.uncork();
  });

  const status = res.statusCode ?? 0;
  if (status >= 300 && status < 400 && res.headers.location) {
    res.resume();
    return builtIn();
  }
  const answer = { status, statusText: res.statusMessage ?? "", headers: headersOf(res) };
  if (method === "HEAD" || NO_BODY.has(status)) {
    res.resume();
    return new Response(null, answer);
  }
  return new Response(streamOf(res, signal), answer);
}

/** The answer's body as a web stream that follows the connection's pace and ends with it. */
function streamOf(res: http.IncomingMessage, signal: AbortSignal | undefined): ReadableStream<Uint8Array> {
  let settled = false;
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        const settle = (err?: unknown) => {
          if (settled) return;
          settled = true;
          signal?.removeEventListener("abort", onAbort);
          if (err === undefined) controller.close();
          else controller.error(err);
        };
        const onAbort = () => {
          settle(abortError());
          res.destroy();
        };
        if (signal?.aborted) return onAbort();
        signal?.addEventListener("abort", onAbort, { once: true });
        // One read of the connection holds many small chunks of the body (a model writes each
        // delta on its own); they are handed on together, as one piece per read.
        let batch: Buffer[] = [];
        const flush = () => {
          const chunks = batch;
          batch = [];
          if (settled || !chunks.length) return;
          controller.enqueue(chunks.length === 1 ? chunks[0] : Buffer.concat(chunks));
          if ((controller.desiredSize ?? 1) <= 0) res.pause();
        };
        res.on("data", (chunk: Buffer) => {
          if (settled) return;
          if (!batch.length) queueMicrotask(flush);
          batch.push(chunk);
        });
        res.on("end", () => {
          flush();
          settle();
        });
        res.on("error", (err) => settle(new TypeError("terminated", { cause: err })));
        // A connection that closes before the end of the body breaks the stream.
        res.on("close", () => {
          if (!res.complete) settle(new TypeError("terminated"));
        });
      },
      pull() {
        res.resume();
      },
      cancel() {
        settled = true;
        res.destroy();
      },
    },
    new ByteLengthQueuingStrategy({ highWaterMark: HIGH_WATER }),
  );
}
