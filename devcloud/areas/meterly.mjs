// The template side of the usage service (Meterly): a public marketplace catalogue, a signed-in
// user's templates and their assets, template requests, and company members' API keys.
import { randomBytes, randomUUID } from "node:crypto";

import { DEV_COMPANY, isCompanyMember } from "./company.mjs";
import { uploadedAsset } from "./ocr.mjs";

const MARKETPLACE = {
  version: 1,
  templates: [
    {
      id: "tpl-weekly-report",
      name: "Weekly report",
      description: "Summarise the week's work into a short report.",
      tags: ["writing"],
    },
    {
      id: "tpl-code-review",
      name: "Code review",
      description: "Review a change and list the risks first.",
      tags: ["coding"],
    },
  ],
};

export default function setup(ctx) {
  const store = ctx.store("meterly", { templates: {}, assets: {}, requests: [], apiKeys: {} });
  const owned = (user, id) => {
    const t = store.data.templates[id];
    if (!t || t.owner !== user.id) throw new ctx.HttpError(404, "template not found");
    return t;
  };
  const shown = ({ owner, ...rest }) => rest;

  ctx.route("identity", "GET", "/api/meterly/templates/marketplace.json", () => ({ json: MARKETPLACE }));

  ctx.route("identity", "GET", "/api/meterly/templates", ({ bearer }) => {
    const user = ctx.identity.requireUser(bearer);
    const list = Object.values(store.data.templates).filter((t) => t.owner === user.id);
    return { json: { data: list.map(shown) } };
  });

  ctx.route("identity", "POST", "/api/meterly/templates", ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    const name = typeof body?.name === "string" ? body.name.trim() : "";
    if (!name) throw new ctx.HttpError(400, "template name is required");
    const now = new Date().toISOString();
    const t = { id: randomUUID(), owner: user.id, name, content: body.content ?? null, created_at: now, updated_at: now };
    store.data.templates[t.id] = t;
    store.save();
    return { status: 201, json: { data: shown(t) } };
  });

  ctx.route("identity", "GET", "/api/meterly/templates/:id", ({ bearer, params }) => ({
    json: { data: shown(owned(ctx.identity.requireUser(bearer), params.id)) },
  }));

  const update = ({ bearer, params, body }) => {
    const t = owned(ctx.identity.requireUser(bearer), params.id);
    if (typeof body?.name === "string" && body.name.trim()) t.name = body.name.trim();
    if (body && "content" in body) t.content = body.content;
    t.updated_at = new Date().toISOString();
    store.save();
    return { json: { data: shown(t) } };
  };
  ctx.route("identity", "PUT", "/api/meterly/templates/:id", update);
  ctx.route("identity", "PATCH", "/api/meterly/templates/:id", update);

  ctx.route("identity", "DELETE", "/api/meterly/templates/:id", ({ bearer, params }) => {
    owned(ctx.identity.requireUser(bearer), params.id);
    delete store.data.templates[params.id];
    for (const [id, a] of Object.entries(store.data.assets)) if (a.template_id === params.id) delete store.data.assets[id];
    store.save();
    return { json: { data: { deleted: true } } };
  });

  ctx.route("identity", "POST", "/api/meterly/templates/:id/assets", ({ bearer, params, raw, headers }) => {
    const t = owned(ctx.identity.requireUser(bearer), params.id);
    const upload = uploadedAsset(ctx, raw, headers);
    const asset = {
      asset_id: randomUUID(),
      template_id: t.id,
      name: upload.name,
      description: upload.description,
      mime_type: upload.mime_type,
      size: upload.data.length,
      content: upload.data.toString("base64"),
    };
    store.data.assets[asset.asset_id] = asset;
    store.save();
    const { content, ...meta } = asset;
    return { status: 201, json: { data: { ...meta, url: `/api/meterly/template-assets/${asset.asset_id}` } } };
  });

  ctx.route("identity", "GET", "/api/meterly/template-assets/:id", ({ bearer, params }) => {
    const user = ctx.identity.requireUser(bearer);
    const a = store.data.assets[params.id];
    if (!a || store.data.templates[a.template_id]?.owner !== user.id) throw new ctx.HttpError(404, "asset not found");
    return { headers: { "content-type": a.mime_type }, body: Buffer.from(a.content, "base64") };
  });

  ctx.route("identity", "GET", "/api/meterly/template-requests", ({ bearer }) => {
    const user = ctx.identity.requireUser(bearer);
    return { json: { data: store.data.requests.filter((r) => r.user_id === user.id) } };
  });

  ctx.route("identity", "POST", "/api/meterly/template-requests", ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    const r = { id: randomUUID(), user_id: user.id, request: body ?? null, status: "received", created_at: new Date().toISOString() };
    store.data.requests.push(r);
    store.save();
    return { status: 201, json: { data: r } };
  });

  // Keys are random per company member and kept in the data directory; they open nothing. The
  // company named must be one the signed-in user belongs to (company.mjs keeps the records).
  ctx.route("identity", "POST", "/api/meterly/enterprise/users/api-key/ensure", ({ bearer, body }) => {
    const user = ctx.identity.requireUser(bearer);
    const company = typeof body?.company_id === "string" ? body.company_id.trim() : "";
    const member = typeof body?.enterprise_user_id === "string" ? body.enterprise_user_id.trim() : "";
    if (!company || !member) throw new ctx.HttpError(400, "company_id and enterprise_user_id are required");
    if (company !== DEV_COMPANY.id || !isCompanyMember(user, ctx.env))
      throw new ctx.HttpError(403, `not a member of company ${company}`);
    const key = `${company}/${member}`;
    const existing = store.data.apiKeys[key];
    const record = {
      company_id: company,
      enterprise_user_id: member,
      api_key: existing?.api_key ?? `dev-${randomBytes(16).toString("hex")}`,
      monthly_limit: Number.isInteger(body.monthly_limit) ? body.monthly_limit : 0,
      period_key: typeof body.period_key === "string" ? body.period_key : "",
      created: !existing,
    };
    store.data.apiKeys[key] = record;
    store.save();
    return { json: { data: record } };
  });
}
