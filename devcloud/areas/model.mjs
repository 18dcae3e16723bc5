// The model behind the membership's API key. The page's model routes always ask for the built-in
// model names ("halvon-fleetwing", "halvon-brain") at the base address of the API-key answer. By
// default that address is the fake model server of the tests, which this area starts. With a
// developer's own endpoint (HALVON_DEV_MODEL_BASE_URL), or a model name of their choosing
// (HALVON_DEV_MODEL), the answer points at a small pass-through here instead: it forwards each
// request to that endpoint with the model name replaced, so the built-in names reach a model the
// endpoint knows. The key (HALVON_DEV_MODEL_API_KEY) is handed out with the API-key answer and
// travels in the engine's own Authorization header; it is never logged.
import path from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const PASS_THROUGH = '/dev-model/v1';
// Request headers that describe the hop to us, not the request itself.
const HOP_HEADERS = new Set(['host', 'connection', 'content-length', 'transfer-encoding', 'keep-alive', 'origin', 'referer']);

const withV1 = (base) => {
  const trimmed = base.replace(/\/+$/, '');
  return /\/v1$/i.test(trimmed) ? trimmed : trimmed + '/v1';
};

export default async function setup(ctx) {
  const configuredBase = (ctx.env.HALVON_DEV_MODEL_BASE_URL ?? '').trim();
  const configuredKey = (ctx.env.HALVON_DEV_MODEL_API_KEY ?? '').trim();
  const modelName = (ctx.env.HALVON_DEV_MODEL ?? '').trim();
  let upstream = configuredBase;
  if (!upstream) {
    const fake = path.join(here, '..', '..', 'tests', 'fakes', 'fake-model-server.mjs');
    const { startFakeModelServer } = await import(pathToFileURL(fake).href);
    const server = await startFakeModelServer();
    ctx.onClose(() => server.close());
    ctx.log(`fake model server at ${server.url}`);
    upstream = server.url;
  }
  const passThrough = Boolean(configuredBase || modelName);

  // Read by the API-key answer (credits.mjs) and the environment list; the service addresses
  // are known only once the cloud listens, hence the getter.
  ctx.model = {
    get base_url() {
      return passThrough ? ctx.urls.identity + PASS_THROUGH : upstream;
    },
    api_key: configuredKey,
  };
  if (!passThrough) return;

  const target = withV1(upstream);
  ctx.route('identity', '*', PASS_THROUGH + '/*', async ({ method, url, params, headers, raw, req, res }) => {
    let body = raw.length ? raw : undefined;
    if (body && modelName && (headers['content-type'] ?? '').includes('application/json')) {
      let parsed;
      try {
        parsed = JSON.parse(raw.toString('utf8'));
      } catch {
        throw new ctx.HttpError(400, 'request body is not JSON');
      }
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) && 'model' in parsed) {
        body = Buffer.from(JSON.stringify({ ...parsed, model: modelName }));
      }
    }
    const forward = {};
    for (const [name, value] of Object.entries(headers)) if (!HOP_HEADERS.has(name)) forward[name] = value;
    // The engine gives up on a request by closing the connection; the upstream call goes with it.
    const abort = new AbortController();
    req.on('close', () => abort.abort());
    res.on('close', () => abort.abort());
    let answer;
    try {
      answer = await fetch(`${target}/${params.rest}${url.search}`, { method, headers: forward, body, signal: abort.signal });
    } catch (error) {
      ctx.log(`model pass-through: ${target} did not answer (${error?.cause?.code ?? error?.name ?? 'error'})`);
      return { status: 502, json: { error: { message: `the model endpoint did not answer: ${target}`, type: 'upstream_unreachable' } } };
    }
    const out = {};
    for (const [name, value] of answer.headers) if (!['content-encoding', 'content-length', 'transfer-encoding', 'connection'].includes(name)) out[name] = value;
    res.writeHead(answer.status, out);
    if (!answer.body) {
      res.end();
      return undefined;
    }
    await new Promise((resolve) => {
      const stream = Readable.fromWeb(answer.body);
      stream.on('error', () => {
        res.destroy();
        resolve(undefined);
      });
      stream.on('end', resolve);
      res.on('close', resolve);
      stream.pipe(res);
    });
    return undefined;
  });
}
