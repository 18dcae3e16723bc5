// The model client's fetch over node:http: bodies given as byte pieces arrive as the same bytes,
// answers come back as the built-in fetch gives them, and failures read as they did before.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import zlib from "node:zlib";
import { loadSourceModule } from "./helpers.mjs";

/** @param {import("node:net").Server} srv */
const listen = async (srv) => {
  await /** @type {Promise<void>} */ (new Promise((r) => srv.listen(0, "127.0.0.1", () => r())));
  return /** @type {import("node:net").AddressInfo} */ (srv.address()).port;
};

const { piecesFetch } = await loadSourceModule("model/httpFetch.ts", "httpFetch");

/** A server on 127.0.0.1 that hands each whole request to `handle(req, body, res)`. */
async function server(t, handle) {
  const requests = [];
  const srv = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      handle(req, body, res);
    });
  });
  const port = await listen(srv);
  t.after(() => new Promise((r) => (srv.closeAllConnections(), srv.close(() => r(undefined)))));
  return { url: `http://127.0.0.1:${port}`, requests };
}

test("a body in pieces, as text, as bytes or none arrives as the same bytes with its length; the answer streams back whole", async (t) => {
  const s = await server(t, (_req, body, res) => {
    res.writeHead(201, "Made", [
      ["content-type", "text/event-stream"],
      ["x-many", "one"],
      ["x-many", "two"],
    ]);
    // Several writes, as a stream of events arrives.
    res.write("data: a\n\n");
    res.write(`data: ${body.length}\n\n`);
    res.end("data: [DONE]\n\n");
  });
  const text = '{"messages":[{"content":"ü 😀 \\u2028"}]}';
  /** @type {[string, unknown, string][]} */
  const cases = [
    ["pieces", [Buffer.from('{"messages":['), Buffer.from('{"content":"ü 😀 \\u2028"}'), Buffer.from("]}")], text],
    ["text", text, text],
    ["bytes", new TextEncoder().encode(text), text],
    ["an empty piece among others", [Buffer.from(text), Buffer.alloc(0)], text],
  ];
  for (const [what, body, sent] of cases) {
    const res = await piecesFetch(`${s.url}/v1/chat/completions`, {
      method: "post",
      headers: new Headers({ "content-type": "application/json", authorization: "Bearer k" }),
      body,
    });
    const got = s.requests.at(-1);
    assert.equal(got.body.toString("utf8"), sent, what);
    assert.equal(got.headers["content-length"], String(Buffer.byteLength(sent)), what);
    assert.deepEqual(
      [got.method, got.url, got.headers.authorization],
      ["POST", "/v1/chat/completions", "Bearer k"],
      what,
    );
    assert.deepEqual(
      [res.status, res.statusText, res.ok, res.headers.get("x-many")],
      [201, "Made", true, "one, two"],
      what,
    );
    assert.equal(await res.text(), `data: a\n\ndata: ${Buffer.byteLength(sent)}\n\ndata: [DONE]\n\n`, what);
  }
  const none = await piecesFetch(`${s.url}/models`);
  assert.deepEqual([s.requests.at(-1).method, s.requests.at(-1).body.length], ["GET", 0]);
  assert.equal(await none.text(), "data: a\n\ndata: 0\n\ndata: [DONE]\n\n");
});

test("an answer without a body, an error status and a redirect read as the built-in fetch reads them", async (t) => {
  const s = await server(t, (req, body, res) => {
    if (req.url === "/empty") res.writeHead(204).end();
    else if (req.url === "/limited")
      res.writeHead(429, { "retry-after": "2" }).end('{"error":{"message":"slow down"}}');
    else if (req.url === "/big") {
      for (let i = 0; i < 200; i++) res.write(`${String(i).padStart(4096, ".")}\n`);
      res.end();
    } else if (req.url === "/moved") res.writeHead(307, { location: "/target" }).end();
    else res.writeHead(200).end(`${req.url} got ${body}`);
  });
  const post = (path) =>
    piecesFetch(`${s.url}${path}`, { method: "POST", body: [Buffer.from("ab"), Buffer.from("c")] });
  const empty = await post("/empty");
  assert.deepEqual([empty.status, empty.body], [204, null]);
  const limited = await post("/limited");
  assert.deepEqual([limited.status, limited.ok, limited.headers.get("retry-after")], [429, false, "2"]);
  assert.deepEqual(await limited.json(), { error: { message: "slow down" } });
  // A large answer read slowly (the connection pauses and resumes) arrives whole and in order.
  const big = await post("/big");
  const reader = big.body.getReader();
  const parts = [];
  for (let r = await reader.read(); !r.done; r = await reader.read()) {
    parts.push(r.value);
    await new Promise((resolve) => setImmediate(resolve));
  }
  const expected = Array.from({ length: 200 }, (_, i) => `${String(i).padStart(4096, ".")}\n`).join("");
  assert.equal(Buffer.concat(parts).toString("utf8"), expected);
  // A redirect that keeps the method is followed with the same body.
  const moved = await post("/moved");
  assert.deepEqual([moved.status, await moved.text()], [200, "/target got abc"]);
});

