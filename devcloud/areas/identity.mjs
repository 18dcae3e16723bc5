// The identity service: users, one-time sign-in codes, access tokens, the signed-in profile,
// sign-out and phone binding. Other areas reach it through ctx.identity (read it in handlers).
import { randomBytes, randomInt } from 'node:crypto';

const CODE_LIFETIME_MS = 5 * 60 * 1000;
const PHONE_CODE_LIFETIME_MS = 10 * 60 * 1000;
const token = () => randomBytes(24).toString('base64url');

export default function setup(ctx) {
  const store = ctx.store('identity', { users: {}, tokens: {}, codes: {}, phoneCodes: {} });
  const data = () => store.data;

  function profile(user) {
    return {
      id: user.id,
      username: user.email,
      email: user.email,
      nickname: user.nickname,
      phone: user.phone || undefined,
      phone_bound: Boolean(user.phone),
    };
  }

  const identity = {
    // Finds or creates the user of an e-mail address. `needsPhone` leaves a new user without a
    // bound phone, so the page asks for one; otherwise a development user counts as bound.
    userForEmail(email, { needsPhone = false } = {}) {
      const key = email.trim().toLowerCase();
      return store.update((d) => {
        if (!d.users[key]) {
          d.users[key] = {
            id: 'u_' + randomBytes(6).toString('hex'),
            email: key,
            nickname: key.split('@')[0],
            phone: needsPhone ? '' : '+8613800000000',
            createdAt: Date.now(),
          };
        }
        return d.users[key];
      });
    },
    issueCode(user) {
      const code = token();
      store.update((d) => {
        d.codes[code] = { email: user.email, expires: Date.now() + CODE_LIFETIME_MS };
      });
      return code;
    },
    // `grants` are what the sign-in itself proved beyond the user (the company administrator's
    // password); they ride on this token only, never on the user.
    issueToken(user, grants = {}) {
      const t = token();
      store.update((d) => {
        d.tokens[t] = { email: user.email, createdAt: Date.now(), ...grants };
      });
      return t;
    },
    grantsOfToken(t) {
      const { email, createdAt, ...grants } = (t && data().tokens[t]) || {};
      return grants;
    },
    userForToken(t) {
      const entry = t ? data().tokens[t] : undefined;
      return entry ? data().users[entry.email] : undefined;
    },
    // Changes a user's stored profile fields and answers the user.
    updateUser(email, patch) {
      return store.update((d) => Object.assign(d.users[email], patch));
    },
    profile,
    // The user of a request's bearer token, or a 401.
    requireUser(bearer) {
      const user = identity.userForToken(bearer);
      if (!user) throw new ctx.HttpError(401, 'invalid or expired access token');
      return user;
    },
  };
  ctx.identity = identity;

  ctx.route('identity', 'POST', '/api/gatewyn/auth/desktop/exchange', ({ body }) => {
    const code = typeof body?.code === 'string' ? body.code.trim() : '';
    const entry = data().codes[code];
    if (!code || !entry) throw new ctx.HttpError(400, 'invalid or used sign-in code');
    store.update((d) => delete d.codes[code]);
    if (entry.expires < Date.now()) throw new ctx.HttpError(400, 'sign-in code expired');
    const user = data().users[entry.email];
    return { json: { data: { access_token: identity.issueToken(user), token_type: 'Bearer' } } };
  });

  ctx.route('identity', 'GET', '/api/gatewyn/auth/me', ({ bearer }) => ({
    json: { data: profile(identity.requireUser(bearer)) },
  }));

  ctx.route('identity', 'GET', '/api/gatewyn/auth/logout', ({ bearer }) => {
    identity.requireUser(bearer);
    store.update((d) => delete d.tokens[bearer]);
    return { json: { data: { ok: true } } };
  });

  // Company sign-in with a password, invites and company switches: the development company
  // (company.mjs) answers them; without it they are refused with the service's error shape.
  ctx.route('identity', 'POST', '/api/gatewyn/auth/local/login', () => {
    throw new ctx.HttpError(403, 'local login is not enabled on the development cloud');
  });
  for (const path of ['/api/gatewyn/auth/company/invite/accept', '/api/gatewyn/auth/company/switch']) {
    ctx.route('identity', 'POST', path, ({ bearer }) => {
      identity.requireUser(bearer);
      throw new ctx.HttpError(404, 'no companies on the development cloud');
    });
  }

  // Phone binding. The code is not sent anywhere: the development cloud logs it, and answers it
  // on /__dev/phone-code for tests.
  const validPhone = (p) => typeof p === 'string' && /^1[3-9]\d{9}$/.test(p.trim());
  ctx.route('identity', 'POST', '/api/v1/auth/phone_code', ({ body, bearer }) => {
    identity.requireUser(bearer);
    const phone = body?.phone;
    if (!validPhone(phone)) throw new ctx.HttpError(400, 'invalid phone number');
    const code = String(randomInt(100000, 1000000));
    store.update((d) => {
      d.phoneCodes[phone.trim()] = { code, expires: Date.now() + PHONE_CODE_LIFETIME_MS };
    });
    console.error(`[devcloud] phone code for ${phone.trim()}: ${code}`);
    return { json: { data: { sent: true } } };
  });
  ctx.route('identity', 'GET', '/__dev/phone-code', ({ query }) => ({
    json: { code: data().phoneCodes[String(query.phone ?? '').trim()]?.code ?? null },
  }));
  ctx.route('identity', 'POST', '/api/v1/auth/bind_phone', ({ body, bearer }) => {
    const user = identity.requireUser(bearer);
    const phone = String(body?.phone ?? '').trim();
    const entry = data().phoneCodes[phone];
    if (!validPhone(phone)) throw new ctx.HttpError(400, 'invalid phone number');
    if (!entry || entry.code !== String(body?.code ?? '').trim() || entry.expires < Date.now())
      throw new ctx.HttpError(400, 'invalid verification code');
    const holder = Object.values(data().users).find((u) => u.phone === '+86' + phone && u.email !== user.email);
    if (holder && body?.force !== true) throw new ctx.HttpError(409, 'phone already bound to another account');
    store.update((d) => {
      if (holder) d.users[holder.email].phone = '';
      d.users[user.email].phone = '+86' + phone;
      delete d.phoneCodes[phone];
    });
    return { json: { data: profile(data().users[user.email]) } };
  });
}
