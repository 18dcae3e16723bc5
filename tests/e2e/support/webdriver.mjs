// End-to-end harness: drives the real program through WebKitGTK's WebDriver on a private X
// display. Plain fetch to the W3C endpoints; no client library.
//
//   const desktop = await startDesktop();                     // Xvfb + WebKitWebDriver
//   const session = await desktop.newSession({ home, env });  // starts build/halvon
//   await session.waitForShell();
//   const answer = await session.executeAsync('invoke', 'ping');
//   await session.delete(); await desktop.stop();
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startXvfb, stopChild } from '../../support/xvfb.mjs';

// A private X server per desktop, so that tests running side by side never share keyboard grabs
// or windows.
export { startXvfb };

export const buildDir = process.env.HALVON_BUILD_DIR ?? join(import.meta.dirname, '..', '..', '..', 'build');
export const halvonBinary = join(buildDir, 'halvon');

export function tempHome(prefix = 'halvon-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns a truthy value; throws with `what` after `timeoutMs`.
export async function waitFor(probe, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function w3c(base, method, path, body, timeoutMs = 30000) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await response.json().catch(() => ({}));
  if (!response.ok) {
    const v = json.value ?? {};
    const error = new Error(`${method} ${path}: ${v.error ?? response.status}: ${v.message ?? ''}`);
    error.w3c = v.error;
    throw error;
  }
  return json.value;
}

const PORT_TAKEN = 'Failed to start remote inspector server';

// Ends the processes a child started (read from /proc), for a start that failed half-way.
function killChildrenOf(pid) {
  let children = [];
  try {
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
  } catch {
    return;
  }
  for (const child of children) {
    try {
      process.kill(Number(child), 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// Xvfb plus WebKitWebDriver bound to loopback. `env` reaches every program the driver starts;
// HOME, DISPLAY and HALVON_ALLOW_AUTOMATION=1 are set per session by newSession. With
// `windowManager: true` an openbox runs on the display (decorations, maximise, minimum sizes).
export async function startDesktop({ display, screen, windowManager = false } = {}) {
  const xvfb = display ? null : await startXvfb({ screen });
  const useDisplay = display ?? xvfb.display;
  const drivers = [];
  let wm = null;
  if (windowManager) {
    wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: useDisplay }, stdio: 'ignore' });
    await waitFor(() => {
      try {
        return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: useDisplay } })
          .toString().includes('window id');
      } catch { return false; }
    }, { timeoutMs: 10000, what: 'the window manager' });
  }

  // `signInGate: 'on'` keeps the sign-in gate; by default a test session starts with it off (the
  // program honours that switch only in a run that allows automation).
  async function newSession({ binary = halvonBinary, home = tempHome(), env = {}, args = [], signInGate = 'off' } = {}) {
    // The driver picks the program's inspector port by itself, and a test running beside this
    // one can take that port before the program binds it ("Failed to start remote inspector
    // server"); the session then never comes up. Such a start is tried again with a new driver,
    // which picks another port.
    for (let attempt = 1; ; attempt += 1) {
      const started = await startDriver(binary, home, env, args, signInGate);
      if (started.created) {
        const { base, created, driver, log } = started;
        return new Session({ base, id: created.sessionId, driver, home, display: useDisplay, log });
      }
      const { error, driverLog } = started;
      if (!driverLog.includes(PORT_TAKEN) || attempt === 3) {
        // A timed-out fetch fails with a DOMException, whose message cannot be added to.
        throw new Error(`${error.name}: ${error.message}\n--- driver log ---\n${driverLog}`, { cause: error });
      }
    }
  }

  async function startDriver(binary, home, env, args, signInGate) {
    const port = await freePort();
    const driverEnv = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? '',
      ...env,
      HOME: home,
      DISPLAY: useDisplay,
      HALVON_ALLOW_AUTOMATION: '1',
      NO_AT_BRIDGE: '1',
    };
    if (signInGate === 'off') driverEnv.HALVON_TEST_SIGNIN_GATE = 'off';
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], { env: driverEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let driverLog = '';
    driver.stdout.on('data', (d) => { driverLog += d; });
    driver.stderr.on('data', (d) => { driverLog += d; });
    drivers.push(driver);
    const base = `http://127.0.0.1:${port}`;
    await waitFor(() => fetch(base + '/status').then((r) => r.ok), { timeoutMs: 10000, what: 'WebKitWebDriver' });
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } };
    const portTaken = new Promise((resolve) => {
      const look = () => {
        if (driverLog.includes(PORT_TAKEN)) resolve('port taken');
      };
      driver.stdout.on('data', look);
      driver.stderr.on('data', look);
    });
    const request = w3c(base, 'POST', '/session', caps, 60000);
    request.catch(() => {}); // settled below, or given up when the port was taken
    try {
      const created = await Promise.race([request, portTaken]);
      if (created === 'port taken') throw new Error(PORT_TAKEN);
      return { base, created, driver, log: () => driverLog };
    } catch (error) {
      // The program the driver started may still be up without its inspector: it goes first, so
      // that nothing of this attempt outlives it.
      killChildrenOf(driver.pid);
      await stopChild(driver);
      return { error, driverLog };
    }
  }

  async function stop() {
    for (const d of drivers) await stopChild(d);
    if (wm) await stopChild(wm);
    if (xvfb) await xvfb.stop();
  }

  // Runs an X client (xdotool, xprop, import) against this display.
  function x(command, args) {
    return execFileSync(command, args, { env: { ...process.env, DISPLAY: useDisplay }, timeout: 10000 }).toString();
  }

  return { display: useDisplay, newSession, stop, x };
}

