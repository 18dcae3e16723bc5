// A private Xvfb on a display number chosen here. Xvfb's own `-displayfd` choice sometimes fails
// at start ("Cannot write display number to fd") when many servers start at once, so the number is
// picked from the lock and socket files, and a start that loses the race for a number moves on to
// the next one. The native tests do the same in tests/cua_actions/support/xvfb.cpp.
//
//   const xvfb = await startXvfb({ screen: '1280x800x24' });  // { display: ':<n>', process, stop }
//
// As a program it runs a command on such a display and answers with the command's status:
//
//   node tests/support/xvfb.mjs [--screen 1280x800x24] -- command args...
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { constants } from 'node:os';
import { pathToFileURL } from 'node:url';

// Display numbers tried, from an offset that depends on the process so that tests starting side
// by side rarely reach for the same number; xvfb-run's own choice starts at 99, below them.
const FIRST_DISPLAY = 100;
const DISPLAY_RANGE = 800;
// A start that loses its number to another server is retried this many times on the next ones.
const START_ATTEMPTS = 20;
const POLL_MS = 10;

const socketPath = (n) => `/tmp/.X11-unix/X${n}`;
const lockPath = (n) => `/tmp/.X${n}-lock`;

function lockOwner(n) {
  try {
    return Number.parseInt(readFileSync(lockPath(n), 'latin1').trim(), 10);
  } catch {
    return -1;
  }
}

function acceptsConnections(n) {
  return new Promise((resolve) => {
    const socket = connect(socketPath(n));
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function stopChild(child, signal = 'SIGTERM', graceMs = 3000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); }, graceMs);
    child.once('exit', () => { clearTimeout(timer); resolve(); });
    child.kill(signal);
  });
}

// Resolves once the server owns its display's lock and accepts connections on its socket.
export async function startXvfb({ screen = '1280x800x24', timeoutMs = 20000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  const offset = process.pid % DISPLAY_RANGE;
  let attempts = 0;
  let stderr = '';
  for (let i = 0; i < DISPLAY_RANGE && attempts < START_ATTEMPTS && Date.now() < deadline; i++) {
    const n = FIRST_DISPLAY + ((offset + i) % DISPLAY_RANGE);
    if (existsSync(socketPath(n)) || existsSync(lockPath(n))) continue;
    attempts++;
    const child = spawn('Xvfb', [`:${n}`, '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    stderr = '';
    child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    let spawnError = null;
    child.once('error', (error) => { spawnError = error; });
    for (;;) {
      if (spawnError) throw new Error(`cannot start Xvfb: ${spawnError.message}`);
      // A server that lost the number to another one ends at once; the next number is tried.
      if (child.exitCode !== null || child.signalCode !== null) break;
      if (lockOwner(n) === child.pid && await acceptsConnections(n)) {
        child.stderr.resume();
        return { display: `:${n}`, process: child, stop: () => stopChild(child) };
      }
      if (Date.now() >= deadline) {
        await stopChild(child, 'SIGKILL');
        throw new Error(`Xvfb did not come up on :${n}: ${stderr}`);
      }
      await pause(POLL_MS);
    }
  }
  throw new Error(`Xvfb found no free display: ${stderr}`);
}

async function main(args) {
  let screen = '1280x800x24';
  while (args.length && args[0] !== '--') {
    const option = args.shift();
    if (option === '--screen' && args.length) screen = args.shift();
    else throw new Error(`unknown option ${option}`);
  }
  args.shift();
  if (!args.length) throw new Error('usage: xvfb.mjs [--screen WxHxD] -- command args...');
  const xvfb = await startXvfb({ screen });
  const command = spawn(args[0], args.slice(1), { stdio: 'inherit', env: { ...process.env, DISPLAY: xvfb.display } });
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => command.kill(signal));
  const [code, signal] = await new Promise((resolve) => {
    command.once('error', (error) => { console.error(`${args[0]}: ${error.message}`); resolve([127, null]); });
    command.once('exit', (c, s) => resolve([c, s]));
  });
  await xvfb.stop();
  return signal ? 128 + constants.signals[signal] : code;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2)).then((code) => process.exit(code), (error) => {
    console.error(`xvfb.mjs: ${error.message}`);
    process.exit(1);
  });
}
