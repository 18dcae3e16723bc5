// A development company, so the enterprise sign-in and team spaces can be tried: "Development
// Company" (`devco`, teams `eng` and `ops`). Accounts whose e-mail address ends in
// "@<HALVON_DEVCLOUD_COMPANY_DOMAIN>" ("company.dev" unless set; "off" turns the company off) are
// its members, and so is anybody who accepts its invite code. Its administrator
// "admin@<domain>" may also sign in with a password (local login), but only when
// HALVON_DEVCLOUD_ADMIN_PASSWORD is set: there is no built-in password. The invite code is
// HALVON_DEVCLOUD_INVITE_CODE, or a random one answered on /__dev/invite-code.
// Which company, teams and role a request acts with comes from the sign-in token and the
// records kept here, never from what the client says about itself: the company headers only
// choose among the companies and teams the user belongs to, and the administrator role comes
// only with a token of the password sign-in.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto';

export const DEV_COMPANY = {
  id: 'devco',
  name: 'Development Company',
  teams: [
    { id: 'eng', name: 'Engineering' },
    { id: 'ops', name: 'Operations' },
  ],
};

/** The company's e-mail domain, or '' when the company is off. */
export function companyDomain(env) {
  const domain = String(env.HALVON_DEVCLOUD_COMPANY_DOMAIN ?? 'company.dev').trim().toLowerCase();
  return domain === 'off' ? '' : domain;
}

/** Whether a user of the identity service belongs to the development company. */
export function isCompanyMember(user, env) {
  const domain = companyDomain(env);
  if (!domain || !user) return false;
  return user.email.endsWith('@' + domain) || (user.companies ?? []).includes(DEV_COMPANY.id);
}

export const adminEmail = (env) => 'admin@' + companyDomain(env);

/** The teams of the development company a member belongs to: all of them unless set otherwise. */
export function teamsOf(user) {
  const set = user?.companyTeams?.[DEV_COMPANY.id];
  return Array.isArray(set) ? set : DEV_COMPANY.teams.map((t) => t.id);
}

const commaList = (value) =>
  String(value ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);

/**
 * The company and teams a request acts in: the company the X-Gatewyn-Company-Id header names,
 * and the teams X-Gatewyn-Current-Team-Ids names (all of the member's when it names none), each
 * checked against the user's own memberships; anything else is refused with a 403.
 */
export function companyAccess(ctx, user, headers) {
  const companyId = String(headers['x-gatewyn-company-id'] ?? '').trim();
  if (!companyId) throw new ctx.HttpError(403, 'the request names no company (X-Gatewyn-Company-Id)');
  if (companyId !== DEV_COMPANY.id || !isCompanyMember(user, ctx.env))
    throw new ctx.HttpError(403, `not a member of company ${companyId}`);
  const memberOf = teamsOf(user);
  const asked = commaList(headers['x-gatewyn-current-team-ids']);
  const stranger = asked.find((team) => !memberOf.includes(team));
  if (stranger !== undefined) throw new ctx.HttpError(403, `not a member of team ${stranger}`);
  return { companyId, memberOf, teamIds: asked.length ? asked : memberOf };
}

// Same-length digests, so the comparison takes the same time whatever the guess.
const digest = (text, salt) => scryptSync(String(text), salt, 32);

