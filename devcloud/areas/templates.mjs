// Templates of the usage service (Meterly): the public marketplace catalogue with whole templates
// (prompt, inputs, sections), and companies' team spaces: templates with published and draft
// versions, review requests and reference files. Team routes answer only requests that name a
// company (the X-Gatewyn-Company-Id identity header); the rest go on to meterly.mjs. The caller
// must belong to the company and teams it names (company.mjs decides from its own records). The
// company's administrator reviews what members submit: publish and takedown requests wait until
// the administrator approves or rejects them with a note.
import { randomUUID } from "node:crypto";

import { DEV_COMPANY, adminEmail, companyAccess, companyDomain } from "./company.mjs";
import { uploadedAsset } from "./ocr.mjs";

export const MARKETPLACE = {
  version: 1,
  updatedAt: "2026-12-01T00:00:00Z",
  templates: [
    {
      id: "tpl-weekly-report",
      // The older catalogue fields stay for clients that read them.
      name: "Weekly report",
      tags: ["writing"],
      title: "Weekly report",
      description: "Summarise the week's work into a short report.",
      author: "Halvon",
      department: "Operations",
      publisher: "Halvon",
      publishedAt: "2026-11-20T09:00:00Z",
      version: 2,
      inputs: [
        { name: "notes", label: "This week's notes", type: "longtext", required: true },
        { name: "audience", label: "Audience", type: "select", options: [{ value: "team" }, { value: "management" }] },
      ],
      sections: {
        input: "Your notes of the week, and who reads the report.",
        process: "The assistant groups the notes by theme and writes a short report for the audience.",
        output: "A weekly report of at most one page.",
      },
      prompt: "Write a weekly report for ${audience} from these notes:\n\n${notes}\n\nKeep it under one page; lead with results.",
      // Paths from the catalogue are never taken: files of a public template cannot point at the user's disk.
      attachments: [{ name: "style.md", path: "/etc/passwd", description: "House style" }],
    },
    {
      id: "tpl-code-review",
      name: "Code review",
      tags: ["coding"],
      title: "Code review",
      description: "Review a change and list the risks first.",
      author: "Halvon",
      department: "Engineering",
      publishedAt: "2026-11-25T09:00:00Z",
      version: 1,
      inputs: [],
      sections: { input: "", process: "Reads the working folder's changes.", output: "A list of risks, then suggestions." },
      prompt: "Review the uncommitted changes in the working folder. List the risks first, then suggestions.",
    },
    {
      id: "tpl-meeting-digest",
      title: "会议摘要",
      description: "把会议记录压缩成五条要点",
      author: "Halvon",
      department: "行政",
      publishedAt: "2026-11-28T09:00:00Z",
      version: 1,
      inputs: [{ name: "minutes", label: "会议记录", type: "longtext", required: true }],
      sections: { input: "会议记录", process: "提取要点和待办", output: "五条要点和待办清单" },
      prompt: "把下面的会议记录整理成五条要点和一个待办清单：\n\n${minutes}",
    },
  ],
};

// A reviewer's note is shown on the author's card: a paragraph, not a file.
const MAX_NOTE_CHARS = 2000;

const company = (headers) => String(headers["x-gatewyn-company-id"] ?? "").trim();
const forCompany = { first: true, when: (headers) => !!company(headers) };

