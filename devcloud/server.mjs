#!/usr/bin/env node
// The development cloud: a local stand-in for our cloud services, for `make run` and the tests.
// One process listens on 127.0.0.1 only, with one port per service (the identity service, the
// account centre and the rest of the cloud). Each service area is one file in areas/: it adds
// its routes and keeps its data in a JSON file of its own under the data folder.
//
// In-process:   const cloud = await startDevCloud({ dataDir });  cloud.urls.identity ...; await cloud.close()
// As a process: node devcloud/server.mjs [--data-dir DIR] [--identity-port N] [--account-port N]
//               [--cloud-port N] [--admin-port N] [--exit-with-stdin]; prints one JSON line
//               {"ready": true, "urls": {...}} and serves until SIGTERM/SIGINT (or, with
//               --exit-with-stdin, until its standard input ends); it runs in the background with
//               `&` as well. Ports default to the local development addresses (7880, 18081,
//               18090, and 18080 for the company administration site beside the default account
//               centre); 0 picks free ports. HALVON_DEVCLOUD_<SERVICE>_PORT also sets them.
import http from 'node:http';
import { existsSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { HttpError, Router, bearerToken, parseJsonBody, readBody, send } from './lib/router.mjs';
import { JsonStore } from './lib/store.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const DEFAULT_PORTS = { identity: 7880, accountCentre: 18081, cloud: 18090 };
const PORT_ENV = {
  identity: 'HALVON_DEVCLOUD_IDENTITY_PORT',
  accountCentre: 'HALVON_DEVCLOUD_ACCOUNT_PORT',
  cloud: 'HALVON_DEVCLOUD_CLOUD_PORT',
  companyAdmin: 'HALVON_DEVCLOUD_ADMIN_PORT',
};
// The app sends a company member to the administration site beside the account centre: from the
// default account-centre port it goes to port 18080, from any other port to the account centre's
// own address. So with the default port the administration pages get a listener of their own.
const ADMIN_PORT_BESIDE_DEFAULT_ACCOUNT = 18080;

/** Each service's port: the defaults, then HALVON_DEVCLOUD_<SERVICE>_PORT, then `ports`. */
export function resolvePorts(ports = {}, env = process.env) {
  const out = { ...DEFAULT_PORTS };
  for (const [service, name] of Object.entries(PORT_ENV)) if (env[name]) out[service] = Number(env[name]);
  Object.assign(out, ports);
  if (out.companyAdmin === undefined && out.accountCentre === DEFAULT_PORTS.accountCentre)
    out.companyAdmin = ADMIN_PORT_BESIDE_DEFAULT_ACCOUNT;
  return out;
}

function defaultDataDir() {
  const base = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  return path.join(base, 'halvon-devcloud');
}

async function loadAreas(dir) {
  if (!existsSync(dir)) return [];
  const files = readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort();
  const areas = [];
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(dir, file)).href);
    if (typeof mod.default !== 'function') throw new Error(`area ${file} has no default setup function`);
    areas.push({ name: path.basename(file, '.mjs'), setup: mod.default });
  }
  return areas;
}

// The desktop page (halvon://app) and pages served from loopback may call the cloud from the
// page itself; no other origin gets the CORS headers.
function allowedOrigin(origin) {
  if (!origin) return null;
  if (origin === 'halvon://app') return origin;
  try {
    const u = new URL(origin);
    return u.protocol === 'http:' && ['127.0.0.1', 'localhost'].includes(u.hostname) ? origin : null;
  } catch {
    return null;
  }
}

async function handle(router, req, res, log) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const origin = allowedOrigin(req.headers.origin);
  if (origin) {
    res.setHeader('access-control-allow-origin', origin);
    res.setHeader('vary', 'origin');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type, accept',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }
  }
  const { route, params, pathMatched } = router.match(req.method, url.pathname, req.headers);
  if (!route) {
    send(res, { status: pathMatched ? 405 : 404, json: { error: pathMatched ? 'method not allowed' : 'not found' } });
    return;
  }
  const raw = ['GET', 'HEAD'].includes(req.method) ? Buffer.alloc(0) : await readBody(req);
  const isJson = (req.headers['content-type'] ?? '').includes('application/json');
  const request = {
    req,
    res,
    method: req.method,
    url,
    params,
    query: Object.fromEntries(url.searchParams),
    headers: req.headers,
    raw,
    body: isJson ? parseJsonBody(raw) : undefined,
    bearer: bearerToken(req.headers),
  };
  const answer = await route.handler(request);
  send(res, answer);
  log(`${req.method} ${url.pathname} -> ${res.statusCode}`);
}

