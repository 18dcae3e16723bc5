// Shared pieces of the engine benchmarks: the engine as a child process, the session store
// bundled for use in this process, generated conversations and a minimal model server.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const ENGINE = join(root, 'engine', 'dist', 'halvon-engine.js');

export function requireEngine() {
  if (!existsSync(ENGINE)) {
    console.error(`missing ${ENGINE}: run "cd engine && npm ci && npm run build" first`);
    process.exit(2);
  }
}

export { median, round3 } from '../../lib/rounds.mjs';

/**
 * Source text for the floor processes the benchmarks start with `node -e`: defines
 * `onRequests(handle)`, which calls `handle(request)` for each JSON line on standard input.
 */
export const FLOOR_REQUESTS = `
function onRequests(handle) {
  let pending = [];
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    let from = 0;
    let nl;
    while ((nl = chunk.indexOf('\\n', from)) >= 0) {
      pending.push(chunk.slice(from, nl));
      const line = pending.length === 1 ? pending[0] : pending.join('');
      pending = [];
      from = nl + 1;
      handle(JSON.parse(line));
    }
    if (from < chunk.length) pending.push(chunk.slice(from));
  });
}
`;

/** The engine's session store (and the older whole-file writer) bundled for this process. */
export async function bundleStore() {
  const dir = mkdtempSync(join(tmpdir(), 'halvon-bench-store-'));
  const out = join(dir, 'store.cjs');
  await bundleEngineSource(
    [
      'export { SessionStore } from "./sessions/sessionStore";',
      'export { writeJsonAtomic } from "./util/atomicFile";',
      'import { runAsCompactionWorker } from "./sessions/compaction";',
      'runAsCompactionWorker();',
    ].join('\n'),
    out,
  );
  return createRequire(import.meta.url)(out);
}

/** Bundles `contents` (TypeScript importing from engine/src) into one CommonJS file at `out`. */
export async function bundleEngineSource(contents, out) {
  const { build } = createRequire(join(root, 'engine', 'package.json'))('esbuild');
  await build({
    stdin: { contents, resolveDir: join(root, 'engine', 'src'), loader: 'ts' },
    outfile: out,
    bundle: true,
    platform: 'node',
    format: 'cjs',
    logLevel: 'error',
  });
}

// Deterministic text from a small vocabulary.
const WORDS = 'the a report budget file function returns value error test build change line table query user session message model tool result'.split(' ');
let seed = 11;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
export const text = (chars) => {
  let s = '';
  while (s.length < chars) s += `${WORDS[Math.floor(rnd() * WORDS.length)]} `;
  return s.slice(0, chars);
};

/** A conversation of `n` messages: questions, answers, and now and then a tool call with its result. */
export function conversation(n, t0 = 1_700_000_000_000) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const at = t0 + i * 1000;
    if (i % 2 === 0) out.push({ id: `u${i}`, role: 'user', content: text(200), timestamp: at, turnId: `t${i}` });
    else if (i % 6 === 5)
      out.push({
        id: `a${i}`,
        role: 'assistant',
        content: text(300),
        timestamp: at,
        turnId: `t${i - 1}`,
        toolCalls: [{ id: `c${i}`, name: 'Read', args: { file_path: `/work/src/file${i}.ts` }, status: 'complete' }],
        toolResults: [{ id: `c${i}`, name: 'Read', output: text(1200), isError: false, durationMs: 3 }],
      });
    else out.push({ id: `a${i}`, role: 'assistant', content: text(700), timestamp: at, turnId: `t${i - 1}` });
  }
  return out;
}

/**
 * Calls `handle(event, now)` for each JSON line `stream` emits; `now` is when the chunk holding
 * the line arrived, so every line of one chunk shares it. Each byte is scanned once: the pieces
 * of an unfinished line wait in a list and are joined when its end arrives, so a line of
 * megabytes costs what its length costs, not its length times its chunk count.
 */
export function onJsonLines(stream, handle) {
  let pending = [];
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const now = performance.now();
    let from = 0;
    let nl;
    while ((nl = chunk.indexOf('\n', from)) >= 0) {
      pending.push(chunk.slice(from, nl));
      const line = pending.length === 1 ? pending[0] : pending.join('');
      pending = [];
      from = nl + 1;
      handle(JSON.parse(line), now);
    }
    if (from < chunk.length) pending.push(chunk.slice(from));
  });
}

/** The engine as a child process speaking its line protocol. */
export function startEngine(env) {
  const child = spawn(process.execPath, [ENGINE], {
    env: { PATH: process.env.PATH, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiters = [];
  const seen = [];
  onJsonLines(child.stdout, (ev, now) => {
    ev.at = now;
    if (engine.onEvent) engine.onEvent(ev);
    const i = waiters.findIndex((w) => w.event === ev.event && w.pred(ev.data));
    if (i >= 0) waiters.splice(i, 1)[0].resolve(ev);
    else seen.push(ev);
  });
  const engine = {
    child,
    onEvent: null,
    send: (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`),
    next: (event, pred = () => true, timeoutMs = 120_000) =>
      new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error(`timed out waiting for ${event}`)), timeoutMs);
        waiters.push({ event, pred, resolve: (ev) => (clearTimeout(t), resolve(ev)) });
      }),
    close: async () => {
      child.stdin.end();
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
  return engine;
}

/**
 * A minimal OpenAI-compatible streaming server on 127.0.0.1: it notes when each request's body
 * has fully arrived, then streams `reply()` (a list of deltas) and a finish.
 */
export async function startModelServer(reply = () => [{ content: 'ok' }]) {
  const arrivals = [];
  const state = { lastBody: '' };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      arrivals.push(performance.now());
      state.lastBody = Buffer.concat(chunks).toString('utf8');
      if (!req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      const chunk = (delta, finish = null) =>
        `data: ${JSON.stringify({ id: 'x', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      // One write per delta, as a model's stream arrives.
      for (const d of reply()) res.write(chunk(d));
      res.write(chunk({}, 'stop'));
      res.write(`data: ${JSON.stringify({ id: 'x', object: 'chat.completion.chunk', created: 0, model: 'm', choices: [], usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 } })}\n\n`);
      res.end('data: [DONE]\n\n');
    });
  });
  server.keepAliveTimeout = 10_000;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    url: `http://127.0.0.1:${port}/v1`,
    port,
    arrivals,
    lastBody: () => state.lastBody,
    close: () => new Promise((r) => (server.closeAllConnections?.(), server.close(() => r()))),
  };
}

/** Writes a session of `n` messages through the store into `appHome` (a journal, as the engine keeps it). */
export async function writeSessions(SessionStore, appHome, ids, n) {
  const store = new SessionStore(appHome);
  for (const id of ids) {
    const s = store.getOrCreate(id, 'code');
    s.title = `Session ${id}`;
    s.workDir = '/work/project';
    s.messages.push(...conversation(n));
    store.save(s, false);
  }
  await store.flush();
}

export { writeFileSync };
