// The account-centre web pages: the login page (an e-mail address is all a development user
// needs), the page that ends the web session, a member-centre page and the company
// administration pages.
import { randomBytes } from 'node:crypto';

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

// A page of the account centre itself, which a sign-in in the browser continues to: a path
// under /account/ with an optional query, never another site (no "//", no scheme, no backslash).
const MAX_CONTINUE_LENGTH = 2048;
function accountPage(text) {
  const s = String(text ?? '');
  if (s.length > MAX_CONTINUE_LENGTH || !s.startsWith('/account/') || s.startsWith('/account/login')) return null;
  return /^\/account\/[A-Za-z0-9_\-/]*(\?[A-Za-z0-9_\-.~%&=+]*)?$/.test(s) && !s.includes('//') ? s : null;
}

// The account centre's own browser sessions: a page opened without the app's sign-in (a link
// copied out of the app) asks for an e-mail address once, and a cookie carries it from then on.
const SESSION_COOKIE = 'halvon_account_session';
const SESSION_LIFETIME_MS = 12 * 60 * 60 * 1000;
const MAX_SESSIONS = 10000;

function cookie(headers, name) {
  for (const part of String(headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return '';
}

export default function setup(ctx) {
  const sessions = new Map(); // cookie value -> { email, expires }
  const openSession = (user) => {
    const now = Date.now();
    for (const [k, v] of sessions) if (v.expires < now || sessions.size >= MAX_SESSIONS) sessions.delete(k);
    const value = randomBytes(24).toString('base64url');
    sessions.set(value, { email: user.email, expires: now + SESSION_LIFETIME_MS });
    return `${SESSION_COOKIE}=${value}; Path=/account; HttpOnly; SameSite=Lax; Max-Age=${SESSION_LIFETIME_MS / 1000}`;
  };
  ctx.accountCentre = {
    // The user of this browser's account-centre session, or undefined.
    sessionUser(headers) {
      const entry = sessions.get(cookie(headers, SESSION_COOKIE));
      if (!entry || entry.expires < Date.now()) return undefined;
      return ctx.identity.userForEmail(entry.email);
    },
    // The answer to a page asked for without any sign-in: the sign-in, which then returns there.
    signInFirst(url) {
      const back = accountPage(url.pathname + url.search) ?? '/account';
      return { status: 303, headers: { location: `/account/login?continue=${encodeURIComponent(back)}`, 'cache-control': 'no-store' } };
    },
  };

  const loginForm = (next, error = '', field = 'next') =>
    page(
      'Sign in to Halvon (development)',
      `<form method="post" action="/account/login" id="login">
<h1>Sign in to Halvon</h1><p class="note">Development cloud: any e-mail address signs in.</p>
${error ? `<p role="alert" style="color:#c0392b">${esc(error)}</p>` : ''}
<input type="hidden" name="${field}" value="${esc(next)}">
<label for="email">E-mail</label><input type="email" id="email" name="email" required autofocus>
<label class="note"><input type="checkbox" name="needs_phone" value="1"> a new account still has to bind a phone</label>
<button type="submit" id="submit">Log in</button></form>`,
    );

  ctx.route('accountCentre', 'GET', '/account/login', ({ query }) => {
    const back = query.next === undefined && query.toClient === undefined ? accountPage(query.continue) : null;
    if (back) return loginForm(back, '', 'continue');
    if (!loopbackTarget(query.next ?? query.toClient)) return { status: 400, ...loginForm('', 'This page must be opened from the desktop app.') };
    return loginForm(query.next ?? query.toClient);
  });

  ctx.route('accountCentre', 'POST', '/account/login', ({ raw }) => {
    const form = new URLSearchParams(raw.toString('utf8'));
    const next = loopbackTarget(form.get('next'));
    const email = (form.get('email') ?? '').trim();
    // A sign-in for a page of the account centre itself: a browser session, then that page.
    const back = form.has('next') ? null : accountPage(form.get('continue'));
    if (back) {
      if (!/^[^\s@]+@[^\s@]+$/.test(email)) return { status: 400, ...loginForm(back, 'Enter an e-mail address.', 'continue') };
      const user = ctx.identity.userForEmail(email);
      return { status: 303, headers: { location: back, 'set-cookie': openSession(user), 'cache-control': 'no-store' } };
    }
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
