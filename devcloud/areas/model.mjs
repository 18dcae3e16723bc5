// The model hand-out: a signed-in user gets the model endpoint, key and model name to talk to.
// They come from the developer's environment (HALVON_DEV_MODEL_BASE_URL, HALVON_DEV_MODEL_API_KEY,
// HALVON_DEV_MODEL); without a configured endpoint the development cloud starts the fake model
// server of the tests and hands out that one.
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export default async function setup(ctx) {
  const configured = (ctx.env.HALVON_DEV_MODEL_BASE_URL ?? '').trim();
  let endpoint;
  if (configured) {
    endpoint = {
      base_url: configured,
      api_key: (ctx.env.HALVON_DEV_MODEL_API_KEY ?? '').trim(),
      model: (ctx.env.HALVON_DEV_MODEL ?? '').trim(),
      source: 'environment',
    };
  } else {
    const fake = path.join(here, '..', '..', 'tests', 'fakes', 'fake-model-server.mjs');
    const { startFakeModelServer } = await import(pathToFileURL(fake).href);
    const server = await startFakeModelServer();
    ctx.onClose(() => server.close());
    ctx.log(`fake model server at ${server.url}`);
    endpoint = { base_url: server.url, api_key: 'devcloud-fake-model-key', model: (ctx.env.HALVON_DEV_MODEL ?? '').trim() || 'fake-model', source: 'fake' };
  }
  ctx.model = endpoint;

  ctx.route('identity', 'GET', '/api/meterly/model/endpoint', ({ bearer }) => {
    ctx.identity.requireUser(bearer);
    const { source, ...data } = endpoint;
    return { json: { data } };
  });
}
