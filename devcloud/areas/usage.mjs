// The usage service (Meterly): a signed-in user's usage summary and membership.
export default function setup(ctx) {
  const store = ctx.store('usage', { users: {} });
  const usageOf = (user) => store.data.users[user.id] ?? { used_credits: 0, monthly_limit: 1000 };

  ctx.route('identity', 'GET', '/api/meterly/usage/summary', ({ bearer }) => {
    const user = ctx.identity.requireUser(bearer);
    const u = usageOf(user);
    return {
      json: {
        data: {
          user_id: user.id,
          plan: 'development',
          membership: { level: 'free', expires_at: null },
          used_credits: u.used_credits,
          monthly_limit: u.monthly_limit,
          remaining_credits: u.monthly_limit - u.used_credits,
        },
      },
    };
  });

  ctx.route('identity', 'GET', '/api/meterly/enterprise/member-usage-periods', ({ bearer }) => {
    ctx.identity.requireUser(bearer);
    return { json: { data: { periods: [] } } };
  });
}