// The page has loaded and its bridge is in place.
const SHELL_READY = 'document.readyState === "complete" && typeof window.halvonShell === "object"';

export class Session {
  constructor({ base, id, driver, home, display, log }) {
    Object.assign(this, { base, id, driver, home, display, log });
  }

  #path(rest) { return `/session/${this.id}${rest}`; }

  // Runs a function body in the page; `args` are its arguments.
  execute(script, args = []) {
    return w3c(this.base, 'POST', this.#path('/execute/sync'), { script, args });
  }

  // Runs an async function body: it awaits and returns. Errors come back as {error: message}.
  // `timeoutMs` lends a long call more than the driver's script limit (30 s), for this call only.
  async executeAsync(body, args = [], { timeoutMs } = {}) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...a) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ ok: value === undefined ? null : value }), (e) => done({
          error: String(e && e.message !== undefined ? e.message : e),
          ...(e && typeof e.code === 'string' ? { code: e.code } : {}),
        }));`;
    if (timeoutMs === undefined) return w3c(this.base, 'POST', this.#path('/execute/async'), { script, args });
    const { script: usual } = await w3c(this.base, 'GET', this.#path('/timeouts'));
    await w3c(this.base, 'POST', this.#path('/timeouts'), { script: timeoutMs });
    try {
      return await w3c(this.base, 'POST', this.#path('/execute/async'), { script, args }, timeoutMs + 5000);
    } finally {
      await w3c(this.base, 'POST', this.#path('/timeouts'), { script: usual });
    }
  }

  // Calls halvonShell.invoke in the page; resolves to {ok} or {error, code}.
  invoke(cmd, args = {}) {
    return this.executeAsync('return await window.halvonShell.invoke(a[0], a[1]);', [cmd, args]);
  }

  // Finds an element by CSS selector; the result is the W3C element reference.
  findCss(selector) {
    return w3c(this.base, 'POST', this.#path('/element'), { using: 'css selector', value: selector });
  }

  click(element) {
    const id = element['element-6066-11e4-a52e-4a5e5e0f7bc4'] ?? Object.values(element)[0];
    return w3c(this.base, 'POST', this.#path(`/element/${id}/click`), {});
  }

  // Finds the element and clicks it as one step, again until the click lands: a page still
  // rendering can replace the element between the finding and the click ("stale element
  // reference"), and then nothing was clicked.
  clickOn(selector, { timeoutMs = 20000 } = {}) {
    return waitFor(async () => {
      await this.click(await this.findCss(selector));
      return true;
    }, { timeoutMs, what: `a click on ${selector}` });
  }

  // A double click at the element's centre, as the mouse would make it.
  async doubleClick(element) {
    const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
    await w3c(this.base, 'POST', this.#path('/actions'), {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, origin: element, x: 0, y: 0 }, ...click, ...click],
        },
      ],
    });
    return w3c(this.base, 'DELETE', this.#path('/actions'));
  }

  // Types text into an element, as the keyboard would.
  sendKeys(element, text) {
    const id = element['element-6066-11e4-a52e-4a5e5e0f7bc4'] ?? Object.values(element)[0];
    return w3c(this.base, 'POST', this.#path(`/element/${id}/value`), { text });
  }

  url() { return w3c(this.base, 'GET', this.#path('/url')); }
  navigate(url) { return w3c(this.base, 'POST', this.#path('/url'), { url }); }

  async screenshot() {
    const b64 = await w3c(this.base, 'GET', this.#path('/screenshot'));
    return Buffer.from(b64, 'base64');
  }

  // Waits until the page has loaded and the bridge is in place.
  waitForShell(timeoutMs = 20000) {
    return waitFor(() => this.execute(`return ${SHELL_READY};`), { timeoutMs, what: 'the page and window.halvonShell' });
  }

  // Runs `script` (storage to set, say) and reloads the page, then waits for the new document's
  // shell. The old document is marked first: right after the call it is still there, complete and
  // with its shell, and a check that sees it must not be taken for the reloaded one.
  async reload(script = '', args = [], timeoutMs = 20000) {
    await this.execute(`window.__halvonOldDocument = true; ${script}; location.reload();`, args);
    await waitFor(() => this.execute(`return !window.__halvonOldDocument && ${SHELL_READY};`),
      { timeoutMs, what: 'the reloaded page and window.halvonShell' });
  }

  closeWindow() { return w3c(this.base, 'DELETE', this.#path('/window')); }

  // Ends the session (the driver closes the program's windows) and stops the driver.
  async delete({ keepHome = false } = {}) {
    try { await w3c(this.base, 'DELETE', this.#path(''), undefined, 15000); } catch { /* already gone */ }
    await stopChild(this.driver);
    // A web process that is still ending may add a file while the folder is removed: retry.
    if (!keepHome) rmSync(this.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}
