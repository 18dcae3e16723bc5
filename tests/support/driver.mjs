// A client for build/halvon-driver: starts it with a private HOME, sends commands, awaits their
// answers by id and collects the events it prints. Shared by the integration tests.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import readline from 'node:readline';

export const buildDir = process.env.HALVON_BUILD_DIR ?? join(import.meta.dirname, '..', '..', 'build');
export const sourceDir = process.env.HALVON_SOURCE_DIR ?? join(import.meta.dirname, '..', '..');

export function tempHome(prefix = 'halvon-test-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

export class Driver {
  // options.env is merged over a clean environment with HOME set to a fresh temporary folder.
  constructor({ env = {}, home = tempHome(), binary = join(buildDir, 'halvon-driver'), cwd } = {}) {
    this.home = home;
    this.events = [];
    this.stderr = '';
    this.nextId = 1;
    this.pending = new Map();
    this.eventWaiters = [];
    this.child = spawn(binary, [], {
      cwd,
      env: { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.#onLine(line));
  }

  #onLine(line) {
    let msg;
    try { msg = JSON.parse(line); } catch { this.events.push({ event: '<bad line>', payload: line }); return; }
    // The line as printed, for tests of the exact bytes (not enumerable: deep comparisons skip it).
    Object.defineProperty(msg, 'raw', { value: line });
    if ('event' in msg && !('id' in msg)) {
      this.events.push(msg);
      this.eventWaiters = this.eventWaiters.filter((w) => !w(msg));
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (waiter) { this.pending.delete(msg.id); waiter(msg); }
  }

  // Sends a command; resolves to {id, ok} or {id, error, code}. Rejects after `timeoutMs` without an answer.
  call(cmd, args = {}, timeoutMs = 10000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.pending.delete(id); reject(new Error(`no answer to ${cmd} within ${timeoutMs} ms`)); }, timeoutMs);
      this.pending.set(id, (msg) => { clearTimeout(timer); resolve(msg); });
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  sendRaw(line) { this.child.stdin.write(line + '\n'); }

  // Resolves with the first event (already seen or future) that matches `predicate`.
  waitForEvent(predicate, timeoutMs = 10000, description = 'event') {
    const seen = this.events.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${description}`)), timeoutMs);
      this.eventWaiters.push((msg) => {
        if (!predicate(msg)) return false;
        clearTimeout(timer);
        resolve(msg);
        return true;
      });
    });
  }

  // Ends input and waits for the driver to exit (it stops the engine first).
  async close(timeoutMs = 10000) {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }

  cleanup() {
    try { this.child.kill('SIGKILL'); } catch {}
    rmSync(this.home, { recursive: true, force: true });
  }
}
