import type * as http from "node:http";
import type * as https from "node:https";
import type * as net from "node:net";
import type * as zlib from "node:zlib";

// The model client's requests go out through node:http rather than the built-in fetch. A
// request body of a long conversation is several megabytes, and the built-in fetch encodes a
// text body again and copies a byte body before it writes it; here a body given as byte pieces
// (the kept history and the few bytes around it) is written as it is, in one gathered write,
// and its length is known without reading it.

/** A request body as byte pieces, written one after another. */
export type BodyPieces = readonly Uint8Array[];

/**
 * The most the engine reads of one answer's body, counted after decompression: a server that
 * sends without end, or a small compressed body that unpacks to gigabytes, costs no more.
 */
export interface BodyLimits {
  /** A successful answer (a whole streamed completion). */
  answerBytes: number;
  /** The body of an error status, which is read whole to tell the user what went wrong. */
  errorBytes: number;
}

// Far above any real completion or error text, far below what hurts the engine.
export const DEFAULT_BODY_LIMITS: BodyLimits = { answerBytes: 64 * 1024 * 1024, errorBytes: 1024 * 1024 };

/** Options of `piecesFetch` beyond a fetch's own. */
export type PiecesInit = RequestInit & { limits?: BodyLimits };

/** An answer that grew past one of the engine's limits; its message is shown to the user. */
export class TooLarge extends Error {}

/** A byte count as a person reads it: "64 MiB", "512 KiB", "100 bytes". */
export function sizeText(bytes: number): string {
  for (const [unit, size] of [
    ["GiB", 1024 ** 3],
    ["MiB", 1024 ** 2],
    ["KiB", 1024],
  ] as const) {
    if (bytes >= size && bytes % size === 0) return `${bytes / size} ${unit}`;
  }
  return bytes >= 1024 ? `${(bytes / 1024).toFixed(1)} KiB` : `${bytes} bytes`;
}

function tooLarge(status: number, limits: BodyLimits): TooLarge {
  return status >= 400
    ? new TooLarge(
        `The model API's error answer is larger than ${sizeText(limits.errorBytes)}, the most an error answer may hold; it was not read.`,
      )
    : new TooLarge(
        `The model's answer is larger than ${sizeText(limits.answerBytes)}, the most one answer may hold; the rest was not read.`,
      );
}

// Connections are kept for the next request, and closed after 4 s unused (sooner when the server
// says it closes them sooner), as the built-in fetch does, so that a request seldom meets a
// connection the server has just closed. The time limit ends only unused connections: a request
// waiting for its answer is not cut by it.
const IDLE_MS = 4000;

// node:http, node:https and node:zlib (with net and tls beneath them) are required with the first
// request: at start, and for a user who never talks to a model, the engine is spared loading
// them (some 25 ms of processor time at start) and the memory they keep.
interface Transport {
  readonly http: typeof http;
  readonly https: typeof https;
  readonly zlib: typeof zlib;
  readonly agents: Record<"http:" | "https:", http.Agent>;
}
let loaded: Transport | undefined;
function transport(): Transport {
  if (loaded) return loaded;
  const httpModule = require("node:http") as typeof http;
  const httpsModule = require("node:https") as typeof https;
  loaded = {
    http: httpModule,
    https: httpsModule,
    zlib: require("node:zlib") as typeof zlib,
    agents: {
      "http:": new httpModule.Agent({ keepAlive: true, timeout: IDLE_MS }),
      "https:": new httpsModule.Agent({ keepAlive: true, timeout: IDLE_MS }),
    },
  };
  return loaded;
}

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

// As many redirects as the built-in fetch follows.
const MAX_REDIRECTS = 20;

/**
 * `fetch` for the model client: the same answer (status, headers, a streamed body) and the same
 * failures (a rejected "fetch failed", an AbortError), with a body that may also be given as
 * byte pieces. Redirects are followed here, so that their answers have the same limits; an
 * answer's body is decompressed here for the same reason.
 */
