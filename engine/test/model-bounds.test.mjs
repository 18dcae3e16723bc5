// A model server that sends without end, or sends too much at once, costs the engine a bounded
// amount of memory and ends the answer with an error that says which limit it reached; a stop
// ends the answer while data still pours in.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { gzipSync } from "node:zlib";
import { EngineProcess } from "./helpers.mjs";

const SMALL_LIMITS = {
  HALVON_MODEL_MAX_EVENT_BYTES: String(64 * 1024),
  HALVON_MODEL_MAX_ANSWER_BYTES: String(512 * 1024),
  HALVON_MODEL_MAX_ERROR_BYTES: String(16 * 1024),
};

const delta = (content) =>
  `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`;

/** Writes `next()` until the connection closes, as fast as the connection takes it. */
function pour(res, next) {
  const write = () => {
    while (!res.destroyed && res.write(next()));
    if (!res.destroyed) res.once("drain", write);
  };
  write();
}

/**
 * A hostile model server on 127.0.0.1: each route of `routes` answers a chat request; it counts
 * the bytes written to each connection and tells when a connection closes.
 */
async function hostileServer(t, routes) {
  const closed = new Set();
  const waiters = [];
  const srv = http.createServer((req, res) => {
    req.resume();
    res.on("close", () => {
      closed.add(req.url);
      for (const w of waiters.splice(0)) w();
    });
    const route = routes[String(req.url).replace(/\/chat\/completions$/, "")];
    if (route) route(req, res);
    else res.writeHead(404).end();
  });
  await new Promise((r) => srv.listen(0, "127.0.0.1", () => r(undefined)));
  t.after(() => new Promise((r) => (srv.closeAllConnections(), srv.close(() => r(undefined)))));
  const port = /** @type {import("node:net").AddressInfo} */ (srv.address()).port;
  /** @param {string} url */
  const whenClosed = async (url) => {
    while (!closed.has(url)) await new Promise((r) => waiters.push(r));
  };
  return { base: (path = "") => `http://127.0.0.1:${port}${path}`, whenClosed };
}

/**
 * An engine whose model endpoint is `baseUrl`, ended with the test.
 * @param {any} t
 * @param {string} baseUrl
 * @param {Record<string, string>} [env]
 */
function engineAt(t, baseUrl, env = SMALL_LIMITS) {
  const e = new EngineProcess({ env: { HALVON_BASE_URL: baseUrl, HALVON_MODEL: "m", ...env } });
  t.after(async () => {
    await e.close();
    e.cleanup();
  });
  return e;
}

let poured = 0;
const endless = (_req, res) => {
  res.writeHead(200, { "content-type": "text/event-stream" });
  pour(res, () => {
    const text = delta("x".repeat(4000));
    poured += text.length;
    return text;
  });
};

test("an answer or a single event past its limit, an error body past its limit, and a compressed or redirected answer past its limit each end in an error that names the limit", async (t) => {
  // A small body that unpacks to 8 MiB of well-formed deltas.
  const bomb = gzipSync(Buffer.from(delta("x".repeat(4000)).repeat(2000)));
  const s = await hostileServer(t, {
    "/v1/endless": endless,
    // Data lines that never end an event: the event grows without a blank line.
    "/v1/no-blank": (_req, res) => {
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write("data: ");
      pour(res, () => "y".repeat(4000));
    },
    "/v1/huge-error": (_req, res) => {
      res.writeHead(500, { "content-type": "application/json" });
      res.write('{"error":{"message":"');
      pour(res, () => "z".repeat(4000));
    },
    "/v1/bomb": (_req, res) => {
      res.writeHead(200, { "content-type": "text/event-stream", "content-encoding": "gzip" });
      res.end(bomb);
    },
    "/v1/moved": (_req, res) => res.writeHead(307, { location: "/v1/bomb/chat/completions" }).end(),
  });
  /** @type {[string, RegExp][]} */
  const cases = [
    ["/v1/endless", /answer.*larger than 512 KiB/i],
    ["/v1/no-blank", /event.*larger than 64 KiB/i],
    ["/v1/huge-error", /error answer.*larger than 16 KiB/i],
    ["/v1/bomb", /answer.*larger than 512 KiB/i],
    ["/v1/moved", /answer.*larger than 512 KiB/i],
  ];
  for (const [route, words] of cases) {
    const e = engineAt(t, s.base(route));
    await e.waitFor("sidecarStarted");
    e.send("send", { message: "hi", mode: "chat", sessionId: "s", attachments: [], traceId: null });
    const err = await e.waitFor("error", () => true, { timeoutMs: 30_000 });
    assert.match(err.data.message, words, route);
    assert.equal((await e.waitFor("complete")).data.reason, "retry_exhausted", route);
  }
});

test("the answer of a redirect is followed by the engine itself, with the same request", async (t) => {
  const bodies = [];
  const s = await hostileServer(t, {
    "/v1/moved": (_req, res) => res.writeHead(308, { location: "/v1/there/chat/completions" }).end(),
    "/v1/there": (req, res) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => {
        bodies.push(JSON.parse(Buffer.concat(chunks).toString("utf8")));
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.write(delta("moved "));
        res.write(delta("answer"));
        res.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: "stop" }] })}\n\n`);
        res.end("data: [DONE]\n\n");
      });
    },
  });
  const e = engineAt(t, s.base("/v1/moved"));
  e.send("send", { message: "hello there", mode: "chat", sessionId: "r", attachments: [], traceId: null });
  const done = await e.waitFor("complete", () => true, { timeoutMs: 30_000 });
  assert.equal(done.data.reason, "success");
  assert.equal(
    e
      .named("token")
      .map((x) => x.data.text)
      .join(""),
    "moved answer",
  );
  assert.equal(bodies.length, 1);
  assert.equal(bodies[0].messages.at(-1).content, "hello there");
});

test("an answer that pours in faster than the page reads is read no further ahead, and a stop ends it", async (t) => {
  const s = await hostileServer(t, { "/v1/endless": endless });
  // Limits far above what the test sends, so only the stop ends the answer.
  const e = engineAt(t, s.base("/v1/endless"), {
    HALVON_MODEL_MAX_ANSWER_BYTES: String(4 * 1024 ** 3),
  });
  e.send("send", { message: "hi", mode: "chat", sessionId: "a", attachments: [], traceId: null });
  await e.waitFor("token", () => true, { timeoutMs: 30_000 });
  // The page stops reading: the engine holds back too, instead of queueing what the server sends.
  e.child.stdout.pause();
  const from = poured;
  for (let waited = 0; poured - from < 32 * 1024 ** 2 && waited < 6000; waited += 100)
    await new Promise((r) => setTimeout(r, 100));
  // What sits in the connection's buffers, and a mebibyte handed on ahead of the page.
  assert.ok(poured - from < 24 * 1024 ** 2, `${poured - from} bytes read while the page read nothing`);
  e.child.stdout.resume();
  e.send("abort", { sessionId: "a" });
  const done = await e.waitFor("complete", () => true, { timeoutMs: 30_000 });
  assert.equal(done.data.reason, "aborted");
  await e.waitFor("abortSettled", () => true, { timeoutMs: 30_000 });
  await s.whenClosed("/v1/endless/chat/completions");
});
