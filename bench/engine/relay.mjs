#!/usr/bin/env node
// Measures what the engine adds to streaming: the delay from the model's first streamed
// content byte to the first "token" event on the engine's stdout, how many tokens per
// second it relays (one event per model delta), and how long a stop takes to settle while
// the model streams and while a shell command runs. Needs engine/dist/halvon-engine.js
// (cd engine && npm run build). Prints one JSON line of results; exits non-zero when a
// target is missed (first token <= 5 ms at the median, >= 5000 tokens/s, stop <= 1 s).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { startFakeModelServer } from '../../tests/fakes/fake-model-server.mjs';
import { onJsonLines } from './lib/kit.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ENGINE = join(root, 'engine', 'dist', 'halvon-engine.js');
const LATENCY_RUNS = Number(process.env.BENCH_LATENCY_RUNS ?? 40);
const RELAY_TOKENS = Number(process.env.BENCH_RELAY_TOKENS ?? 20000);
const ABORT_RUNS = Number(process.env.BENCH_ABORT_RUNS ?? 5);

if (!existsSync(ENGINE)) {
  console.error(`missing ${ENGINE}: run "cd engine && npm ci && npm run build" first`);
  process.exit(2);
}

const fake = await startFakeModelServer();
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-'));
const child = spawn(process.execPath, [ENGINE], {
  env: { PATH: process.env.PATH, HOME: home, HALVON_APP_HOME: join(home, '.halvon'), HALVON_BASE_URL: fake.url, HALVON_MODEL: 'fake-model' },
  stdio: ['pipe', 'pipe', 'inherit'],
});

let waiter = null;
const tokens = [];
onJsonLines(child.stdout, (ev, now) => {
  if (ev.event === 'token') tokens.push(now);
  if (waiter && ev.event === waiter.event) {
    const w = waiter;
    waiter = null;
    w.resolve(ev);
  }
});

const send = (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`);

function next(event, timeoutMs = 60_000) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`timed out waiting for ${event}`)), timeoutMs);
    waiter = { event, resolve: (ev) => (clearTimeout(t), resolve(ev)) };
  });
}

async function turn(sessionId, reply) {
  tokens.length = 0;
  fake.enqueue(reply);
  const done = next('complete');
  send('send', { message: 'bench', mode: 'chat', sessionId, attachments: [], traceId: null });
  const ev = await done;
  if (ev.data.reason !== 'success') throw new Error(`turn failed: ${JSON.stringify(ev.data)}`);
}

/** Starts a turn, waits for `started`, stops it and returns how long the stop took to settle. */
async function stopLatency(sessionId, reply, started) {
  fake.enqueue(reply);
  const ready = next(started);
  send('send', { message: 'stop me', mode: 'code', sessionId, attachments: [], traceId: null });
  await ready;
  await new Promise((r) => setTimeout(r, 50));
  const settled = next('abortSettled');
  const t0 = performance.now();
  send('abort', { sessionId });
  await settled;
  return performance.now() - t0;
}

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

try {
  await next('sidecarStarted');
  // Warm up the engine, the connection pool and the JIT.
  for (let i = 0; i < 5; i++) await turn(`warm_${i}`, { text: ['a', 'b', 'c'] });

  const latencies = [];
  for (let i = 0; i < LATENCY_RUNS; i++) {
    fake.firstByteTimes.length = 0;
    // The delay lets the request, headers and SDK set-up finish first, so only the relay of
    // the first content chunk is timed.
    await turn(`lat_${i}`, { firstDelayMs: 30, text: ['first', ' rest'] });
    latencies.push(tokens[0] - fake.firstByteTimes[0]);
  }

  const chunks = Array.from({ length: RELAY_TOKENS }, (_, i) => `t${i} `);
  await turn('relay', { text: chunks });
  const relayed = tokens.length;
  const seconds = (tokens[relayed - 1] - tokens[0]) / 1000;
  const tokensPerSecond = (relayed - 1) / seconds;

  const work = join(home, 'work');
  mkdirSync(work);
  send('setWorkDir', { path: work, sessionId: null });
  send('setConfig', { key: 'permissionMode', value: 'bypass', managed: false, traceId: null });
  const abortStream = [];
  const abortTool = [];
  for (let i = 0; i < ABORT_RUNS; i++) {
    abortStream.push(await stopLatency(`stop_stream_${i}`, { text: Array.from({ length: 1000 }, () => 'x '), chunkDelayMs: 10 }, 'token'));
    abortTool.push(await stopLatency(`stop_tool_${i}`, { toolCalls: [{ name: 'Bash', arguments: { command: 'sleep 30' } }] }, 'toolCall'));
  }
  const stopMs = (xs) => ({ median: +pct(xs, 50).toFixed(1), max: +Math.max(...xs).toFixed(1) });

  const result = {
    firstTokenMs: { median: +pct(latencies, 50).toFixed(3), p95: +pct(latencies, 95).toFixed(3), max: +Math.max(...latencies).toFixed(3), runs: LATENCY_RUNS },
    relay: { tokens: RELAY_TOKENS, tokenEvents: relayed, seconds: +seconds.toFixed(3), tokensPerSecond: Math.round(tokensPerSecond) },
    stopMs: { duringStream: stopMs(abortStream), duringShellCommand: stopMs(abortTool), runs: ABORT_RUNS },
    targets: { firstTokenMedianMs: 5, tokensPerSecond: 5000, stopMs: 1000 },
  };
  console.log(JSON.stringify(result));
  const pass =
    result.firstTokenMs.median <= 5 &&
    tokensPerSecond >= 5000 &&
    relayed === RELAY_TOKENS &&
    Math.max(...abortStream, ...abortTool) <= 1000;
  process.exitCode = pass ? 0 : 1;
} finally {
  child.stdin.end();
  await new Promise((r) => child.on('exit', r));
  await fake.close();
  rmSync(home, { recursive: true, force: true });
}
