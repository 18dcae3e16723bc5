#!/usr/bin/env node
// A fake OpenAI-compatible model server for tests and benchmarks. It listens on 127.0.0.1
// only and answers POST /v1/chat/completions (streamed as server-sent events, or whole)
// from a queue of scripted replies; with the queue empty it follows simple rules (below).
//
// Use it in-process:
//   import { startFakeModelServer } from '.../tests/fakes/fake-model-server.mjs';
//   const fake = await startFakeModelServer();
//   fake.enqueue({ text: ['Hel', 'lo'] });        // env HALVON_BASE_URL=fake.url
//   ... fake.requests (bodies received), await fake.whenDropped() (a streamed answer the
//   client dropped before its end), await fake.close()
//
// or as a process: `node fake-model-server.mjs [--port N] [--script replies.json]` prints
// one line {"url", "port"} on stdout and serves until killed. POST /__script with a reply
// (or a list of replies) enqueues it; GET /__requests lists the request bodies received;
// POST /__reset empties both.
//
// A scripted reply is an object:
//   text        string or list of chunks streamed as content deltas
//   thinking    string or list of chunks streamed as reasoning_content deltas (before text)
//   toolCalls   [{ id?, name, arguments (object or JSON text) }]
//   usage       { prompt_tokens, completion_tokens } (default: a rough count)
//   firstDelayMs  wait before the first chunk (headers are sent at once)
//   chunkDelayMs  wait between chunks
//   error       { status, message, code?, type?, retryAfter? }: an HTTP error answer
//   hang        true: send the headers, then nothing until the client gives up
//   breakAfter  n: cut the connection after n content chunks (a broken stream)
//   noFinish    true: end the stream without a finish reason and without [DONE]
//   streamError an error object sent inside the stream after the text, as {"error": ...},
//               as some gateways report a refused key after answering 200
//
// Rules when the queue is empty: when the last message is a tool result, answer
// "Tool result: " and its first 200 characters; when the last user text holds
// [[tool:NAME {json args}]], call that tool; otherwise answer "You said: " and the text.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function lastUserText(messages) {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== 'user') continue;
    if (typeof m.content === 'string') return m.content;
    if (Array.isArray(m.content)) return m.content.filter((p) => p.type === 'text').map((p) => p.text).join('\n');
  }
  return '';
}

function ruleReply(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const last = messages[messages.length - 1];
  if (last?.role === 'tool') {
    return { text: `Tool result: ${String(last.content).slice(0, 200)}` };
  }
  const text = lastUserText(messages);
  const m = /\[\[tool:([A-Za-z_]+)\s*(\{.*?\})?\]\]/s.exec(text);
  if (m) return { toolCalls: [{ name: m[1], arguments: m[2] ?? '{}' }] };
  const words = `You said: ${text}`.split(/(?<= )/);
  return { text: words };
}

function chunksOf(value) {
  if (value === undefined || value === null) return [];
  return Array.isArray(value) ? value.map(String) : [String(value)];
}

