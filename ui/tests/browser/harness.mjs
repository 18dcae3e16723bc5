// Browser harness: serves the built page from 127.0.0.1 the way the shell does (nonce, CSP
// header) and opens it in Debian's headless Chromium with a stub window.halvonShell.
import { createServer, request } from "node:http";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize } from "node:path";
import { randomBytes } from "node:crypto";
import { chromium } from "playwright-core";

const DIST = new URL("../../dist/", import.meta.url).pathname;
// The generated command list: the stub shell takes only calls the native side would take.
const COMMAND_TABLE = JSON.parse(
  readFileSync(new URL("../../transport/generated/command-table.json", import.meta.url), "utf8"),
);
const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export function startServer(options = {}) {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist is missing: run `npm run build` first");
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    // A test may answer some requests itself (for example by passing them to a development cloud).
    if (options.handle?.(req, res, path)) return;
    // The remote environment list the page fetches on its sign-in screen: two environments,
    // both pointing at this server, so no test reaches a development cloud that may be running.
    // The phone-binding requests of the identity service: 139... numbers are bound elsewhere.
    if (req.method === "POST" && path.startsWith("/api/v1/auth/")) {
      let raw = "";
      req.on("data", (d) => (raw += d));
      req.on("end", () => {
        const body = JSON.parse(raw || "{}");
        const taken = path.endsWith("/bind_phone") && String(body.phone).startsWith("139") && body.force !== true;
        res.writeHead(taken ? 409 : 200, { "Content-Type": "application/json" });
        res.end(
          JSON.stringify(
            taken ? { error: "conflict", message: "phone already bound to another account" } : { data: { ok: true } },
          ),
        );
      });
      return;
    }
    // The usage service's member key: every signed-in page gets one, but the user "u-nokey".
    if (path === "/api/meterly/membership/api-key/ensure" || path === "/api/meterly/membership/usage/ledger") {
      const self = `http://127.0.0.1:${server.address().port}`;
      const keyless = new URL(req.url, self).searchParams.get("user_id") === "u-nokey";
      const data = path.endsWith("/ledger")
        ? { records: [], total: 0 }
        : {
            available_points: 100,
            used_points_this_period: 0,
            api_platform_base_url: self + "/model",
            api_key_ready: !keyless,
            api_key: keyless ? "" : "browser-member-key",
          };
      req.resume();
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ success: true, data }));
      return;
    }
    if (path === "/__environments") {
      const self = `http://127.0.0.1:${server.address().port}`;
      const backend = { base_api_bridge_url: self + "/v1", cloud_web_ui_url: self, auth_api_base: self };
      res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
      res.end(
        JSON.stringify({
          environments: { local: { default: true, overrides: { backend } }, "local-alt": { overrides: { backend } } },
        }),
      );
      return;
    }
    let file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST) || !existsSync(file)) file = join(DIST, "index.html");
    let body = readFileSync(file);
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) {
      const nonce = randomBytes(16).toString("base64");
      body = Buffer.from(body.toString("utf8").replaceAll("__HALVON_STYLE_NONCE__", nonce));
      headers["Content-Security-Policy"] =
        `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-${nonce}'; img-src 'self' data: blob:; connect-src 'self'`;
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` })),
  );
}

export async function launchBrowser() {
  // The browser gets its own HOME and profile, so nothing touches the real home folder.
  const home = mkdtempSync(join(tmpdir(), "halvon-ui-chromium-"));
  const userDataDir = join(home, "profile");
  // A persistent context on a fresh profile folder is how Playwright takes --user-data-dir.
  const browser = await chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache") },
    // Chromium starts in about a second; on a machine loaded far beyond its cores it has taken
    // over thirty. The limit only bounds a browser that never starts.
    timeout: 120000,
  });
  return {
    browser,
    cleanup: async () => {
      await browser.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Runs in the page before any page script: a stand-in for the shell's injected bridge.
function installStubShell(setup) {
  const invokes = [];
  const listeners = new Map();
  const responders = {};
  window.__invokes = invokes;
  window.__responders = responders;
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI),
  );
  window.__emit = (event, payload) => {
    for (const h of listeners.get(event) ?? []) h({ event, payload });
  };
  window.__listenerCount = (event) => (listeners.get(event) ?? []).length;
  // Failures look like the real bridge's: an Error with the message and a code.
  const shellError = (message, code) =>
    Object.assign(new Error(message), { code: typeof code === "string" ? code : "failed" });
  window.__shellError = shellError;
  const withCode = (e) =>
    e instanceof Error
      ? Object.assign(e, { code: typeof e.code === "string" ? e.code : "failed" })
      : shellError(String(e));
  window.__refusedCalls = [];
  const commands = new Map(setup.table.commands.map((c) => [c.name, c.keys]));
  const builtins = new Set(setup.table.shellBuiltins);
  const refusal = (cmd, args) => {
    if (builtins.has(cmd)) return null;
    if (!commands.has(cmd)) return `"${cmd}" is not a command of the native table`;
    const dropped = Object.keys(args ?? {}).filter((k) => !commands.get(cmd).includes(k));
    if (dropped.length) return `command "${cmd}" does not read ${dropped.join(", ")}`;
    // Read grants are {path, recursive} records; the native side refuses anything else.
    const grant = (i) =>
      i && typeof i === "object" && typeof i.path === "string" && typeof (i.recursive ?? false) === "boolean";
    if (cmd === "renderer_fs_allow_paths" && !(Array.isArray(args?.items) && args.items.every(grant)))
      return `command "${cmd}" takes items as {path, recursive} records, not ${JSON.stringify(args?.items)}`;
    return null;
  };
  const invoke = (cmd, args = {}) => {
    invokes.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
    const refused = refusal(cmd, args);
    if (refused) {
      window.__refusedCalls.push(refused);
      return Promise.reject(shellError(refused, commands.has(cmd) ? "invalid_argument" : "unknown_command"));
    }
    // Unless a test asks for the sign-in gate, the stub signs the page in: a stored token that the
    // identity service accepts.
    const SIGNED_IN = {
      get_auth_token_for_env: () => "browser-test-token",
      save_auth_token_for_env: () => null,
      get_google_access_token_for_env: () => "",
      save_google_access_token_for_env: () => null,
      gatewyn_current_user: () => ({ data: window.__profile }),
    };
    // With a native back end attached, program commands go to it; built-ins stay local.
    if (!responders[cmd] && setup.signedIn !== false && SIGNED_IN[cmd]) return Promise.resolve(SIGNED_IN[cmd](args));
    if (typeof window.__forwardInvoke === "function" && !String(cmd).startsWith("plugin:") && cmd !== "ping") {
      return window
        .__forwardInvoke(cmd, args ?? {})
        .then((r) => ("error" in r ? Promise.reject(shellError(r.error, r.code)) : (r.ok ?? null)));
    }
    const r = responders[cmd] ?? (setup.signedIn !== false ? SIGNED_IN[cmd] : undefined);
    if (r) {
      try {
        return Promise.resolve(r(args));
      } catch (e) {
        return Promise.reject(withCode(e));
      }
    }
    if (cmd === "load_session") return Promise.reject(shellError("session not found"));
    return Promise.resolve(null);
  };
  window.halvonShell = {
    invoke,
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const l = listeners.get(event) ?? [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
    window: {
      isFocused: () => Promise.resolve(true),
      show: () => Promise.resolve(),
      unminimize: () => Promise.resolve(),
      setFocus: () => Promise.resolve(),
      setTheme: () => Promise.resolve(),
    },
    opener: {
      openUrl: (url) => invoke("plugin:shell|open", { path: String(url) }),
      openPath: (path) => invoke("open_path", { path: String(path) }),
    },
    app: { version: () => Promise.resolve("0.1.0") },
  };
  window.__profile = setup.profile ?? {
    id: "u-browser",
    email: "browser@example.com",
    nickname: "Browser",
    phone_bound: true,
  };
  localStorage.clear();
  localStorage.setItem("halvon_auth_env_config_url", location.origin + "/__environments");
  localStorage.setItem("halvon_auth_api_base", location.origin);
  localStorage.setItem("halvon_cloud_web_url", location.origin);
  // The first-run wizard covers a fresh page; tests see the app behind it unless they ask for it.
  if (!setup.firstRun) localStorage.setItem("halvon_onboarded", "true");
  if (setup && setup.storage) for (const [k, v] of Object.entries(setup.storage)) localStorage.setItem(k, v);
}

export async function openPage(context, url, setup = {}) {
  const page = await context.newPage();
  if (setup.forward) await page.exposeFunction("__forwardInvoke", setup.forward);
  page.setDefaultTimeout(20000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(installStubShell, {
    storage: setup.storage,
    table: COMMAND_TABLE,
    signedIn: setup.signedIn,
    profile: setup.profile,
    firstRun: setup.firstRun,
  });
  // A test's own start-up answers (get_config, load_session, ...) go in before the page's scripts run.
  if (setup.init) await page.addInitScript(setup.init, setup.initArg ?? null);
  // The page's start-up, its load and then up to its event router. On a machine loaded far beyond
  // its cores each has taken over 20 s (the other waits keep the default); these limits only bound
  // a page that never starts, and such a page's failure says how far it got.
  const saysHowFar = async (e) => {
    throw new Error(`${e.message}\n${await startupState(page, errors)}`);
  };
  await page.goto(url, { timeout: 60000 }).catch(saysHowFar);
  await page
    .waitForFunction(() => window.__listenerCount && window.__listenerCount("sidecar:token") > 0, null, {
      timeout: 60000,
    })
    .catch(saysHowFar);
  // Closing fails the test when the page made a call the native side would not take.
  const close = async () => {
    const refused = await page.evaluate(() => window.__refusedCalls);
    await page.close();
    if (refused.length) throw new Error("calls the native command table does not take:\n" + refused.join("\n"));
  };
  return { page, context: { close }, errors };
}

// What a page that did not finish its start-up had done: its document, what it drew, how many calls
// it made and the last of them, and the errors it threw. Read with a bound of its own, as such a
// page may not answer.
async function startupState(page, errors) {
  const read = page.evaluate(() => ({
    readyState: document.readyState,
    drawn: document.getElementById("root")?.childElementCount ?? null,
    calls: (window.__invokes ?? []).length,
    lastCalls: (window.__invokes ?? []).slice(-30).map((i) => i.cmd),
  }));
  const state = await Promise.race([read, new Promise((r) => setTimeout(() => r(null), 5000).unref())]).catch((e) => ({
    unreadable: String(e),
  }));
  return `page at its start-up: ${state === null ? "no answer within 5 s" : JSON.stringify(state)}; errors: ${errors.join("; ") || "none"}`;
}

export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
export const invokes = (page, cmd) => page.evaluate((c) => window.__invokes.filter((i) => !c || i.cmd === c), cmd);

/**
 * Waits for a condition in the page, with a time limit. The condition is read as it returns: a
 * promise counts as true at once, so a condition that must await something goes to readUntil.
 */
export async function waitFor(page, fn, arg, timeout = 15000) {
  await page.waitForFunction(fn, arg, { timeout });
}

/**
 * Reads `read()` again after every two frames of the page until `done` holds of what it answered,
 * for at most `timeout` ms, and answers the last value read (the caller asserts on it).
 */
export async function readUntil(page, read, done, timeout = 15000) {
  const end = Date.now() + timeout;
  let value = await read();
  while (!done(value) && Date.now() < end) {
    await settled(page);
    value = await read();
  }
  return value;
}

/**
 * Returns once the page has drawn two more frames. What the page had queued before (a store
 * change and its render, a scroll event, a callback for the next frame) has run by then, so a
 * check that something did not happen looks after it could have.
 */
export async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

/** Opens a page for one test and, after it, checks that it broke no security policy and threw nothing. */
export async function withCheckedPage(env, setup, fn) {
  const { page, context, errors } = await openPage(env.browser, env.url, setup);
  try {
    await fn(page);
    const violations = await page.evaluate(() => window.__cspViolations);
    if (violations.length) throw new Error("content-security-policy violations:\n" + violations.join("\n"));
    if (errors.length) throw new Error("page errors:\n" + errors.join("\n"));
  } finally {
    await context.close();
  }
}

/** A session with a folder and a first message, as the user would start one. */
export async function startFolderSession(page, text = "Work on the folder") {
  await page.evaluate(() => {
    window.__responders.pick_native_directory = () => "/home/user/proj";
  });
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await page.getByRole("menuitem", { name: "Add project" }).click();
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "set_work_dir" && i.args.sessionId));
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', "Enter");
  await waitFor(page, () => window.__invokes.some((i) => i.cmd === "send_message"));
  const [send] = await invokes(page, "send_message");
  // The message names the folder it works in.
  if (send.args.workDir !== "/home/user/proj") throw new Error("send_message workDir: " + send.args.workDir);
  return send.args.sessionId;
}

/** Passes a page request on to another server as it came, but for its host; 502 when that server is gone. */
export function proxyRequest(req, res, base) {
  const target = new URL(req.url, base);
  const headers = { ...req.headers, host: target.host };
  delete headers.origin;
  const out = request(target, { method: req.method, headers }, (answer) => {
    res.writeHead(answer.statusCode ?? 502, answer.headers);
    answer.pipe(res);
  });
  out.on("error", () => {
    res.writeHead(502);
    res.end();
  });
  req.pipe(out);
}

/** Starts the server and the browser for one test file; returns getters for both. */
export function useBrowser(before, after, options = {}) {
  const state = {};
  before(async () => {
    Object.assign(state, await startServer(options));
    Object.assign(state, await launchBrowser());
  });
  after(async () => {
    await state.cleanup?.();
    state.server?.close();
  });
  return state;
}