test("failures: no server, a stop before or during the answer, a connection cut mid-answer", async (t) => {
  let cut = () => {};
  const arrived = [];
  const s = await server(t, (req, _body, res) => {
    arrived.shift()?.();
    if (req.url === "/silent") return; // never answers
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.write("data: first\n\n");
    if (req.url === "/cut") cut = () => res.socket.destroy();
  });
  const requestArrives = () => new Promise((r) => arrived.push(r));

  // Nothing listens on the port any more.
  const closed = http.createServer();
  const deadUrl = `http://127.0.0.1:${await listen(closed)}/`;
  await new Promise((r) => closed.close(r));
  await assert.rejects(piecesFetch(deadUrl, { method: "POST", body: "x" }), (/** @type {any} */ err) => {
    assert.equal(err.name, "TypeError");
    assert.equal(err.message, "fetch failed");
    assert.equal(err.cause.code, "ECONNREFUSED");
    return true;
  });

  // An address with a user name is refused before anything is sent, as the built-in fetch does.
  const before = s.requests.length;
  await assert.rejects(
    piecesFetch(s.url.replace("//", "//user:secret@"), { method: "POST", body: [Buffer.from("x")] }),
    /credentials/,
  );
  assert.equal(s.requests.length, before);

  const stopped = new AbortController();
  stopped.abort();
  await assert.rejects(piecesFetch(`${s.url}/`, { method: "POST", body: "x", signal: stopped.signal }), {
    name: "AbortError",
  });

  const waiting = new AbortController();
  const pending = piecesFetch(`${s.url}/silent`, { method: "POST", body: [Buffer.from("x")], signal: waiting.signal });
  await requestArrives();
  waiting.abort();
  await assert.rejects(pending, { name: "AbortError" });

  const reading = new AbortController();
  const streaming = await piecesFetch(`${s.url}/open`, { method: "POST", body: "x", signal: reading.signal });
  const reader = streaming.body.getReader();
  assert.equal(new TextDecoder().decode((await reader.read()).value), "data: first\n\n");
  reading.abort();
  await assert.rejects(reader.read(), { name: "AbortError" });

  const broken = await piecesFetch(`${s.url}/cut`, { method: "POST", body: "x" });
  const cutReader = broken.body.getReader();
  await cutReader.read();
  cut();
  await assert.rejects(cutReader.read(), { name: "TypeError", message: "terminated" });
});

test("a request on a kept connection the server has dropped goes out again; one that fails on a new connection does not", async (t) => {
  // The server resets a connection, unanswered, when a request arrives on one it has answered on
  // before, as a server does whose idle time ran out just as the request came.
  const answered = new Set();
  const s = await server(t, (req, _body, res) => {
    if (answered.has(req.socket)) return req.socket.resetAndDestroy();
    answered.add(req.socket);
    res.end(`answer ${answered.size}`);
  });
  const post = (path) => piecesFetch(`${s.url}${path}`, { method: "POST", body: [Buffer.from("x")] });
  assert.equal(await (await post("/first")).text(), "answer 1");
  assert.equal(await (await post("/second")).text(), "answer 2", "sent again on a new connection");
  assert.deepEqual(
    s.requests.map((r) => r.url),
    ["/first", "/second", "/second"],
  );
  assert.equal(answered.size, 2, "two connections");

  // A new connection (to a server not met before) that is dropped fails at once, sent only once.
  const fresh = await server(t, (req) => req.socket.resetAndDestroy());
  await assert.rejects(piecesFetch(`${fresh.url}/drop`, { method: "POST", body: "x" }), (/** @type {any} */ err) => {
    assert.equal(err.message, "fetch failed");
    assert.equal(err.cause.code, "ECONNRESET");
    return true;
  });
  assert.equal(fresh.requests.length, 1);

  // An answer that has begun came from a server that took the request: when its kept connection
  // drops halfway, the answer fails and the request is not sent a second time.
  const begun = new Set();
  /** @type {import("node:http").ServerResponse | null} */
  let halfway = null;
  const cut = await server(t, (req, _body, res) => {
    if (!begun.has(req.socket)) return (begun.add(req.socket), res.end("whole"));
    res.writeHead(200, { "content-type": "text/plain" });
    res.write("half");
    halfway = res;
  });
  const postCut = (path) => piecesFetch(`${cut.url}${path}`, { method: "POST", body: "x" });
  assert.equal(await (await postCut("/whole")).text(), "whole");
  const answer = await postCut("/half");
  /** @type {any} */ (halfway).socket.resetAndDestroy();
  await assert.rejects(answer.text());
  // Asked after the failure, on a connection of its own: any second try went out before it.
  assert.equal(await (await postCut("/after")).text(), "whole");
  assert.deepEqual(
    cut.requests.map((r) => r.url),
    ["/whole", "/half", "/after"],
  );
});

