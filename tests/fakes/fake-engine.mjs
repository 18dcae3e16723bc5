#!/usr/bin/env node
// A stand-in for the agent engine that speaks the engine line protocol, for tests.
//
// Environment:
//   FAKE_ENGINE_RECORD    file that gets every stdin line appended (one per line)
//   FAKE_ENGINE_LINES     file whose bytes are written to stdout at start, unchanged (scripted
//                         lines; may hold blank, non-JSON or non-UTF-8 lines on purpose)
//   FAKE_ENGINE_REPLIES   "auto" (default): answer getConfig, pythonRuntimeStatus,
//                         runtimeDeps* and runScript with their reply event, data {"request": <it>};
//                         "hold": answer nothing (tests answer through the control channel)
//   FAKE_ENGINE_ON_START  "exit:<code>" ends at once; "close-stderr" closes stderr at once
//   FAKE_ENGINE_FLOOD     print this many token events of about 100 bytes, as fast as possible
//   FAKE_ENGINE_PONG      "off": leave the host's "ping" requests unanswered
//   FAKE_ENGINE_RECORD_PINGS  "on": record "ping" requests too (before answering them)
//
// Replies echo the request's params.requestId as data.requestId. "ping" requests are answered
// with a "pong" (same echo) and are not recorded unless asked.
//
// Control channel: a setConfig request whose key is "__fake" runs value.action:
//   {"action": "emit", "lines": [<text>...]}   writes each text and a newline to stdout
//   {"action": "stderr", "text": <text>}       writes a line to stderr
//   {"action": "exit", "code": <n>}            exits with that code
//   {"action": "kill"}                         dies by SIGKILL
//   {"action": "close-stdout"} / {"action": "close-stderr"} / {"action": "close-stdin"}
//                                              closes one stream, keeps running
//   {"action": "spawn"}                        starts `sleep 30` as its child and emits
//                                              {"event": "fakeSpawned", "data": {"pid"}}
//   {"action": "run", "argv": [<program>, <arg>...]}
//                                              starts that program as its child (no streams) and
//                                              emits {"event": "fakeRan", "data": {"pid"}}
//   {"action": "hang"}                         stops reading stdin (leaving it open) and ignores
//                                              SIGTERM, as a stuck engine would
//
// At start it prints {"event": "fakeStarted", "data": {"pid", "argv", "execArgv", "env"}}. It exits when its
// stdin ends.
import { appendFileSync, readFileSync, closeSync } from 'node:fs';
import readline from 'node:readline';
import { spawn } from 'node:child_process';

const env = process.env;
let stdoutOpen = true;

function out(text) {
  if (stdoutOpen) process.stdout.write(text + '\n');
}

function event(name, data) {
  out(JSON.stringify({ event: name, data }));
}

const onStart = env.FAKE_ENGINE_ON_START ?? '';
if (onStart.startsWith('exit:')) process.exit(Number(onStart.slice(5)));
if (onStart === 'close-stderr') closeSync(2);

event('fakeStarted', { pid: process.pid, argv: process.argv, execArgv: process.execArgv, env: { ...env } });
if (env.FAKE_ENGINE_LINES) process.stdout.write(readFileSync(env.FAKE_ENGINE_LINES));

if (env.FAKE_ENGINE_FLOOD) flood(Number(env.FAKE_ENGINE_FLOOD));

function flood(count) {
  // About 100 bytes per line, built up front and handed to the stream in large pieces, so that
  // node itself is never the bottleneck of a throughput measurement.
  const text = 'x'.repeat(40);
  const batch = 5000;
  for (let i = 0; i < count; i += batch) {
    const lines = [];
    for (let k = i; k < Math.min(count, i + batch); k++)
      lines.push(`{"event":"token","data":{"sessionId":"s1","seq":${k},"text":"${text}"}}`);
    process.stdout.write(lines.join('\n') + '\n');
  }
  event('floodDone', { count });
}

const replyEvents = {
  getConfig: 'config',
  pythonRuntimeStatus: 'pythonRuntimeStatus',
  runtimeDepsStatus: 'runtimeDepsResponse',
  runtimeDepsEnsure: 'runtimeDepsResponse',
  runtimeDepsGC: 'runtimeDepsResponse',
  runScript: 'runScriptResponse',
};

function control(value) {
  switch (value?.action) {
    case 'emit':
      for (const line of value.lines ?? []) out(line);
      break;
    case 'stderr':
      process.stderr.write(value.text + '\n');
      break;
    case 'exit':
      process.exit(value.code ?? 0);
      break;
    case 'kill':
      process.kill(process.pid, 'SIGKILL');
      break;
    case 'close-stdout':
      stdoutOpen = false;
      closeSync(1);
      break;
    case 'close-stderr':
      closeSync(2);
      break;
    case 'spawn': {
      const child = spawn('sleep', ['30'], { stdio: 'ignore' });
      event('fakeSpawned', { pid: child.pid });
      break;
    }
    case 'run': {
      const [program, ...args] = value.argv;
      const child = spawn(program, args, { stdio: 'ignore' });
      event('fakeRan', { pid: child.pid });
      break;
    }
    case 'hang':
      process.on('SIGTERM', () => {});
      input.pause();
      process.stdin.pause();
      setInterval(() => {}, 60000);
      break;
    case 'close-stdin':
      // Stop reading but stay alive, as an engine whose input broke would.
      input.removeAllListeners('close');
      process.stdin.destroy();
      try { closeSync(0); } catch {}
      setInterval(() => {}, 60000);
      break;
  }
}

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  let msg;
  try { msg = JSON.parse(line); } catch { msg = undefined; }
  if (msg?.method === 'ping') {
    if (env.FAKE_ENGINE_RECORD && env.FAKE_ENGINE_RECORD_PINGS === 'on') appendFileSync(env.FAKE_ENGINE_RECORD, line + '\n');
    if (env.FAKE_ENGINE_PONG !== 'off') event('pong', { requestId: msg.params?.requestId ?? null });
    return;
  }
  if (env.FAKE_ENGINE_RECORD) appendFileSync(env.FAKE_ENGINE_RECORD, line + '\n');
  if (msg === undefined) return;
  if (msg.method === 'setConfig' && msg.params?.key === '__fake') return control(msg.params.value);
  const reply = replyEvents[msg.method];
  const echo = typeof msg.params?.requestId === 'string' ? { requestId: msg.params.requestId } : {};
  if (reply && (env.FAKE_ENGINE_REPLIES ?? 'auto') === 'auto') event(reply, { request: msg, ...echo });
});
input.on('close', () => process.exit(0));
