// A small router for the development cloud: method + path patterns (":name" matches one path
// segment), JSON bodies with a size cap, JSON answers. No framework: node:http is enough here.

const MAX_BODY_BYTES = 64 * 1024 * 1024;

export class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

function compile(pattern) {
  const names = [];
  const source = pattern
    .split('/')
    .map((part) => {
      if (part.startsWith(':')) {
        names.push(part.slice(1));
        return '([^/]+)';
      }
      if (part === '*') {
        names.push('rest');
        return '(.*)';
      }
      return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('/');
  return { regex: new RegExp(`^${source}$`), names };
}

export class Router {
  constructor() {
    this.routes = [];
  }

  // options.first: matched before the routes added so far; options.when(headers): the route
  // answers only requests it accepts, others go on to the next route.
  add(method, pattern, handler, options = {}) {
    const route = { method: method.toUpperCase(), ...compile(pattern), pattern, handler, when: options.when };
    if (options.first) this.routes.unshift(route);
    else this.routes.push(route);
  }

  match(method, pathname, headers = {}) {
    let pathMatched = false;
    for (const route of this.routes) {
      const m = route.regex.exec(pathname);
      if (!m) continue;
      if (route.when && !route.when(headers)) continue;
      pathMatched = true;
      if (route.method !== method && route.method !== '*') continue;
      const params = {};
      route.names.forEach((name, i) => {
        params[name] = decodeURIComponent(m[i + 1]);
      });
      return { route, params };
    }
    return { route: null, pathMatched };
  }
}

export async function readBody(req, limit = MAX_BODY_BYTES) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new HttpError(413, 'request body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

export function parseJsonBody(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    throw new HttpError(400, 'request body is not JSON');
  }
}

export function bearerToken(headers) {
  const value = headers.authorization ?? '';
  const m = /^Bearer\s+(.+)$/i.exec(value);
  return m ? m[1].trim() : '';
}

// Writes a handler's answer. A handler returns { status?, json } for JSON, { status?, headers?,
// body } for anything else, or nothing when it wrote the response itself.
export function send(res, answer) {
  if (res.writableEnded || answer === undefined) return;
  const status = answer.status ?? 200;
  if ('json' in answer) {
    const text = JSON.stringify(answer.json);
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...answer.headers });
    res.end(text);
    return;
  }
  res.writeHead(status, answer.headers ?? {});
  res.end(answer.body ?? '');
}
