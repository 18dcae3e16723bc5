// The notification service (Bellwick): system announcements for every user and event
// notifications per user, read and deleted at the service. Other areas post a user's event
// notifications through `ctx.inbox.add(user, {...})` (the feedback area does, on each report), and
// `POST /__dev/notifications` adds one for the signed-in user, so the bell has something new.
import { randomBytes } from 'node:crypto';

const HOUR = 3600000;
const ANNOUNCEMENTS = [
  {
    id: 'ann-welcome',
    kind: 'system_notice',
    topic: 'system',
    priority: 'important',
    title: 'Welcome to Halvon',
    summary: 'This development cloud posts notifications here.',
    body: 'Announcements are marked read and removed on this computer only; event notifications are kept by the service.',
    action_label: 'Read more',
    action_url: 'https://example.com/halvon/welcome',
    hoursAgo: 30,
  },
];

export default function setup(ctx) {
  const store = ctx.store('inbox', { users: {} });

  const seed = (userId) => {
    const at = (h) => new Date(Date.now() - h * HOUR).toISOString();
    return [
      { id: 'evt-' + randomBytes(5).toString('hex'), user_id: userId, kind: 'event', topic: 'quota', priority: 'normal', title: 'Credits refreshed', summary: 'Your monthly credits have been granted.', body: 'Your plan granted its monthly credits. Open the credits page to see the balance.', created_at: at(2), status: 'unread' },
      { id: 'evt-' + randomBytes(5).toString('hex'), user_id: userId, kind: 'event', topic: 'device', priority: 'urgent', title: 'New sign-in', summary: 'Halvon Desktop signed in on this computer.', body: 'If this was not you, sign out everywhere from the account centre.', action_label: 'Account centre', action_url: ctx.urls.accountCentre + '/account', created_at: at(0.2), status: 'unread' },
    ];
  };
  const itemsOf = (user) =>
    store.update((d) => {
      if (!d.users[user.id]) d.users[user.id] = { items: seed(user.id) };
      return d.users[user.id].items;
    });
  const userOf = (bearer) => ctx.identity.requireUser(bearer);
  const announcements = () =>
    ANNOUNCEMENTS.map(({ hoursAgo, ...a }) => ({ ...a, published_at: new Date(Date.now() - hoursAgo * HOUR).toISOString() }));

  ctx.inbox = {
    add(user, fields) {
      itemsOf(user);
      const item = { id: 'evt-' + randomBytes(5).toString('hex'), user_id: user.id, kind: 'event', topic: 'system', priority: 'normal', status: 'unread', created_at: new Date().toISOString(), ...fields };
      store.update((d) => d.users[user.id].items.unshift(item));
      return item;
    },
  };

  const find = (user, id) => {
    const item = itemsOf(user).find((i) => i.id === id);
    if (!item) throw new ctx.HttpError(404, 'notification not found');
    return item;
  };

  ctx.route('identity', 'GET', '/api/bellwick/notifications', ({ bearer, query }) => {
    const user = userOf(bearer);
    const size = Math.min(100, Math.max(1, Number(query.page_size) || 50));
    const events = itemsOf(user).filter((i) => i.status !== 'deleted').slice(0, Math.min(size, Number(query.notification_limit) || size));
    const anns = announcements().slice(0, Number(query.announcement_limit) || 10);
    return { json: { success: true, data: { items: [...anns, ...events], total: anns.length + events.length } } };
  });

  ctx.route('identity', 'GET', '/api/bellwick/notifications/unread-count', ({ bearer }) => {
    const user = userOf(bearer);
    return { json: { success: true, data: { count: itemsOf(user).filter((i) => i.status === 'unread').length } } };
  });

  ctx.route('identity', 'PUT', '/api/bellwick/notifications/read-all', ({ bearer }) => {
    const user = userOf(bearer);
    itemsOf(user);
    store.update((d) => d.users[user.id].items.forEach((i) => i.status === 'unread' && (i.status = 'read')));
    return { json: { success: true, data: { ok: true } } };
  });

  ctx.route('identity', 'PUT', '/api/bellwick/notifications/:id/read', ({ bearer, params }) => {
    const user = userOf(bearer);
    find(user, params.id);
    store.update((d) => {
      const item = d.users[user.id].items.find((i) => i.id === params.id);
      if (item.status === 'unread') item.status = 'read';
    });
    return { json: { success: true, data: { id: params.id, status: 'read' } } };
  });

  ctx.route('identity', 'DELETE', '/api/bellwick/notifications/:id', ({ bearer, params }) => {
    const user = userOf(bearer);
    find(user, params.id);
    store.update((d) => {
      d.users[user.id].items = d.users[user.id].items.filter((i) => i.id !== params.id);
    });
    return { json: { success: true, data: { id: params.id } } };
  });

  ctx.route('identity', 'POST', '/__dev/notifications', ({ bearer, body }) => {
    const user = userOf(bearer);
    const b = body && typeof body === 'object' ? body : {};
    const text = (v, max) => (typeof v === 'string' ? v.slice(0, max) : undefined);
    const item = ctx.inbox.add(user, {
      title: text(b.title, 200) ?? 'Development notification',
      summary: text(b.summary, 500) ?? 'Posted through /__dev/notifications.',
      ...(text(b.action_url, 2000) ? { action_url: text(b.action_url, 2000), action_label: text(b.action_label, 60) ?? 'Open' } : {}),
      ...(text(b.priority, 20) ? { priority: text(b.priority, 20) } : {}),
    });
    return { status: 201, json: { success: true, data: item } };
  });
}
