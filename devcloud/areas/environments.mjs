// The remote list of cloud environments the page offers on its sign-in screen (test builds).
// Every environment here points at this development cloud.
export default function setup(ctx) {
  ctx.route('identity', 'GET', '/api/environments', () => {
    const backend = {
      base_api_bridge_url: ctx.model?.base_url ?? '',
      cloud_web_ui_url: ctx.urls.accountCentre,
      auth_api_base: ctx.urls.identity,
    };
    return {
      json: {
        environments: {
          local: { default: true, overrides: { backend } },
          'local-alt': { overrides: { backend } },
        },
      },
    };
  });
}