export async function piecesFetch(input: string | URL | Request, init: PiecesInit = {}): Promise<Response> {
  const { limits = DEFAULT_BODY_LIMITS, ...fetchInit } = init;
  let pieces = piecesOf(fetchInit.body as unknown);
  let url = typeof input === "string" ? new URL(input) : input instanceof URL ? input : null;
  // What the built-in fetch alone decides is left to it: other kinds of request and body (the
  // model client sends neither), and an address that carries a user name or password, which it
  // refuses before sending anything.
  const own = url && pieces !== null && (url.protocol === "http:" || url.protocol === "https:");
  if (!own || !url || !pieces || url.username || url.password) return fetch(input, fetchInit);
  const signal = fetchInit.signal ?? undefined;
  if (signal?.aborted) throw abortError();
  const headers: Record<string, string> = {};
  new Headers(fetchInit.headers).forEach((value, name) => (headers[name] = value));
  let method = (fetchInit.method ?? "GET").toUpperCase();

  for (let redirects = 0; ; redirects++) {
    const res = await send(url, method, headers, pieces, signal);
    const status = res.statusCode ?? 0;
    const location = res.headers.location;
    if (!(status >= 300 && status < 400 && location)) return answerOf(res, method, signal, limits);
    res.resume();
    const next = redirectTarget(url, location);
    if (!next || redirects >= MAX_REDIRECTS)
      throw fetchFailed(new Error(next ? "redirect count exceeded" : `unusable redirect location ${location}`));
    // As the built-in fetch does: a 303, and a 301 or 302 after a POST, become a GET without a
    // body; the others send the same request again. Credentials stay with their origin.
    if (status === 303 ? method !== "HEAD" : (status === 301 || status === 302) && method === "POST") {
      method = "GET";
      pieces = [];
      for (const name of ["content-type", "content-length", "content-encoding", "content-language"])
        delete headers[name];
    }
    if (next.origin !== url.origin) for (const name of ["authorization", "cookie"]) delete headers[name];
    url = next;
  }
}

function redirectTarget(from: URL, location: string): URL | null {
  try {
    const next = new URL(location, from);
    if (next.protocol !== "http:" && next.protocol !== "https:") return null;
    if (next.username || next.password) return null;
    return next;
  } catch {
    return null;
  }
}

function send(
  url: URL,
  method: string,
  given: Record<string, string>,
  pieces: BodyPieces,
  signal: AbortSignal | undefined,
): Promise<http.IncomingMessage> {
  const headers = { ...given };
  delete headers["content-length"];
  let length = 0;
  for (const p of pieces) length += p.byteLength;
  if (length > 0 || (method !== "GET" && method !== "HEAD")) headers["content-length"] = String(length);
  return new Promise<http.IncomingMessage>((resolve, reject) => {
    const attempt = () => {
      if (signal?.aborted) return reject(abortError());
      const { http: plain, https: secure, agents } = transport();
      const req = (url.protocol === "https:" ? secure : plain).request(url, {
        method,
        headers,
        agent: agents[url.protocol as "http:" | "https:"],
      });
      const onAbort = () => req.destroy(abortError());
      signal?.addEventListener("abort", onAbort, { once: true });
      let answered = false;
      // Whether any byte of an answer came back on the connection, even too few for a status
      // line: a server that has written that much has taken the request.
      let heard = false;
      const onData = () => (heard = true);
      let socket: net.Socket | null = null;
      req.on("socket", (s) => {
        socket = s;
        s.on("data", onData);
      });
      // A kept connection outlives the request: the listener goes with the request.
      const stopListening = () => socket?.removeListener("data", onData);
      req.on("close", stopListening);
      req.on("error", (err: NodeJS.ErrnoException) => {
        stopListening();
        signal?.removeEventListener("abort", onAbort);
        // After the answer began, a failure is the answer's own (its body reports it).
        if (answered) return;
        if (signal?.aborted) return reject(abortError());
        if (droppedWhileKept(req, err, heard)) return attempt();
        reject(fetchFailed(err));
      });
      req.on("response", (r) => {
        stopListening();
        signal?.removeEventListener("abort", onAbort);
        answered = true;
        resolve(r);
      });
      req.cork();
      for (const p of pieces) req.write(p);
      req.end();
      req.uncork();
    };
    attempt();
  });
}

