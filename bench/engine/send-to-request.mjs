#!/usr/bin/env node
// Send-to-request: the time from a "send" line on the engine's standard input to the whole
// model request having arrived at the model server, in a session of 5,000 messages (and of
// 10, for reference), once the session is open. Side by side in interleaved rounds with the
// order flipped every round, with the minimal Node floor (whole process against whole process): a script that reads the same line, holds the same history ready as
// JSON text, adds the message and posts the request to the same server.
// Target: at most 10 ms at 5,000 messages (median). Prints one JSON line; exits non-zero
// when the target is missed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleStore, FLOOR_REQUESTS, median, onJsonLines, requireEngine, round3, startEngine, startModelServer, writeSessions } from './lib/kit.mjs';
import { figure, interleaved } from '../lib/rounds.mjs';

requireEngine();
const SIZES = [10, 5000];
const ROUNDS = Number(process.env.BENCH_SEND_ROUNDS ?? 21);
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-send-'));
const appHome = join(home, '.halvon');

// The floor: everything a relay of one message into a kept history must do, and nothing else.
// The history is kept as the request's opening bytes, already encoded: a send encodes only its
// own message and writes the kept bytes as they are.
const FLOOR = `${FLOOR_REQUESTS}
const http = require('node:http');
const fs = require('node:fs');
const heads = Object.fromEntries(
  Object.entries(JSON.parse(fs.readFileSync(process.argv[1], 'utf8'))).map(([id, history]) => [id, Buffer.from('{"model":"m","messages":' + history.slice(0, -1) + ',')]),
);
const agent = new http.Agent({ keepAlive: true });
const url = new URL(process.argv[2]);
onRequests(({ params }) => {
    const head = heads[params.sessionId];
    const tail = Buffer.from(JSON.stringify({ role: 'user', content: params.message }) + '],"stream":true}');
    const req = http.request({ host: url.hostname, port: url.port, path: url.pathname + '/chat/completions', method: 'POST', agent, headers: { 'content-type': 'application/json', 'content-length': head.length + tail.length } }, (res) => {
      res.resume();
      res.on('end', () => process.stdout.write(JSON.stringify({ event: 'complete', data: {} }) + '\\n'));
    });
    req.write(head);
    req.end(tail);
});
`;

try {
  const server = await startModelServer(() => [{ content: 'ok' }]);
  const { SessionStore } = await bundleStore();
  for (const n of SIZES) await writeSessions(SessionStore, appHome, [`s${n}`], n);
  const engine = startEngine({ HOME: home, HALVON_APP_HOME: appHome, HALVON_BASE_URL: server.url, HALVON_MODEL: 'm' });
  await engine.next('sidecarStarted');
  const histories = {};
  const send = async (proc, sessionId, i) => {
    const from = server.arrivals.length;
    const t0 = performance.now();
    proc.send('send', { message: `question ${i}`, mode: 'chat', sessionId, attachments: [], traceId: null });
    await proc.next('complete');
    return server.arrivals[from] - t0;
  };
  for (const n of SIZES) {
    engine.send('loadSession', { sessionId: `s${n}` });
    await engine.next('sessionLoaded');
    // The first request after opening builds the kept history; later ones reuse it.
    await send(engine, `s${n}`, -1);
    histories[`s${n}`] = JSON.stringify(JSON.parse(server.lastBody()).messages);
  }
  const file = join(home, 'histories.json');
  writeFileSync(file, JSON.stringify(histories));
  const child = spawn(process.execPath, ['-e', FLOOR, file, server.url], { stdio: ['pipe', 'pipe', 'inherit'] });
  const floor = startEngineLike(child);

  const samples = {};
  for (const n of SIZES) {
    const s = await interleaved(
      [
        ['engine', (r) => send(engine, `s${n}`, r)],
        ['floor', (r) => send(floor, `s${n}`, r)],
      ],
      { rounds: ROUNDS },
    );
    samples[n] = s;
  }
  await engine.close();
  child.stdin.end();
  await server.close();
  const perSize = Object.fromEntries(
    SIZES.map((n) => [n, { engineMs: round3(median(samples[n].engine)), floorMs: round3(median(samples[n].floor)), requestBytes: histories[`s${n}`].length }]),
  );
  const result = { sendToRequest: perSize, rounds: ROUNDS, target: { engineMsAt5000: 10 } };
  console.log(JSON.stringify(result));
  const at = perSize[5000];
  figure({ figure: 'send to model request, 5,000 messages (anchor: Node floor process) (ms)', ours: at.engineMs, anchor: at.floorMs, target: '<= 10 ms', met: at.engineMs <= 10 });
  process.exitCode = perSize[5000].engineMs <= 10 ? 0 : 1;
} finally {
  rmSync(home, { recursive: true, force: true });
}

/** The floor script behind the same small interface as the engine. */
function startEngineLike(child) {
  const waiters = [];
  onJsonLines(child.stdout, (ev) => {
    const i = waiters.findIndex((w) => w.event === ev.event);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(ev);
  });
  return {
    send: (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`),
    next: (event) => new Promise((resolve) => waiters.push({ event, resolve })),
  };
}
