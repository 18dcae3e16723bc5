// The account-centre web pages: the login page (an e-mail address is all a development user
// needs), the page that ends the web session, a member-centre page and the company
// administration pages.
const esc = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// Only the desktop app's loopback callback may receive a sign-in code.
function loopbackTarget(text) {
  try {
    const u = new URL(String(text ?? ''));
    if (u.protocol !== 'http:' || !['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname)) return null;
    return u;
  } catch {
    return null;
  }
}

const page = (title, inner) => ({
  headers: { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' },
  body: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${esc(title)}</title>
<style>body{font-family:system-ui,sans-serif;display:flex;justify-content:center;margin-top:12vh;background:#f6f7fb}
form,.card{background:#fff;padding:28px 32px;border-radius:14px;box-shadow:0 2px 12px rgba(0,0,0,.08);min-width:320px}
label{display:block;margin:12px 0 4px}input[type=email]{width:100%;padding:8px;font-size:15px;box-sizing:border-box}
button{margin-top:16px;padding:10px 18px;font-size:15px;border-radius:8px;border:0;background:#111;color:#fff}
.note{color:#666;font-size:13px}</style></head><body>${inner}</body></html>`,
});

export default function setup(ctx) {
  const loginForm = (next, error = '') =>
    page(
      'Sign in to Halvon (development)',
      `<form method="post" action="/account/login" id="login">
<h1>Sign in to Halvon</h1><p class="note">Development cloud: any e-mail address signs in.</p>
${error ? `<p role="alert" style="color:#c0392b">${esc(error)}</p>` : ''}
<input type="hidden" name="next" value="${esc(next)}">
<label for="email">E-mail</label><input type="email" id="email" name="email" required autofocus>
<label class="note"><input type="checkbox" name="needs_phone" value="1"> a new account still has to bind a phone</label>
<button type="submit" id="submit">Log in</button></form>`,
    );

  ctx.route('accountCentre', 'GET', '/account/login', ({ query }) => {
    if (!loopbackTarget(query.next ?? query.toClient)) return { status: 400, ...loginForm('', 'This page must be opened from the desktop app.') };
    return loginForm(query.next ?? query.toClient);
  });

  ctx.route('accountCentre', 'POST', '/account/login', ({ raw }) => {
    const form = new URLSearchParams(raw.toString('utf8'));
    const next = loopbackTarget(form.get('next'));
    const email = (form.get('email') ?? '').trim();
    if (!next) return { status: 400, ...loginForm('', 'This page must be opened from the desktop app.') };
    if (!/^[^\s@]+@[^\s@]+$/.test(email)) return { status: 400, ...loginForm(next.href, 'Enter an e-mail address.') };
    const user = ctx.identity.userForEmail(email, { needsPhone: form.get('needs_phone') === '1' });
    next.searchParams.set('code', ctx.identity.issueCode(user));
    next.searchParams.set('login', 'success');
    return { status: 302, headers: { location: next.href, 'cache-control': 'no-store' } };
  });

  ctx.route('accountCentre', 'GET', '/gatewyn/client-logout', ({ query }) => {
    const activate = loopbackTarget(query.activate_url);
    // No script on the page: the "return" link calls the app's loopback address directly.
    return page(
      'Signed out',
      `<div class="card"><h1>You are signed out</h1>${activate ? `<p><a id="return" href="${esc(activate.href)}">Return to the desktop app</a></p>` : ''}</div>`,
    );
  });

  ctx.route('accountCentre', 'GET', '/account', () => page('Member centre', '<div class="card"><h1>Member centre</h1></div>'));

  // The company administration pages that the app opens for members of a company: usage (plans
  // and credits), the audit of orders and invoices, and the company account.
  const adminPages = {
    '/meterly/usage': ['Company usage', 'Credits and plans of the company'],
    '/meterly/audit': ['Company billing', 'Orders and invoices of the company'],
    '/gatewyn/account': ['Company account', 'Members, teams and invitations'],
  };
  // They are on the account centre and on the administration site beside it (server.mjs).
  for (const [p, [title, note]] of Object.entries(adminPages))
    for (const service of ['accountCentre', 'companyAdmin'])
      ctx.route(service, 'GET', p, () =>
        page(title, `<div class="card" data-admin-page="${esc(p)}"><h1>${esc(title)}</h1><p class="note">${esc(note)}</p></div>`),
      );
}
