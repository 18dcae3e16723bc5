// The identity service's file store and the feedback report: a private upload answers its file
// id and address; a report names uploaded files of the same user. Each report also posts an event
// notification to the user's inbox. `GET /__dev/feedback` lists the signed-in user's reports
// with each bundle's size, for tests and for a developer checking what was sent.
import { randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseMultipart } from './ocr.mjs';

const MAX_UPLOAD = 64 * 1024 * 1024;

export default function setup(ctx) {
  const store = ctx.store('feedback', { files: {}, reports: [] });
  const dir = path.join(ctx.dataDir, 'uploads');

  ctx.route('identity', 'POST', '/api/files/upload/v2', ({ bearer, raw, headers }) => {
    const user = ctx.identity.requireUser(bearer);
    if (raw.length > MAX_UPLOAD) throw new ctx.HttpError(413, 'file too large');
    const parts = parseMultipart(raw, headers['content-type']);
    const file = parts?.find((p) => p.name === 'file');
    if (!file) throw new ctx.HttpError(400, 'a file part is required');
    const isPublic = parts.find((p) => p.name === 'is_public')?.data.toString('utf8') === 'true';
    const id = randomUUID();
    mkdirSync(dir, { recursive: true });
    // The stored name is the id alone: the client's file name never becomes a path here.
    writeFileSync(path.join(dir, id), file.data);
    store.update((d) => {
      d.files[id] = { owner: user.id, name: file.filename ?? 'file', type: file.type ?? '', size: file.data.length, is_public: isPublic };
    });
    return { json: { success: true, data: { file_id: id, url: `${ctx.urls.identity}/api/files/${id}` } } };
  });

  ctx.route('identity', 'GET', '/api/files/:id', ({ bearer, params }) => {
    const user = ctx.identity.requireUser(bearer);
    const f = store.data.files[params.id];
    if (!f || f.owner !== user.id) throw new ctx.HttpError(404, 'file not found');
    return { headers: { 'content-type': f.type || 'application/octet-stream' }, body: readFileSync(path.join(dir, params.id)) };
  });

  ctx.route('identity', 'POST', '/api/gatewyn/auth/user_feedback_v2', ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    const description = typeof body?.description === 'string' ? body.description.trim() : '';
    const ids = Array.isArray(body?.attachment_file_ids) ? body.attachment_file_ids : [];
    if (!description) throw new ctx.HttpError(400, 'description is required');
    if (description.length > 2000) throw new ctx.HttpError(400, 'description is too long');
    for (const id of ids) if (typeof id !== 'string' || store.data.files[id]?.owner !== user.id) throw new ctx.HttpError(400, 'unknown attachment file id');
    const report = { id: randomUUID(), user_id: user.id, description, attachment_file_ids: ids, created_at: new Date().toISOString() };
    store.update((d) => d.reports.push(report));
    ctx.inbox?.add(user, { topic: 'task', title: 'Feedback received', summary: `Thank you. We received your report "${description.slice(0, 60)}".` });
    return { json: { success: true, data: { id: report.id } } };
  });

  ctx.route('identity', 'GET', '/__dev/feedback', ({ bearer }) => {
    const user = ctx.identity.requireUser(bearer);
    const reports = store.data.reports
      .filter((r) => r.user_id === user.id)
      .map((r) => ({ ...r, files: r.attachment_file_ids.map((id) => ({ id, ...store.data.files[id] })) }));
    return { json: { data: reports } };
  });
}
