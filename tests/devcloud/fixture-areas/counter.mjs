// A tiny area for the development cloud's own tests: a counter kept in its store.
export default function setup(ctx) {
  const store = ctx.store('counter', { count: 0 });
  ctx.route('cloud', 'POST', '/counter/:step', ({ params }) => ({
    json: { count: store.update((data) => (data.count += Number(params.step))) },
  }));
  ctx.route('cloud', 'POST', '/echo', ({ body, bearer }) => ({ json: { body, bearer } }));
  ctx.route('identity', 'GET', '/fail', () => {
    throw new ctx.HttpError(422, 'no such thing', { code: 'E_FIXTURE' });
  });
}
