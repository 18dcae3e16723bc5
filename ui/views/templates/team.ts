// Team-space templates: records from the template service's details, display names and
// departments, and where their reference files are kept.
import { normalizeInput, type TemplateAttachment, type TemplateInput, type TemplateRecord } from "./format";
import { asObject as obj } from "../../platform/json";

type Obj = Record<string, unknown>;
const txt = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" ? String(v) : "");

/**
 * One folder or file name for the cache: path separators, control characters and characters
 * that mean something to a shell are replaced; "." and ".." are refused.
 */
export function safeComponent(name: string): string | null {
  const cleaned = name
    .normalize("NFC")
    .replace(/[\u0000-\u001f\u007f/\\:*?"<>|]/g, "_")
    .trim()
    .slice(0, 120);
  if (!cleaned || /^\.+$/.test(cleaned)) return null;
  return cleaned;
}

/** The cache file of one reference file, or null when it would not stay under the cache folder. */
export function teamCachePath(appHome: string, templateId: string, fileName: string): string | null {
  const root = appHome.replace(/\/+$/, "") + "/enterprise-template-cache";
  const id = safeComponent(templateId);
  const name = safeComponent(fileName);
  if (!id || !name) return null;
  const path = `${root}/${id}/attachments/${name}`;
  const parts = path.slice(root.length + 1).split("/");
  if (parts.length !== 3 || parts.some((p) => p === "" || p === "." || p === "..")) return null;
  return path.startsWith(root + "/") ? path : null;
}

/**
 * Templates from the marketplace or a team space name their files; they never point at files
 * on this machine. Absolute, "~" and ".." paths are dropped.
 */
export function remoteAttachment(raw: unknown): TemplateAttachment | null {
  const r = obj(raw);
  const name = txt(r.name);
  if (!name) return null;
  const att: TemplateAttachment = { name, path: "" };
  const desc = txt(r.description);
  if (desc) att.description = desc;
  const size = typeof r.size === "number" ? r.size : typeof r.size_bytes === "number" ? r.size_bytes : undefined;
  if (size !== undefined && Number.isFinite(size)) att.size = size;
  const asset = txt(r.asset_id ?? r.assetId);
  if (asset) att.enterpriseAssetId = asset;
  const dl = txt(r.download_path ?? r.downloadPath);
  if (dl) att.enterpriseDownloadPath = dl;
  const mime = txt(r.mime_type ?? r.mimeType);
  if (mime) att.mimeType = mime;
  return att;
}

const PHONE_RE = /^\+?\d{7,15}$/;
const MASKED_PHONE_RE = /^\d{3}\*+\d{4}$/;
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isPhoneLike(s: string): boolean {
  const compact = s.replace(/[\s-]/g, "");
  return PHONE_RE.test(compact) || MASKED_PHONE_RE.test(compact);
}

export function preferredDisplayName(candidates: unknown[]): string {
  const list: string[] = [];
  for (const c of candidates) {
    const s = txt(c);
    if (s && !list.includes(s)) list.push(s);
  }
  return list.find((s) => !isPhoneLike(s) && !UUID_RE.test(s)) ?? list.find(isPhoneLike) ?? list[0] ?? "";
}

export interface TeamContext {
  teams: { id: string; name: string }[];
}

export function spaceLabel(space: Obj, ctx: TeamContext): string {
  const scope = txt(space.scope_label);
  if (scope) return scope;
  const team = txt(space.team_id);
  const name = txt(space.name);
  if (
    team.toLowerCase() === "all" ||
    name.toLowerCase() === "all" ||
    name === "团队空间 all" ||
    txt(space.space_type) === "company"
  )
    return "全员";
  const known = ctx.teams.find((t) => t.id === team);
  if (known?.name) return known.name;
  if (
    !name ||
    name.toLowerCase() === "all" ||
    name === "团队空间" ||
    /^(team-|space-team-)/.test(name) ||
    /^团队空间\s*team[-_]/.test(name)
  )
    return "未命名范围";
  return name;
}

function teamIdOf(template: Obj, space: Obj): string {
  const direct = txt(template.team_id) || txt(space.team_id);
  if (direct) return direct;
  const spaceId = txt(template.space_id);
  const parts = spaceId.split("-");
  return spaceId.startsWith("space-team-") && parts.length >= 4 ? parts[parts.length - 1] : "";
}

function timeOf(v: unknown): number | undefined {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim()) {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : undefined;
  }
  return undefined;
}

export function teamTemplateFromDetail(
  detail: unknown,
  opts: { allowDraftVersion: boolean; ownedByViewer?: boolean; visibleToTeam?: boolean },
  ctx: TeamContext = { teams: [] },
): TemplateRecord | null {
  const d = obj(detail);
  const template = obj(d.template);
  const status = txt(template.status);
  const published = obj(template.latest_published_version);
  const draft = obj(template.latest_draft_version);
  const has = (v: Obj) => Object.keys(v).length > 0;
  let version: Obj;
  if (opts.allowDraftVersion && status === "pending_publish") version = has(draft) ? draft : published;
  else version = has(published) ? published : opts.allowDraftVersion ? draft : {};
  const payload = obj(version.template_payload);
  const versionId = txt(version.version_id);
  const requests = (Array.isArray(d.requests) ? d.requests : []).map(obj);
  const isTakedown = (r: Obj) => txt(r.request_type) === "unpublish";
  const ofVersion = (r: Obj) => !!versionId && txt(r.version_id) === versionId;
  let request: Obj | undefined;
  if (status === "pending_unpublish" || status === "unpublished")
    request = requests.find((r) => isTakedown(r) && ofVersion(r)) ?? requests.find(isTakedown);
  else if (status === "pending_publish" || status === "published")
    request = requests.find((r) => !isTakedown(r) && ofVersion(r)) ?? requests.find((r) => !isTakedown(r));
  else request = requests[0];
  request ??= {};
  const space = obj(d.space);
  const id = txt(template.template_id) || txt(payload.local_template_id) || txt(template.source_local_template_id);
  const title = txt(payload.title) || txt(template.title);
  const prompt = typeof payload.prompt === "string" ? payload.prompt : "";
  if (!id || !title || !prompt.trim()) return null;
  const sections = obj(payload.sections);
  const inputs = (Array.isArray(payload.inputs) ? payload.inputs : [])
    .map(normalizeInput)
    .filter((x): x is TemplateInput => !!x);
  const attachments = (Array.isArray(payload.attachments) ? payload.attachments : [])
    .map(remoteAttachment)
    .filter((x): x is TemplateAttachment => !!x);
  const departments = [
    txt(obj(published.template_payload).department),
    txt(obj(draft.template_payload).department),
    spaceLabel(space, ctx),
  ];
  const order = ["published", "pending_publish", "pending_unpublish"].includes(status) ? [0, 1, 2] : [1, 0, 2];
  const displayDepartment = order.map((i) => departments[i]).find(Boolean) || txt(payload.department);
  const publishedAt = timeOf(version.published_at);
  const record: TemplateRecord = {
    id,
    title,
    description: txt(payload.description) || txt(template.summary),
    author: preferredDisplayName([
      request.submitted_by_name,
      template.author_name,
      payload.author,
      template.author_user_id,
    ]),
    department: txt(payload.department) || undefined,
    source: "public",
    origin: "team",
    inputs,
    sections: { input: txt(sections.input), process: txt(sections.process), output: txt(sections.output) },
    prompt,
    attachments,
    version: typeof version.version_no === "number" ? version.version_no : undefined,
    publisher: preferredDisplayName([version.published_by, template.author_name]) || undefined,
    publishedAt,
    changelog: txt(version.change_log) || undefined,
    enterpriseTemplateId: txt(template.template_id) || undefined,
    enterpriseSpaceId: txt(template.space_id) || undefined,
    enterpriseVersionId: versionId || undefined,
    enterpriseRequestId: txt(request.request_id) || undefined,
    enterpriseStatus: status || undefined,
    enterpriseAuthorUserId: txt(template.author_user_id) || undefined,
    enterpriseTeamId: teamIdOf(template, space) || undefined,
    enterpriseOwnedByViewer: !!opts.ownedByViewer,
    enterpriseVisibleToTeam: !!opts.visibleToTeam,
    enterpriseLatestRequestType: txt(request.request_type) || undefined,
    enterpriseLatestRequestStatus: txt(request.request_status) || undefined,
    enterpriseLatestChangeReason: txt(request.reason) || txt(version.change_log) || undefined,
    enterpriseLatestReviewNote: txt(request.resolution_note) || undefined,
    enterpriseDisplayDepartment: displayDepartment || undefined,
    modifiedAt: timeOf(template.updated_at) ?? publishedAt,
  };
  for (const k of Object.keys(record) as (keyof TemplateRecord)[]) if (record[k] === undefined) delete record[k];
  return record;
}

/**
 * A local copy takes the team-space state of the template it was published as, with the latest
 * request's outcome: the detail view shows a rejected copy's review note from it.
 */
export function mergeTeamState(local: TemplateRecord, team: TemplateRecord, publishedDetail: unknown): TemplateRecord {
  const template = obj(obj(publishedDetail).template);
  const published = obj(template.latest_published_version);
  const out: TemplateRecord = { ...local };
  if (typeof published.version_no === "number") out.version = published.version_no;
  const by = txt(published.published_by);
  if (by) out.publisher = by;
  const at = timeOf(published.published_at);
  if (at !== undefined) out.publishedAt = at;
  const log = txt(published.change_log);
  if (log) out.changelog = log;
  if (team.enterpriseStatus) out.enterpriseStatus = team.enterpriseStatus;
  const vid = txt(published.version_id);
  if (vid) out.enterpriseVersionId = vid;
  for (const k of [
    "enterpriseRequestId",
    "enterpriseAuthorUserId",
    "enterpriseTeamId",
    "enterpriseOwnedByViewer",
    "enterpriseVisibleToTeam",
    "enterpriseDisplayDepartment",
    "enterpriseLatestRequestType",
    "enterpriseLatestRequestStatus",
    "enterpriseLatestChangeReason",
    "enterpriseLatestReviewNote",
  ] as const)
    if (team[k] !== undefined) (out as unknown as Obj)[k] = team[k];
  return out;
}

export function identityHeaders(a: {
  companyId?: string;
  userId?: string;
  username?: string;
  nickname?: string;
  email?: string;
  permissions?: string[];
  teamIds?: string[];
}): Record<string, string> {
  const h: Record<string, string> = {};
  const put = (k: string, v: string | undefined) => {
    const s = (v ?? "").trim();
    if (s) h[k] = s;
  };
  put("X-Gatewyn-Company-Id", a.companyId);
  put("X-Gatewyn-User-Id", a.userId);
  put("X-Gatewyn-Username", a.username);
  put("X-Gatewyn-Nickname", a.nickname);
  put("X-Gatewyn-Email", a.email);
  put("X-Gatewyn-Permissions", (a.permissions ?? []).join(","));
  put("X-Gatewyn-Current-Team-Ids", (a.teamIds ?? []).join(","));
  return h;
}
