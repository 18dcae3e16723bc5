#!/usr/bin/env node
// Relay against its floor: how many streamed deltas per second the engine turns into events
// on its standard output, beside a minimal Node script that reads the same SSE stream from the
// same server and writes one JSON line per delta (the same line as the engine's). Both kinds of delta are measured: answer
// text ("token" events) and reasoning ("thinking" events). Interleaved rounds, medians.
// Target: the engine relays at least 0.8 times the floor's rate, for both kinds.
// Prints one JSON line; exits non-zero when the target is missed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, startModelServer } from './lib/kit.mjs';

requireEngine();
const DELTAS = Number(process.env.BENCH_RELAY_DELTAS ?? 20000);
const ROUNDS = Number(process.env.BENCH_RELAY_ROUNDS ?? 15);
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-relay-'));
let kind = 'content';

const FLOOR = `${FLOOR_REQUESTS}
const http = require('node:http');
const url = new URL(process.argv[1]);
const agent = new http.Agent({ keepAlive: true });
const instance = require('node:crypto').randomUUID();
onRequests(({ params }) => {
    const body = JSON.stringify({ model: 'm', messages: [{ role: 'user', content: params.message }], stream: true });
    const turnId = 'turn_' + Date.now().toString(36) + '_' + Math.random().toString(16).slice(2, 12);
    const req = http.request({ host: url.hostname, port: url.port, path: url.pathname + '/chat/completions', method: 'POST', agent, headers: { 'content-type': 'application/json' } }, (res) => {
      res.setEncoding('utf8');
      let sse = '';
      res.on('data', (text) => {
        sse += text;
        let end;
        while ((end = sse.indexOf('\\n\\n')) >= 0) {
          const event = sse.slice(0, end);
          sse = sse.slice(end + 2);
          if (!event.startsWith('data: ') || event === 'data: [DONE]') continue;
          const delta = JSON.parse(event.slice(6)).choices[0]?.delta;
          // The same line as the engine's: the session, the turn, the text and the instance stamps.
          if (delta?.content) process.stdout.write(JSON.stringify({ event: 'token', data: { sessionId: params.sessionId, turnId, text: delta.content, _appInstanceId: instance, _sidecarPid: process.pid } }) + '\\n');
          if (delta?.reasoning_content) process.stdout.write(JSON.stringify({ event: 'thinking', data: { sessionId: params.sessionId, turnId, text: delta.reasoning_content, _appInstanceId: instance, _sidecarPid: process.pid } }) + '\\n');
        }
      });
      res.on('end', () => process.stdout.write(JSON.stringify({ event: 'complete', data: {} }) + '\\n'));
    });
    req.end(body);
});
`;

try {
  const server = await startModelServer(() => Array.from({ length: DELTAS }, (_, i) => ({ [kind]: `t${i} ` })));
  const engine = startEngine({ HOME: home, HALVON_APP_HOME: join(home, '.halvon'), HALVON_BASE_URL: server.url, HALVON_MODEL: 'm' });
  await engine.next('sidecarStarted');
  const child = spawn(process.execPath, ['-e', FLOOR, server.url], { stdio: ['pipe', 'pipe', 'inherit'] });
  const floor = wrapFloor(child);

  /** Runs one streamed answer through `proc`; returns deltas per second as its stdout shows them. */
  const rate = async (proc, sessionId, eventName) => {
    const times = [];
    proc.onEvent = (ev) => {
      if (ev.event === eventName) times.push(ev.at);
    };
    proc.send('send', { message: 'stream', mode: 'chat', sessionId, attachments: [], traceId: null });
    await proc.next('complete');
    proc.onEvent = null;
    if (times.length !== DELTAS) throw new Error(`relayed ${times.length} of ${DELTAS} ${eventName} events`);
    return (times.length - 1) / ((times[times.length - 1] - times[0]) / 1000);
  };
  const samples = { token: { engine: [], floor: [] }, thinking: { engine: [], floor: [] } };
  // One warm-up each.
  await rate(engine, 'warm', 'token');
  await rate(floor, 'warm', 'token');
  for (let r = 0; r < ROUNDS; r++) {
    for (const [name, k] of [
      ['token', 'content'],
      ['thinking', 'reasoning_content'],
    ]) {
      kind = k;
      samples[name].engine.push(await rate(engine, `r${r}_${name}`, name));
      samples[name].floor.push(await rate(floor, `r${r}_${name}`, name));
    }
  }
  await engine.close();
  child.stdin.end();
  await server.close();
  const summary = (s) => {
    const e = median(s.engine);
    const f = median(s.floor);
    return { enginePerSecond: Math.round(e), floorPerSecond: Math.round(f), ratio: round3(e / f) };
  };
  const result = { deltas: DELTAS, token: summary(samples.token), thinking: summary(samples.thinking), rounds: ROUNDS, target: { ratio: 0.8 } };
  console.log(JSON.stringify(result));
  process.exitCode = result.token.ratio >= 0.8 && result.thinking.ratio >= 0.8 ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}

/** The floor script behind the same small interface as the engine. */
function wrapFloor(child) {
  const waiters = [];
  const floor = {
    onEvent: null,
    send: (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`),
    next: (event) => new Promise((resolve) => waiters.push({ event, resolve })),
  };
  onJsonLines(child.stdout, (ev, now) => {
    ev.at = now;
    if (floor.onEvent) floor.onEvent(ev);
    const i = waiters.findIndex((w) => w.event === ev.event);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(ev);
  });
  return floor;
}
