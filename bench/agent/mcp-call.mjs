#!/usr/bin/env node
// What the engine adds to an MCP tool call: the time from the engine's "toolCall" event to its
// "toolResult" event for the "echo" tool of the everything server (permissions bypassed, so nothing
// waits on the user), against the same call made directly with the SDK client to its own server
// process. In interleaved rounds with the order flipped, 10 calls each per round (the engine's
// from one model answer, run one after another); medians of 200 calls each. Needs engine/dist/halvon-engine.js and the engine's dev packages (cd engine && npm ci &&
// npm run build). Prints one JSON line; exits non-zero when the overhead is above 2 ms.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { figure, interleaved, median } from '../lib/rounds.mjs';
import { onJsonLines } from '../engine/lib/kit.mjs';
import { startFakeModelServer } from '../../tests/fakes/fake-model-server.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ENGINE = join(root, 'engine', 'dist', 'halvon-engine.js');
const require = createRequire(join(root, 'engine', 'package.json'));
const CALLS = Number(process.env.BENCH_MCP_CALLS ?? 200);
const TARGET_MS = 2;

if (!existsSync(ENGINE)) {
  console.error(`missing ${ENGINE}: run "cd engine && npm ci && npm run build" first`);
  process.exit(2);
}
const EVERYTHING = require.resolve('@modelcontextprotocol/server-everything/dist/index.js');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');
const PER_ROUND = 10;

// Directly with the SDK.
const client = new Client({ name: 'bench', version: '1' });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [EVERYTHING, 'stdio'], stderr: 'ignore' }));
const directCalls = async (round) => {
  const out = [];
  for (let i = 0; i < PER_ROUND; i++) {
    const t0 = performance.now();
    await client.callTool({ name: 'echo', arguments: { message: `m${round}.${i}` } });
    out.push(performance.now() - t0);
  }
  return out;
};

// Through the engine: per round one model answer with the round's calls, run one after another.
const fake = await startFakeModelServer();
const home = mkdtempSync(join(tmpdir(), 'halvon-bench-'));
mkdirSync(join(home, '.halvon'));
const child = spawn(process.execPath, [ENGINE], {
  env: { PATH: process.env.PATH, HOME: home, HALVON_APP_HOME: join(home, '.halvon'), HALVON_BASE_URL: fake.url, HALVON_MODEL: 'fake-model' },
  stdio: ['pipe', 'pipe', 'ignore'],
});
const events = [];
let waiters = [];
onJsonLines(child.stdout, (ev, now) => {
  ev.at = now;
  events.push(ev);
  waiters = waiters.filter((w) => !w());
});
const send = (method, params) => child.stdin.write(`${JSON.stringify({ method, params })}\n`);
const waitFor = (pred) =>
  new Promise((resolve) => {
    const check = () => {
      const e = events.find(pred);
      if (e) resolve(e);
      return !!e;
    };
    if (!check()) waiters.push(check);
  });

send('setConfig', { key: 'permissionMode', value: 'bypass', managed: false, traceId: null });
send('mcpAdd', { name: 'ev', config: { transport: 'stdio', command: process.execPath, args: [EVERYTHING, 'stdio'] } });
await waitFor((e) => e.event === 'mcpAddResult');
const engineCalls = async (round) => {
  const from = events.length;
  const sessionId = `bench_${round + 2}`;
  const calls = Array.from({ length: PER_ROUND }, (_, i) => ({ id: `c${round + 2}_${i}`, name: 'mcp__ev__echo', arguments: { message: `m${round}.${i}` } }));
  fake.enqueue({ toolCalls: calls }, { text: 'done' });
  send('send', { message: 'go', mode: 'chat', sessionId, attachments: [], traceId: null });
  await waitFor((e) => e.event === 'complete' && e.data.sessionId === sessionId);
  const mine = events.slice(from);
  const started = new Map(mine.filter((e) => e.event === 'toolCall').map((e) => [e.data.id, e.at]));
  return mine.filter((e) => e.event === 'toolResult').map((e) => e.at - started.get(e.data.id));
};
const samples = await interleaved(
  [
    ['engine', engineCalls],
    ['direct', directCalls],
  ],
  { rounds: Math.ceil(CALLS / PER_ROUND), warmup: 2 },
);
const viaEngine = samples.engine;
const direct = samples.direct;
await client.close();
child.stdin.end();
await new Promise((r) => child.on('exit', r));
await fake.close();
rmSync(home, { recursive: true, force: true });

const result = {
  bench: 'mcp_tool_call',
  calls: CALLS,
  directMedianMs: +median(direct).toFixed(3),
  engineMedianMs: +median(viaEngine).toFixed(3),
  overheadMs: +(median(viaEngine) - median(direct)).toFixed(3),
  targetMs: TARGET_MS,
};
console.log(JSON.stringify(result));
figure({ figure: 'MCP tool call through the engine (anchor: SDK client directly) (ms)', ours: result.engineMedianMs, anchor: result.directMedianMs, target: `<= +${TARGET_MS} ms`, met: result.overheadMs <= TARGET_MS });
if (result.overheadMs > TARGET_MS) process.exit(1);
