// A tiny OpenAI-style chat-completion server on 127.0.0.1 for the API-key test. The first path
// segment picks the behaviour: /<mode>/chat/completions.
import http from 'node:http';

const modes = {
  ok: (res) => json(res, 200, { choices: [{ message: { content: '  OK from fake  ' } }] }),
  blank: (res) => json(res, 200, { choices: [{ message: { content: '  ' } }] }),
  text: (res) => json(res, 200, { choices: [{ text: 'legacy text' }] }),
  unauthorized: (res, req) => json(res, 401, { error: { message: `Invalid API key: ${req.headers.authorization}` } }),
  quota: (res) => json(res, 429, { error: { code: 'insufficient_quota', message: 'You exceeded your current quota' } }),
  ratelimit: (res) => json(res, 429, { error: { message: 'Too many requests' } }),
  teapot: (res) => json(res, 418, { error: 'short and stout' }),
  created: (res) => json(res, 201, { id: 'x' }),
  notjson: (res) => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end('definitely not json'); },
  stall: () => {},  // never answers
};

function json(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

export async function startModelServer() {
  const requests = [];
  const open = new Set();
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const mode = req.url.split('/')[1];
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      (modes[mode] ?? ((r) => json(r, 404, { error: 'no such mode' })))(res, req);
    });
  });
  server.on('connection', (s) => { open.add(s); s.on('close', () => open.delete(s)); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    close: () => new Promise((resolve) => { for (const s of open) s.destroy(); server.close(resolve); }),
  };
}

// A port on 127.0.0.1 that nothing listens on.
export async function closedPort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