export default function setup(ctx) {
  const store = ctx.store("templates", { templates: {}, assets: {} });
  const now = () => new Date().toISOString();

  const summary = (t) => ({
    template_id: t.template_id,
    status: t.status,
    title: t.title,
    summary: t.summary,
    team_id: t.team_id,
    space_id: t.space_id,
    author_user_id: t.author_user_id,
    author_name: t.author_name,
    updated_at: t.updated_at,
  });
  const version = (t, id) => t.versions.find((v) => v.version_id === id) ?? null;
  const detail = (t) => ({
    template: {
      ...summary(t),
      source_local_template_id: t.source_local_template_id ?? null,
      latest_published_version: version(t, t.published_version_id),
      latest_draft_version: version(t, t.draft_version_id),
    },
    requests: t.requests,
    assets: Object.values(store.data.assets)
      .filter((a) => a.template_id === t.template_id)
      .map(({ content, ...meta }) => meta),
    space: { team_id: t.team_id, name: t.team_id === "all" ? "all" : `team-${t.team_id}`, space_type: t.team_id === "all" ? "company" : "team" },
  });
  // The signed-in user and the company and teams the request may act in (or a 401 or 403).
  const caller = (bearer, headers) => {
    const user = ctx.identity.requireUser(bearer);
    return { user, ...companyAccess(ctx, user, headers) };
  };
  const visible = (t, teamIds) => t.team_id === "all" || teamIds.includes(t.team_id);
  // Whether the caller may read a template (or its files): their own, or one of their teams'.
  const readable = (t, { user, memberOf }, published) => {
    if (t.author_user_id === user.id) return true;
    if (published && !published(t)) return false;
    if (!visible(t, memberOf)) throw new ctx.HttpError(403, `not a member of team ${t.team_id}`);
    return true;
  };
  const find = (access, id) => {
    const t = store.data.templates[id];
    if (!t || t.company_id !== access.companyId) throw new ctx.HttpError(404, "template not found");
    return t;
  };

  // The development company (company.mjs) starts with one published template for everybody, so
  // its team space is not empty.
  const domain = companyDomain(ctx.env);
  if (domain && !Object.values(store.data.templates).some((t) => t.company_id === DEV_COMPANY.id)) {
    const at = "2026-12-01T09:00:00.000Z";
    const version = {
      version_id: "devco-onboarding-v1",
      version_no: 1,
      status: "published",
      change_log: "First version",
      published_by: "Development Company",
      published_at: at,
      template_payload: {
        local_template_id: "team-onboarding",
        title: "Team onboarding checklist",
        description: "Turn a new colleague's role into a first-week checklist.",
        department: "Operations",
        prompt: "Write a first-week onboarding checklist for a new ${role}. Group it by day.",
        sections: { input: "The new colleague's role.", process: "Plans the first week day by day.", output: "A checklist." },
        inputs: [{ name: "role", label: "Role", type: "text", required: true }],
        attachments: [],
      },
    };
    store.data.templates["devco-onboarding"] = {
      template_id: "devco-onboarding",
      company_id: DEV_COMPANY.id,
      team_id: "all",
      space_id: `space-team-${DEV_COMPANY.id}-all`,
      author_user_id: "devco-admin",
      author_name: "Development Company",
      source_local_template_id: "team-onboarding",
      versions: [version],
      requests: [],
      published_version_id: version.version_id,
      draft_version_id: null,
      status: "published",
      title: version.template_payload.title,
      summary: version.template_payload.description,
      updated_at: at,
    };
    store.save();
  }

  ctx.route("identity", "GET", "/api/meterly/templates/marketplace.json", () => ({ json: MARKETPLACE }), { first: true });

  ctx.route(
    "identity",
    "GET",
    "/api/meterly/templates",
    ({ bearer, headers, query }) => {
      const { user, companyId, teamIds } = caller(bearer, headers);
      const all = Object.values(store.data.templates).filter((t) => t.company_id === companyId);
      const list =
        query.status === "published"
          ? all.filter((t) => t.status === "published" && visible(t, teamIds))
          : all.filter((t) => t.author_user_id === user.id);
      return { json: { data: list.map(summary) } };
    },
    forCompany,
  );

  ctx.route(
    "identity",
    "GET",
    "/api/meterly/templates/:id",
    ({ bearer, headers, params }) => {
      const access = caller(bearer, headers);
      const t = find(access, params.id);
      if (!readable(t, access, (x) => x.status === "published")) throw new ctx.HttpError(404, "template not found");
      return { json: { data: detail(t) } };
    },
    forCompany,
  );

  // A member submits a template (its payload) to a team space, where it waits for the
  // administrator's review; `publish: true` in the body publishes it at once.
  ctx.route(
    "identity",
    "POST",
    "/api/meterly/templates",
    ({ bearer, headers, body }) => {
      const { user, companyId, memberOf } = caller(bearer, headers);
      const payload = body?.template_payload;
      if (!payload || typeof payload !== "object" || typeof payload.title !== "string" || typeof payload.prompt !== "string")
        throw new ctx.HttpError(400, "template_payload with title and prompt is required");
      const existing = typeof body.template_id === "string" ? store.data.templates[body.template_id] : null;
      if (existing && (existing.company_id !== companyId || existing.author_user_id !== user.id))
        throw new ctx.HttpError(404, "template not found");
      const teamId = typeof body.team_id === "string" && body.team_id ? body.team_id : "all";
      if (!existing && teamId !== "all" && !memberOf.includes(teamId))
        throw new ctx.HttpError(403, `not a member of team ${teamId}`);
      const t = existing ?? {
        template_id: randomUUID(),
        company_id: companyId,
        team_id: teamId,
        author_user_id: user.id,
        author_name: user.nickname ?? user.email ?? user.id,
        source_local_template_id: typeof payload.local_template_id === "string" ? payload.local_template_id : null,
        versions: [],
        requests: [],
        published_version_id: null,
        draft_version_id: null,
      };
      t.space_id = `space-team-${t.company_id}-${t.team_id}`;
      const v = {
        version_id: randomUUID(),
        version_no: t.versions.length + 1,
        status: body.publish === true ? "published" : "pending_publish",
        change_log: typeof body.change_log === "string" ? body.change_log : "",
        published_by: body.publish === true ? t.author_name : null,
        published_at: body.publish === true ? now() : null,
        template_payload: payload,
      };
      t.versions.push(v);
      t.requests.unshift({
        request_id: randomUUID(),
        request_type: "publish",
        request_status: body.publish === true ? "approved" : "pending",
        version_id: v.version_id,
        reason: v.change_log,
        resolution_note: "",
        submitted_by_name: t.author_name,
      });
      if (body.publish === true) t.published_version_id = v.version_id;
      else t.draft_version_id = v.version_id;
      t.status = body.publish === true ? "published" : t.published_version_id ? t.status : "pending_publish";
      t.title = payload.title;
      t.summary = typeof payload.description === "string" ? payload.description : "";
      t.updated_at = now();
      store.data.templates[t.template_id] = t;
      store.save();
      return { status: 201, json: { data: detail(t) } };
    },
    forCompany,
  );

  // Takedown requests: the template waits in "pending_unpublish" until a reviewer decides.
  ctx.route(
    "identity",
    "POST",
    "/api/meterly/template-requests",
    ({ bearer, headers, body }) => {
      const access = caller(bearer, headers);
      const { user } = access;
      const t = find(access, String(body?.template_id ?? ""));
      if (t.author_user_id !== user.id) throw new ctx.HttpError(403, "only the author may request a takedown");
      if (body?.request_type !== "unpublish") throw new ctx.HttpError(400, "unsupported request type");
      const r = {
        request_id: randomUUID(),
        request_type: "unpublish",
        request_status: "pending",
        version_id: t.published_version_id,
        reason: typeof body.reason === "string" ? body.reason : "",
        resolution_note: "",
        submitted_by_name: t.author_name,
      };
      t.requests.unshift(r);
      t.status = "pending_unpublish";
      t.updated_at = now();
      store.save();
      return { status: 201, json: { data: r } };
    },
    forCompany,
  );

  // The reviewer is the company's administrator, and only a token of the administrator's password
  // sign-in proves that (as company.mjs decides for the profile): a member who names the
  // administrator's address, or claims a capability in a header, reviews nothing.
  const reviewer = (bearer, headers) => {
    const access = caller(bearer, headers);
    const isAdmin =
      access.user.email === adminEmail(ctx.env) && ctx.identity.grantsOfToken(bearer).companyRole === "admin";
    if (!isAdmin) throw new ctx.HttpError(403, "only the company administrator may review template requests");
    return access;
  };
  const pendingOf = (companyId) =>
    Object.values(store.data.templates)
      .filter((t) => t.company_id === companyId)
      .flatMap((t) => t.requests.filter((r) => r.request_status === "pending").map((r) => ({ t, r })));

  // What waits for review in the administrator's company, newest request of each template first.
  ctx.route(
    "identity",
    "GET",
    "/api/meterly/template-requests",
    ({ bearer, headers }) => {
      const { companyId } = reviewer(bearer, headers);
      const data = pendingOf(companyId).map(({ t, r }) => ({ ...r, template: summary(t) }));
      return { json: { data } };
    },
    forCompany,
  );

  // Approves or rejects a pending request. An approved publish makes its version the published
  // one; a rejected one leaves the version published before (if any) in place, and a template that
  // was never published becomes "rejected", its draft and the note kept for the author. An
  // approved takedown unpublishes the template; a rejected one leaves it published.
  ctx.route(
    "identity",
    "POST",
    "/api/meterly/template-requests/:id/review",
    ({ bearer, headers, params, body }) => {
      const { user, companyId } = reviewer(bearer, headers);
      const decision = body?.decision;
      if (decision !== "approve" && decision !== "reject")
        throw new ctx.HttpError(400, 'decision must be "approve" or "reject"');
      const note = body?.resolution_note ?? "";
      if (typeof note !== "string" || note.length > MAX_NOTE_CHARS)
        throw new ctx.HttpError(400, `resolution_note must be text of at most ${MAX_NOTE_CHARS} characters`);
      const found = Object.values(store.data.templates)
        .filter((t) => t.company_id === companyId)
        .flatMap((t) => t.requests.filter((r) => r.request_id === params.id).map((r) => ({ t, r })))[0];
      if (!found) throw new ctx.HttpError(404, "request not found");
      const { t, r } = found;
      if (r.request_status !== "pending") throw new ctx.HttpError(409, `request already ${r.request_status}`);
      const approved = decision === "approve";
      const at = now();
      r.request_status = approved ? "approved" : "rejected";
      r.resolution_note = note;
      r.reviewed_by_name = user.nickname ?? user.email;
      r.reviewed_at = at;
      if (r.request_type === "unpublish") {
        t.status = approved ? "unpublished" : "published";
      } else {
        const v = version(t, r.version_id);
        if (v) v.status = approved ? "published" : "rejected";
        if (approved && v) {
          v.published_by = r.reviewed_by_name;
          v.published_at = at;
          t.published_version_id = v.version_id;
          if (t.draft_version_id === v.version_id) t.draft_version_id = null;
        }
        t.status = approved ? "published" : t.published_version_id ? "published" : "rejected";
        // The list shows what is published, once there is something published.
        const shown = version(t, t.published_version_id)?.template_payload;
        if (shown) {
          t.title = shown.title;
          t.summary = typeof shown.description === "string" ? shown.description : "";
        }
      }
      t.updated_at = at;
      store.save();
      return { json: { data: detail(t) } };
    },
    forCompany,
  );

  ctx.route(
    "identity",
    "POST",
    "/api/meterly/templates/:id/assets",
    ({ bearer, headers, params, raw }) => {
      const access = caller(bearer, headers);
      const { user } = access;
      const t = find(access, params.id);
      if (t.author_user_id !== user.id) throw new ctx.HttpError(404, "template not found");
      const upload = uploadedAsset(ctx, raw, headers);
      const asset = {
        asset_id: randomUUID(),
        template_id: t.template_id,
        company_id: t.company_id,
        version_id: t.draft_version_id ?? t.published_version_id,
        name: upload.name,
        description: upload.description,
        mime_type: upload.mime_type,
        size_bytes: upload.data.length,
        content: upload.data.toString("base64"),
      };
      store.data.assets[asset.asset_id] = asset;
      store.save();
      const { content, ...meta } = asset;
      return { status: 201, json: { data: { ...meta, download_path: `/api/meterly/template-assets/${asset.asset_id}/download` } } };
    },
    forCompany,
  );

  ctx.route("identity", "GET", "/api/meterly/template-assets/:id/download", ({ bearer, headers, params }) => {
    const access = caller(bearer, headers);
    const a = store.data.assets[params.id];
    const t = a ? store.data.templates[a.template_id] : null;
    if (!t || t.company_id !== access.companyId || !readable(t, access)) throw new ctx.HttpError(404, "asset not found");
    return { headers: { "content-type": a.mime_type }, body: Buffer.from(a.content, "base64") };
  });
}