/** @param {{ port?: number, script?: object[] }} [options] */
export async function startFakeModelServer({ port = 0, script = [] } = {}) {
  const queue = [...script];
  const requests = [];
  const firstByteTimes = [];
  // Streams the client dropped before their end, and who waits to hear of the next one.
  let dropped = 0;
  const dropWaiters = new Set();
  let seq = 0;

  async function streamReply(req, res, body, reply) {
    const id = `chatcmpl-fake-${++seq}`;
    const model = body.model ?? 'fake-model';
    const created = Math.floor(Date.now() / 1000);
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
    res.flushHeaders();
    let closed = false;
    let cutHere = false;
    res.on('close', () => {
      closed = true;
      if (res.writableFinished || cutHere) return;
      dropped++;
      for (const w of dropWaiters) w();
    });
    if (reply.hang) return; // the client's time-out or abort ends the request
    // The connection is cut after what was written: ending the socket sends all of it first, then
    // closes it before the response's end, so the client reads every chunk and then a broken stream.
    const cut = () =>
      new Promise((resolve) => {
        cutHere = true;
        req.socket.once('close', resolve);
        req.socket.end();
      });
    const send = (delta, finish = null, usage = undefined) => {
      const chunk = { id, object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finish }] };
      if (usage) chunk.usage = usage;
      return res.write(`data: ${JSON.stringify(chunk)}\n\n`);
    };
    if (reply.firstDelayMs) await sleep(reply.firstDelayMs);
    const pieces = [
      ...chunksOf(reply.thinking).map((t) => ({ reasoning_content: t })),
      ...chunksOf(reply.text).map((t) => ({ content: t })),
    ];
    let first = true;
    let sent = 0;
    for (const delta of pieces) {
      if (closed) return;
      if (reply.breakAfter !== undefined && sent >= reply.breakAfter) {
        await cut();
        return;
      }
      if (first) {
        firstByteTimes.push(performance.now());
        first = false;
      }
      // Respect back-pressure so a fast stream does not pile up in memory.
      if (!send(delta)) await new Promise((r) => res.once('drain', r));
      sent++;
      if (reply.chunkDelayMs) await sleep(reply.chunkDelayMs);
    }
    if (reply.breakAfter !== undefined) {
      await cut();
      return;
    }
    if (reply.streamError) {
      res.write(`data: ${JSON.stringify({ error: reply.streamError })}\n\n`);
      res.end();
      return;
    }
    const calls = reply.toolCalls ?? [];
    calls.forEach((c, index) => {
      const args = typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments ?? {});
      send({ tool_calls: [{ index, id: c.id ?? `call_${seq}_${index}`, type: 'function', function: { name: c.name, arguments: '' } }] });
      // Arguments arrive in two pieces, as real servers send them.
      const mid = Math.floor(args.length / 2);
      send({ tool_calls: [{ index, function: { arguments: args.slice(0, mid) } }] });
      send({ tool_calls: [{ index, function: { arguments: args.slice(mid) } }] });
    });
    if (reply.noFinish) {
      res.end();
      return;
    }
    send({}, calls.length ? 'tool_calls' : (reply.finishReason ?? 'stop'));
    const textLen = chunksOf(reply.text).join('').length;
    const usage = reply.usage ?? { prompt_tokens: 100, completion_tokens: Math.ceil(textLen / 4) + calls.length * 10 };
    const full = { ...usage, total_tokens: (usage.prompt_tokens ?? 0) + (usage.completion_tokens ?? 0) };
    res.write(`data: ${JSON.stringify({ id, object: 'chat.completion.chunk', created, model, choices: [], usage: full })}\n\n`);
    res.write('data: [DONE]\n\n');
    res.end();
  }

  function wholeReply(res, body, reply) {
    const calls = (reply.toolCalls ?? []).map((c, index) => ({
      id: c.id ?? `call_${++seq}_${index}`,
      type: 'function',
      function: { name: c.name, arguments: typeof c.arguments === 'string' ? c.arguments : JSON.stringify(c.arguments ?? {}) },
    }));
    const message = { role: 'assistant', content: chunksOf(reply.text).join('') || null };
    if (calls.length) message.tool_calls = calls;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(
      JSON.stringify({
        id: `chatcmpl-fake-${++seq}`,
        object: 'chat.completion',
        created: Math.floor(Date.now() / 1000),
        model: body.model ?? 'fake-model',
        choices: [{ index: 0, message, finish_reason: calls.length ? 'tool_calls' : 'stop' }],
        usage: { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110 },
      }),
    );
  }

  function readBody(req) {
    return new Promise((resolve, reject) => {
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
      req.on('error', reject);
    });
  }

  const server = http.createServer(async (req, res) => {
    try {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (req.method === 'POST' && url.pathname === '/__script') {
        const body = JSON.parse((await readBody(req)) || '[]');
        queue.push(...(Array.isArray(body) ? body : [body]));
        res.writeHead(204).end();
        return;
      }
      if (req.method === 'GET' && url.pathname === '/__requests') {
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(requests));
        return;
      }
      if (req.method === 'POST' && url.pathname === '/__reset') {
        queue.length = 0;
        requests.length = 0;
        res.writeHead(204).end();
        return;
      }
      if (req.method === 'GET' && url.pathname.endsWith('/models')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'fake-model', object: 'model', owned_by: 'fake' }] }));
        return;
      }
      if (req.method !== 'POST' || !url.pathname.endsWith('/chat/completions')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: `No route for ${req.method} ${url.pathname}`, type: 'not_found' } }));
        return;
      }
      const body = JSON.parse(await readBody(req));
      requests.push({ ...body, headers: { authorization: req.headers.authorization ?? null } });
      const reply = queue.length ? queue.shift() : ruleReply(body);
      if (reply.error) {
        const headers = { 'content-type': 'application/json' };
        if (reply.error.retryAfter !== undefined) headers['retry-after'] = String(reply.error.retryAfter);
        res.writeHead(reply.error.status ?? 500, headers);
        res.end(JSON.stringify({ error: { message: reply.error.message ?? 'fake error', type: reply.error.type ?? 'fake_error', code: reply.error.code ?? null } }));
        return;
      }
      if (body.stream) await streamReply(req, res, body, reply);
      else wholeReply(res, body, reply);
    } catch (err) {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: String(/** @type {any} */ (err)?.message ?? err), type: 'fake_server_error' } }));
    }
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(undefined)));
  const actualPort = /** @type {import('node:net').AddressInfo} */ (server.address()).port;
  return {
    url: `http://127.0.0.1:${actualPort}/v1`,
    port: actualPort,
    requests,
    firstByteTimes,
    enqueue: (...replies) => queue.push(...replies),
    pending: () => queue.length,
    /** Resolves once the client has dropped `count` streamed answers before their end. */
    whenDropped: (count = 1, timeoutMs = 10_000) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          dropWaiters.delete(check);
          reject(new Error(`the client dropped ${dropped} streamed answers, not ${count}`));
        }, timeoutMs);
        const check = () => {
          if (dropped < count) return;
          clearTimeout(timer);
          dropWaiters.delete(check);
          resolve(undefined);
        };
        dropWaiters.add(check);
        check();
      }),
    close: () =>
      /** @type {Promise<void>} */ (new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      })),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const scriptFile = opt('--script');
  const script = scriptFile ? JSON.parse(readFileSync(scriptFile, 'utf8')) : [];
  const fake = await startFakeModelServer({ port: Number(opt('--port') ?? 0), script });
  process.stdout.write(`${JSON.stringify({ url: fake.url, port: fake.port })}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
