// The usage service's membership side: the membership context with its plans and add-ons, the
// member's model API key with the credits balance, and the usage ledger. The account centre's
// plan page (/account/plan) switches a development user's plan, and /account/usage spends a few
// credits, so the app shows the change on its next refresh.
import { randomBytes } from 'node:crypto';

const PLANS = [
  { product_id: 'halvon_app_pack_free_200', name: 'Free', points: 200, price_cents: 0, tier: 'free' },
  { product_id: 'halvon_app_pack_2000', name: '标准版', points: 2000, price_cents: 7900, tier: 'standard' },
  { product_id: 'halvon_app_pack_4000', name: '专业版', points: 4000, price_cents: 12900, tier: 'pro' },
  { product_id: 'halvon_app_pack_20000', name: '旗舰版', points: 20000, price_cents: 64800, tier: 'flagship' },
];
const ADDONS = [
  { product_id: 'halvon_app_addon_500', name: 'Boost 500', points: 500, price_cents: 1900, member_only: true, quantity_max: 10 },
];
const QUOTA_PER_POINT = 10000;
const DAY = 86400000;

const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

export default function setup(ctx) {
  const store = ctx.store('credits', { members: {} });

  // A member starts on the free plan with its 200 credits granted.
  const memberOf = (user) =>
    store.update((d) => {
      if (!d.members[user.id]) {
        d.members[user.id] = {
          plan: 'halvon_app_pack_free_200',
          periodEnd: null,
          apiKey: randomBytes(18).toString('hex'),
          ledger: [{ id: 'l_' + randomBytes(4).toString('hex'), task: 'Free plan credits', quota_delta: 200 * QUOTA_PER_POINT, created_at: new Date().toISOString() }],
        };
      }
      return d.members[user.id];
    });
  const totals = (m) => {
    let sum = 0;
    let used = 0;
    for (const r of m.ledger) {
      sum += r.quota_delta;
      if (r.quota_delta < 0) used -= r.quota_delta;
    }
    return { available: Math.max(0, sum) / QUOTA_PER_POINT, used: used / QUOTA_PER_POINT };
  };
  const planOf = (m) => PLANS.find((p) => p.product_id === m.plan) ?? PLANS[0];
  const userOf = (bearer) => ctx.identity.requireUser(bearer);

  // The page calls the usage service on the account-centre address; the identity address answers too.
  const both = (method, path, handler) => {
    ctx.route('accountCentre', method, path, handler);
    ctx.route('identity', method, path, handler);
  };

  both('GET', '/api/meterly/membership/context', ({ bearer }) => {
    const user = userOf(bearer);
    const m = memberOf(user);
    const plan = planOf(m);
    return {
      json: {
        success: true,
        data: {
          membership: {
            user_id: user.id,
            plan_tier: plan.tier === 'standard' ? 'standard' : plan.tier,
            status: plan.tier === 'free' ? 'free' : 'active',
            current_plan: plan.product_id,
            subscription_id: plan.tier === 'free' ? '' : 'sub_' + user.id,
            current_period_end: m.periodEnd,
          },
          plans: PLANS.map(({ tier: _tier, ...p }) => ({ ...p, currency: 'CNY', validity: '1_month' })),
          addons: ADDONS.map((a) => ({ ...a, currency: 'CNY', monthly_purchase_limit: 3, monthly_purchased_count: 0, monthly_remaining: 3 })),
        },
      },
    };
  });

  both('POST', '/api/meterly/membership/api-key/ensure', ({ bearer }) => {
    const user = userOf(bearer);
    const m = memberOf(user);
    const t = totals(m);
    return {
      json: {
        success: true,
        data: {
          available_points: t.available,
          used_points_this_period: t.used,
          api_platform_base_url: ctx.model?.base_url ?? ctx.urls.identity,
          api_key_ready: true,
          // A developer's own model endpoint wants its own key (model.mjs); else the member's.
          api_key: ctx.model?.api_key || m.apiKey,
          token_name: 'halvon-desktop-' + user.id,
        },
      },
    };
  });

  both('GET', '/api/meterly/membership/usage/ledger', ({ bearer, query }) => {
    const m = memberOf(userOf(bearer));
    const size = Math.min(100, Math.max(1, Number(query.page_size) || 50));
    const page = Math.max(1, Number(query.page) || 1);
    const records = [...m.ledger].reverse().slice((page - 1) * size, page * size);
    return { json: { success: true, data: { records, total: m.ledger.length, page, page_size: size } } };
  });

  // The account centre's pages sign in with the app's token in the address, or else with the
  // account centre's own browser session (a link copied out of the app carries no token).
  // Undefined: no sign-in at all, which the account centre asks for first.
  const pageUser = ({ query, headers }) => {
    if (query.access_token !== undefined) {
      const user = ctx.identity.userForToken(String(query.access_token));
      if (!user) throw new ctx.HttpError(401, 'open this page from the app (it carries your sign-in)');
      return user;
    }
    const user = ctx.accountCentre?.sessionUser(headers);
    if (!user && !ctx.accountCentre) throw new ctx.HttpError(401, 'open this page from the app (it carries your sign-in)');
    return user;
  };
  // The same page again: with the app's token when it came with one.
  const selfLink = (path, query) =>
    query.access_token === undefined ? path : `${path}?access_token=${encodeURIComponent(query.access_token)}`;
  const html = (title, inner) => ({
    headers: { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' },
    body: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)}</title>
<style>body{font-family:system-ui,sans-serif;margin:8vh auto;max-width:560px}button{margin:4px;padding:8px 14px}</style>
</head><body>${inner}</body></html>`,
  });
  // The plan page: any plan can be chosen; a paid one grants its credits.
  ctx.route('accountCentre', 'GET', '/account/plan', (request) => {
    const { query, url } = request;
    const user = pageUser(request);
    if (!user) return ctx.accountCentre.signInFirst(url);
    const m = memberOf(user);
    const t = totals(m);
    const forms = PLANS.map(
      (p) => `<form method="post" action="${esc(selfLink('/account/plan', query))}">
<input type="hidden" name="plan" value="${esc(p.product_id)}"><button ${p.product_id === m.plan ? 'disabled' : ''}>${esc(p.name)} · ${p.points} credits · ¥${p.price_cents / 100}</button></form>`,
    ).join('');
    return html('Plans', `<h1>Plans (development)</h1><p>Current plan: ${esc(planOf(m).name)} · ${t.available} credits</p>${forms}<p>Go back to the app to see the change.</p>`);
  });
  ctx.route('accountCentre', 'POST', '/account/plan', (request) => {
    const { query, raw, url } = request;
    const user = pageUser(request);
    if (!user) return ctx.accountCentre.signInFirst(url);
    const chosen = new URLSearchParams(raw.toString('utf8')).get('plan');
    const plan = PLANS.find((p) => p.product_id === chosen);
    if (!plan) throw new ctx.HttpError(400, 'unknown plan');
    store.update((d) => {
      const m = d.members[user.id];
      m.plan = plan.product_id;
      m.periodEnd = plan.tier === 'free' ? null : new Date(Date.now() + 30 * DAY).toISOString();
      if (plan.points > 0 && plan.price_cents > 0)
        m.ledger.push({ id: 'l_' + randomBytes(4).toString('hex'), task: `${plan.name} credits`, quota_delta: plan.points * QUOTA_PER_POINT, created_at: new Date().toISOString() });
    });
    return { status: 303, headers: { location: selfLink('/account/plan', query) }, body: '' };
  });
  // The usage page spends 5 credits on each visit, standing in for model use.
  ctx.route('accountCentre', 'GET', '/account/usage', (request) => {
    const user = pageUser(request);
    if (!user) return ctx.accountCentre.signInFirst(request.url);
    memberOf(user);
    store.update((d) => {
      d.members[user.id].ledger.push({ id: 'l_' + randomBytes(4).toString('hex'), task: 'Development usage', quota_delta: -5 * QUOTA_PER_POINT, created_at: new Date().toISOString() });
    });
    const rows = memberOf(user)
      .ledger.slice(-20)
      .reverse()
      .map((r) => `<li>${esc(r.created_at)} · ${esc(r.task)} · ${r.quota_delta / QUOTA_PER_POINT}</li>`)
      .join('');
    return html('Usage', `<h1>Usage (development)</h1><p>This visit spent 5 credits.</p><ul>${rows}</ul>`);
  });
}