test("a kept connection that breaks after any byte of its answer is not asked again", async (t) => {
  // A raw server: the first request on a connection gets a whole answer and the connection is
  // kept; the next one on it gets `part` of an answer, and then the connection is reset.
  const cases = [
    ["part of a status line", "HTTP/1.1 2"],
    ["a status line", "HTTP/1.1 200 OK\r\n"],
    ["a status line and a header", "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n"],
  ];
  for (const [what, part] of cases) {
    const arrived = [];
    const srv = net.createServer((socket) => {
      let buffered = "";
      let served = 0;
      socket.on("data", (chunk) => {
        buffered += chunk.toString("latin1");
        for (let end = buffered.indexOf("\r\n\r\n"); end >= 0; end = buffered.indexOf("\r\n\r\n")) {
          const head = buffered.slice(0, end);
          const length = Number(/content-length: *(\d+)/i.exec(head)?.[1] ?? 0);
          if (buffered.length < end + 4 + length) return;
          buffered = buffered.slice(end + 4 + length);
          arrived.push(head.split(" ")[1]);
          if (served++ === 0) socket.write("HTTP/1.1 200 OK\r\ncontent-length: 5\r\nconnection: keep-alive\r\n\r\nwhole");
          else socket.write(part, () => socket.resetAndDestroy());
        }
      });
      socket.on("error", () => {});
    });
    const port = await listen(srv);
    t.after(() => new Promise((r) => srv.close(() => r(undefined))));
    const post = (path) => piecesFetch(`http://127.0.0.1:${port}${path}`, { method: "POST", body: "x" });
    assert.equal(await (await post("/first")).text(), "whole", what);
    await assert.rejects(post("/second"), (/** @type {any} */ err) => {
      assert.equal(err.message, "fetch failed", what);
      assert.equal(err.cause.code, "ECONNRESET", what);
      return true;
    });
    assert.deepEqual(arrived, ["/first", "/second"], what);
  }
});

test("a compressed answer is unpacked; an answer or error body past its limit fails, counted after unpacking", async (t) => {
  const text = "data: unpacked\n\n".repeat(100);
  const s = await server(t, (req, _body, res) => {
    const [, encoding, size] = /** @type {string} */ (req.url).split("/");
    const plain = size === "big" ? Buffer.alloc(64 * 1024, 0x61) : Buffer.from(text);
    const packed = { gzip: zlib.gzipSync, deflate: zlib.deflateSync, br: zlib.brotliCompressSync, none: (b) => b };
    res.writeHead(size === "error" ? 500 : 200, encoding === "none" ? {} : { "content-encoding": encoding });
    res.end(packed[encoding](size === "error" ? Buffer.alloc(64 * 1024, 0x62) : plain));
  });
  const limits = { answerBytes: 16 * 1024, errorBytes: 4 * 1024 };
  const post = (path) => piecesFetch(`${s.url}${path}`, { method: "POST", body: "x", limits });
  for (const encoding of ["gzip", "deflate", "br", "none"]) {
    assert.equal(await (await post(`/${encoding}/small`)).text(), text, encoding);
    await assert.rejects((await post(`/${encoding}/big`)).text(), /answer is larger than 16 KiB/, encoding);
    const failed = await post(`/${encoding}/error`);
    assert.equal(failed.status, 500, encoding);
    await assert.rejects(failed.text(), /error answer is larger than 4 KiB/, encoding);
  }
});

test("redirects are followed as the built-in fetch follows them, and an endless chain fails", async (t) => {
  const other = await server(t, (req, body, res) => res.writeHead(200).end(`${req.method} ${body}`));
  const s = await server(t, (req, body, res) => {
    const to = {
      "/303": [303, "/echo"],
      "/302": [302, "/echo"],
      "/307": [307, "/echo"],
      "/away": [308, `${other.url}/x`],
    };
    if (req.url === "/loop") return res.writeHead(302, { location: "/loop" }).end();
    if (req.url === "/ftp") return res.writeHead(302, { location: "ftp://127.0.0.1/x" }).end();
    const hop = to[/** @type {keyof typeof to} */ (req.url)];
    if (hop) return res.writeHead(hop[0], { location: hop[1] }).end();
    res.writeHead(200).end(`${req.method} ${body} ${req.headers.authorization ?? "-"}`);
  });
  const post = (path) =>
    piecesFetch(`${s.url}${path}`, {
      method: "POST",
      headers: { authorization: "Bearer k" },
      body: [Buffer.from("abc")],
    });
  /** @type {[string, string][]} */
  const cases = [
    ["/303", "GET  Bearer k"],
    ["/302", "GET  Bearer k"],
    ["/307", "POST abc Bearer k"],
  ];
  for (const [path, answer] of cases) assert.equal(await (await post(path)).text(), answer, path);
  // The key is not handed to another origin.
  assert.equal(await (await post("/away")).text(), "POST abc");
  assert.equal(other.requests.at(-1).headers.authorization, undefined);
  for (const path of ["/loop", "/ftp"])
    await assert.rejects(post(path), (/** @type {any} */ err) => err.message === "fetch failed", path);
});
