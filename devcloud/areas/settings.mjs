// The profile settings of the identity service: the signed-in user's nickname (and the interface
// preferences the same request may carry), so the settings screen's change shows on the next
// profile read.
const MAX_NICKNAME = 32;

export default function setup(ctx) {
  ctx.route('identity', 'PUT', '/api/gatewyn/auth/me', ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new ctx.HttpError(400, 'request body must be a JSON object');
    const patch = {};
    if ('nickname' in body) {
      const nickname = typeof body.nickname === 'string' ? body.nickname.trim() : '';
      if (!nickname) throw new ctx.HttpError(400, 'nickname must not be empty');
      if ([...nickname].length > MAX_NICKNAME) throw new ctx.HttpError(400, `nickname must be at most ${MAX_NICKNAME} characters`);
      // Control characters would break the places the name is shown.
      if (/[\u0000-\u001f\u007f]/.test(nickname)) throw new ctx.HttpError(400, 'nickname must not contain control characters');
      patch.nickname = nickname;
    }
    if ('ui_theme' in body) {
      if (!['light', 'dark', 'system'].includes(body.ui_theme)) throw new ctx.HttpError(400, 'ui_theme must be light, dark or system');
      patch.uiTheme = body.ui_theme;
    }
    if ('language' in body) {
      if (!['Chinese', 'English'].includes(body.language)) throw new ctx.HttpError(400, 'language must be Chinese or English');
      patch.language = body.language;
    }
    const updated = ctx.identity.updateUser(user.email, patch);
    return { json: { success: true, code: 0, data: ctx.identity.profile(updated) } };
  });
}