export async function startDevCloud(options = {}) {
  const dataDir = options.dataDir ?? process.env.HALVON_DEVCLOUD_DATA_DIR ?? defaultDataDir();
  const ports = resolvePorts(options.ports);
  const quiet = options.quiet ?? true;
  const log = (line) => {
    if (!quiet) console.error(`[devcloud] ${line}`);
  };

  // Areas add routes to every service; a service without a port (the administration site away
  // from the default account-centre port) gets no listener.
  const services = [...new Set([...Object.keys(DEFAULT_PORTS), 'companyAdmin', ...Object.keys(ports)])];
  const routers = Object.fromEntries(services.map((service) => [service, new Router()]));
  const urls = {};
  const closers = [];
  const ctx = {
    dataDir,
    env: options.env ?? process.env,
    urls, // filled once every service listens; read it inside handlers, not during setup
    log,
    route(service, method, pattern, handler, options) {
      const router = routers[service];
      if (!router) throw new Error(`unknown service ${service}`);
      router.add(method, pattern, handler, options);
    },
    store(name, initial = {}) {
      return new JsonStore(path.join(dataDir, `${name}.json`), initial);
    },
    onClose(fn) {
      closers.push(fn);
    },
    HttpError,
  };

  // Every service answers its own health check, so scripts can wait for the cloud to be up.
  for (const service of Object.keys(routers)) ctx.route(service, 'GET', '/health', () => ({ json: { ok: true, service } }));
  for (const area of await loadAreas(options.areasDir ?? path.join(here, 'areas'))) await area.setup(ctx);

  const servers = [];
  try {
    for (const [service, port] of Object.entries(ports)) {
      const server = http.createServer((req, res) => {
        handle(routers[service], req, res, log).catch((error) => {
          const status = error instanceof HttpError ? error.status : 500;
          if (status === 500) console.error(`[devcloud] ${req.method} ${req.url}: ${error.stack ?? error}`);
          send(res, { status, json: { error: error.message, message: error.message, ...(error.extra ?? {}) } });
        });
      });
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
      });
      servers.push(server);
      urls[service] = `http://127.0.0.1:${server.address().port}`;
    }
  } catch (error) {
    for (const server of servers) server.close();
    throw error;
  }

  return {
    urls,
    dataDir,
    async close() {
      for (const fn of closers.reverse()) await fn();
      await Promise.all(
        servers.map(
          (server) =>
            new Promise((resolve) => {
              server.closeAllConnections?.();
              server.close(() => resolve());
            }),
        ),
      );
    },
  };
}

function parseArgs(argv) {
  const options = { ports: {} };
  const flags = { '--identity-port': 'identity', '--account-port': 'accountCentre', '--cloud-port': 'cloud', '--admin-port': 'companyAdmin' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = argv[i + 1];
    if (arg === '--data-dir') options.dataDir = value;
    else if (flags[arg]) options.ports[flags[arg]] = Number(value);
    else if (arg === '--verbose') {
      options.quiet = false;
      continue;
    } else if (arg === '--exit-with-stdin') {
      options.exitWithStdin = true;
      continue;
    } else throw new Error(`unknown option ${arg}`);
    i++;
  }
  return options;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const options = parseArgs(process.argv.slice(2));
  const cloud = await startDevCloud(options);
  process.stdout.write(JSON.stringify({ ready: true, urls: cloud.urls, dataDir: cloud.dataDir }) + '\n');
  const stop = async () => {
    await cloud.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // Ends with its parent when asked: `make run` closes our stdin when the app exits. Otherwise
  // standard input is left alone, so that `node devcloud/server.mjs &` keeps running in the
  // background (reading a terminal from there would stop the process).
  if (options.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.resume();
  }
}