export default function setup(ctx) {
  const domain = companyDomain(ctx.env);
  if (!domain) return;
  const store = ctx.store('company', { inviteCode: '' });
  if (!store.data.inviteCode) store.update((d) => (d.inviteCode = randomBytes(6).toString('hex')));
  const inviteCode = String(ctx.env.HALVON_DEVCLOUD_INVITE_CODE ?? '').trim() || store.data.inviteCode;
  const salt = randomBytes(16);
  const password = String(ctx.env.HALVON_DEVCLOUD_ADMIN_PASSWORD ?? '');
  const passwordDigest = password ? digest(password, salt) : null;
  const admin = adminEmail(ctx.env);

  const bearerOf = (headers) => String(headers.authorization ?? '').replace(/^Bearer\s+/i, '').trim();
  const member = (headers) => {
    const bearer = bearerOf(headers);
    const user = bearer ? ctx.identity.userForToken(bearer) : undefined;
    return isCompanyMember(user, ctx.env) ? user : null;
  };
  // Only a token of the password sign-in makes its holder the administrator: the ordinary
  // e-mail sign-in of the administrator's address proves no more than the address.
  const adminGrant = { companyRole: 'admin' };
  const isAdminToken = (bearer, user) =>
    user.email === admin && ctx.identity.grantsOfToken(bearer).companyRole === adminGrant.companyRole;

  // The signed-in profile of a member names the company, its teams and the member's capabilities.
  ctx.route(
    'identity',
    'GET',
    '/api/gatewyn/auth/me',
    ({ headers }) => {
      const user = member(headers);
      const isAdmin = isAdminToken(bearerOf(headers), user);
      const teams = DEV_COMPANY.teams.filter((t) => teamsOf(user).includes(t.id));
      const current = {
        id: DEV_COMPANY.id,
        name: DEV_COMPANY.name,
        status: 'active',
        team_ids: teams.map((t) => t.id),
        teams: teams.map((t) => t.name),
        capabilities: ['template.use', 'template.publish', ...(isAdmin ? ['company.admin'] : [])],
      };
      return {
        json: {
          data: {
            ...ctx.identity.profile(user),
            company_id: DEV_COMPANY.id,
            company_name: DEV_COMPANY.name,
            company_role: isAdmin ? 'admin' : 'member',
            current_company: current,
            companies: [current],
            current_team_ids: current.team_ids,
          },
        },
      };
    },
    { first: true, when: (headers) => !!member(headers) },
  );

  // Password sign-in of company members: only the administrator has a password.
  ctx.route('identity', 'POST', '/api/gatewyn/auth/local/login', ({ body }) => {
    if (!passwordDigest) throw new ctx.HttpError(403, 'local login is not enabled on the development cloud');
    const username = String(body?.username ?? '').trim().toLowerCase();
    const given = digest(body?.password ?? '', salt);
    const known = username === admin || username === 'admin';
    if (!timingSafeEqual(given, passwordDigest) || !known) throw new ctx.HttpError(401, 'invalid username or password');
    const user = ctx.identity.userForEmail(admin);
    return { json: { data: { access_token: ctx.identity.issueToken(user, adminGrant), token_type: 'Bearer' } } };
  });

  ctx.route('identity', 'POST', '/api/gatewyn/auth/company/invite/accept', ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    const given = Buffer.from(String(body?.invite_code ?? '').trim());
    const want = Buffer.from(inviteCode);
    if (given.length !== want.length || !timingSafeEqual(given, want)) throw new ctx.HttpError(400, 'invalid invite code');
    if (!isCompanyMember(user, ctx.env))
      ctx.identity.updateUser(user.email, { companies: [...(user.companies ?? []), DEV_COMPANY.id] });
    return { json: { data: { access_token: ctx.identity.issueToken(user), token_type: 'Bearer' } } };
  });

  ctx.route('identity', 'POST', '/api/gatewyn/auth/company/switch', ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    if (String(body?.company_id ?? '').trim() !== DEV_COMPANY.id || !isCompanyMember(user, ctx.env))
      throw new ctx.HttpError(403, 'not a member of that company');
    const grants = isAdminToken(bearer, user) ? adminGrant : {};
    return { json: { data: { access_token: ctx.identity.issueToken(user, grants), token_type: 'Bearer' } } };
  });

  // For tests and for trying it by hand, like the phone codes of the identity area.
  ctx.route('identity', 'GET', '/__dev/invite-code', () => ({ json: { code: inviteCode } }));

  // Puts a member into some of the company's teams (they start in all), so that team spaces
  // can be tried from both sides.
  ctx.route('identity', 'POST', '/__dev/company/teams', ({ body }) => {
    const email = String(body?.email ?? '').trim().toLowerCase();
    const teams = body?.team_ids;
    const known = DEV_COMPANY.teams.map((t) => t.id);
    if (!email) throw new ctx.HttpError(400, 'email is required');
    if (!Array.isArray(teams) || !teams.every((t) => known.includes(t)))
      throw new ctx.HttpError(400, `team_ids must list teams of ${DEV_COMPANY.id}: ${known.join(', ')}`);
    const user = ctx.identity.userForEmail(email);
    if (!isCompanyMember(user, ctx.env)) throw new ctx.HttpError(403, `not a member of company ${DEV_COMPANY.id}`);
    const updated = ctx.identity.updateUser(user.email, {
      companyTeams: { ...user.companyTeams, [DEV_COMPANY.id]: [...new Set(teams)] },
    });
    return { json: { email: updated.email, team_ids: teamsOf(updated) } };
  });
}