// A kept connection that the server closed when its idle time ran out can still look open here
// when the next request is written to it: the close is noticed only when the event loop next
// reads the connection, which may be seconds later while a long batch of tool calls keeps the
// loop busy. The server then drops the request unanswered. A server closes a kept connection only
// while no request is on it, so that request was never handled, and it goes out again, as browsers
// send it again. Only when not one byte came back: a server that began an answer, even a part of
// its status line, had the request, and it is not sent twice. The failed connection has left the
// pool, so the next try takes another kept one or opens a new one, and a request that fails on a
// new connection fails for good: the tries end with the pool.
function droppedWhileKept(req: http.ClientRequest, err: NodeJS.ErrnoException, heard: boolean): boolean {
  return req.reusedSocket && !heard && (err.code === "ECONNRESET" || err.code === "EPIPE");
}

function answerOf(
  res: http.IncomingMessage,
  method: string,
  signal: AbortSignal | undefined,
  limits: BodyLimits,
): Response {
  const status = res.statusCode ?? 0;
  const answer = { status, statusText: res.statusMessage ?? "", headers: headersOf(res) };
  if (method === "HEAD" || NO_BODY.has(status)) {
    res.resume();
    return new Response(null, answer);
  }
  const limit = status >= 400 ? limits.errorBytes : limits.answerBytes;
  return new Response(streamOf(res, signal, limit, tooLarge(status, limits)), answer);
}

/** The decompressor for a content encoding, or null for a body sent as it is. */
function decoderFor(encoding: string | undefined): zlib.Gunzip | zlib.Inflate | zlib.BrotliDecompress | null {
  const { zlib: z } = transport();
  switch (encoding?.trim().toLowerCase()) {
    case "gzip":
    case "x-gzip":
      return z.createGunzip({ finishFlush: z.constants.Z_SYNC_FLUSH });
    case "deflate":
      return z.createInflate({ finishFlush: z.constants.Z_SYNC_FLUSH });
    case "br":
      return z.createBrotliDecompress();
    default:
      return null;
  }
}

/** The answer's body as a web stream that follows the connection's pace and ends with it. */
function streamOf(
  res: http.IncomingMessage,
  signal: AbortSignal | undefined,
  limit: number,
  overLimit: TooLarge,
): ReadableStream<Uint8Array> {
  let settled = false;
  const decoder = decoderFor(res.headers["content-encoding"]);
  // Where the body's bytes are read: the decompressor's output when the body is compressed, so
  // that the limit counts what is unpacked and a pause holds back the connection through it.
  const body: NodeJS.ReadableStream & { pause(): unknown; resume(): unknown } = decoder ?? res;
  const destroy = () => {
    res.destroy();
    decoder?.destroy();
  };
  let received = 0;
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
          destroy();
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
          if ((controller.desiredSize ?? 1) <= 0) body.pause();
        };
        if (decoder) {
          res.pipe(decoder);
          decoder.on("error", (err) => {
            settle(new TypeError("terminated", { cause: err }));
            destroy();
          });
        }
        body.on("data", (chunk: Buffer) => {
          if (settled) return;
          received += chunk.byteLength;
          if (received > limit) {
            settle(overLimit);
            destroy();
            return;
          }
          if (!batch.length) queueMicrotask(flush);
          batch.push(chunk);
        });
        body.on("end", () => {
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
        body.resume();
      },
      cancel() {
        settled = true;
        destroy();
      },
    },
    new ByteLengthQueuingStrategy({ highWaterMark: HIGH_WATER }),
  );
}
