// Team-space templates over the template service: requests through the native commands (with a
// direct request when the window has none), the list load, and the reference-file cache.
import { appLogger, createTraceId } from "../../platform/logger";
import { errorText } from "../../transport/invoke";
import { shellInvoke } from "../../transport/shell";
import { shellErrorCode } from "../../transport/shellError";
import { AUTH_IS_ENTERPRISE, getAuthSidecarSnapshot, useAuthStore } from "../../stores/auth";
import type { TemplateRecord } from "./format";
import { recordTeamState, resolveAppHome, shellFs } from "./library";
import { identityHeaders, teamCachePath, teamTemplateFromDetail, type TeamContext } from "./team";
import { asObject as obj } from "../../platform/json";
import { httpFetch } from "../../platform/fetch";

const log = appLogger.child({ component: "enterprise-template-client" });

type Obj = Record<string, unknown>;
const list = (v: unknown): string[] =>
  Array.isArray(v)
    ? v.map((x) => (typeof x === "string" || typeof x === "number" ? String(x) : "")).filter(Boolean)
    : [];

interface Member {
  token: string;
  base: string;
  companyId: string;
  userId: string;
  headers: Record<string, string>;
  teams: TeamContext["teams"];
}

function currentMember(): Member | null {
  const snap = getAuthSidecarSnapshot();
  const user = useAuthStore.getState().user;
  if (snap.phase !== "authenticated" || !snap.token || !user) return null;
  const raw = user.raw ?? {};
  const company = obj(raw.current_company);
  const companyId = user.companyId || String(company.id ?? company.company_id ?? "");
  // The signed-in account's record of its current company lists team ids with their names.
  const known = (Array.isArray(user.companies) ? user.companies : []).map(obj).find((c) => c.id === companyId);
  const teamsRaw = Array.isArray(company.teams) ? company.teams : [];
  const teams = known
    ? list(known.teamIds).map((id, i) => ({ id, name: list(known.teamNames)[i] ?? "" }))
    : teamsRaw
        .map(obj)
        .map((t) => ({ id: String(t.id ?? t.team_id ?? ""), name: String(t.name ?? t.department_name ?? "") }));
  const teamIds = teams.map((t) => t.id).filter(Boolean);
  const fallbackTeams = teamIds.length
    ? teamIds
    : list(raw.current_team_ids).length
      ? list(raw.current_team_ids)
      : list(obj(raw.current_access_context).current_team_ids);
  return {
    token: snap.token,
    base: snap.authApiBase,
    companyId,
    userId: user.id,
    teams,
    headers: identityHeaders({
      companyId,
      userId: user.id,
      username: user.username,
      nickname: user.nickname,
      email: user.email,
      permissions: list(known?.capabilities ?? company.capabilities ?? company.permissions),
      teamIds: fallbackTeams,
    }),
  };
}

// The native request path is missing when the window has no shell or the shell lacks the command;
// only then is the service asked directly. Any other failure (the service's own answer included)
// is the request's result.
const isUnavailable = (e: unknown) => {
  const code = shellErrorCode(e);
  return e instanceof TypeError || code === "unknown_command" || code === "not_available";
};

export async function templateServiceRequest(
  path: string,
  opts: { method?: string; headers?: Record<string, string>; body?: string } = {},
  traceId = createTraceId("tplent"),
): Promise<unknown> {
  const m = currentMember();
  if (!m) throw new Error("请先登录企业账号后再操作模板");
  if (!m.companyId) throw new Error("请先选择企业后再操作模板");
  const method = opts.method ?? "GET";
  const endpoint = new URL(path, m.base.replace(/\/*$/, "/")).href;
  const headers: Record<string, string> = {};
  for (const [k, v] of Object.entries(opts.headers ?? {})) if (v.trim()) headers[k] = v.trim();
  Object.assign(headers, m.headers);
  log.info("template.enterprise.request.start", "Starting Meterly template request", {
    traceId,
    data: { endpoint, method, companyId: m.companyId, userId: m.userId },
  });
  try {
    const answer = await shellInvoke("gatewyn_meterly_template_json", {
      gatewynAuthBase: m.base,
      token: m.token,
      path,
      method,
      headers,
      body: opts.body ? JSON.parse(opts.body) : null,
    });
    log.info("template.enterprise.request.success", "Meterly template request went through the native bridge", {
      traceId,
      data: { endpoint, method },
    });
    return answer;
  } catch (e) {
    if (!isUnavailable(e)) {
      log.warn("template.enterprise.request.failed", "Meterly template request failed", {
        traceId,
        data: { endpoint, method, error: errorText(e) },
      });
      throw e;
    }
  }
  const res = await httpFetch(endpoint, {
    method,
    cache: "no-store",
    body: opts.body,
    headers: {
      Accept: "application/json",
      ...(opts.body ? { "Content-Type": "application/json" } : {}),
      ...headers,
      Authorization: "Bearer " + m.token,
    },
  });
  const text = await res.text();
  let json: unknown = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  if (!res.ok) {
    const message =
      res.status === 413
        ? "模板内容或参考文件过大，请压缩参考文件或减少附件后重试"
        : String(obj(obj(json).error).message ?? obj(json).message ?? "") || `HTTP ${res.status}`;
    log.warn("template.enterprise.request.failed", "Meterly template request failed", {
      traceId,
      data: { endpoint, status: res.status, error: message },
    });
    throw new Error(message);
  }
  log.info("template.enterprise.request.success", "Meterly template request succeeded", {
    traceId,
    data: { endpoint, method },
  });
  return json && typeof json === "object" && "data" in (json as Obj) ? (json as Obj).data : json;
}

export async function templateServiceBytes(path: string, traceId = createTraceId("tplbin")): Promise<Uint8Array> {
  const m = currentMember();
  if (!m) throw new Error("请先登录企业账号后再操作模板");
  try {
    const answer = await shellInvoke("gatewyn_meterly_template_bytes", {
      gatewynAuthBase: m.base,
      token: m.token,
      path,
      headers: m.headers,
    });
    return Uint8Array.from(Array.isArray(answer) ? (answer as number[]) : []);
  } catch (e) {
    if (!isUnavailable(e)) throw e;
  }
  const endpoint = new URL(path, m.base.replace(/\/*$/, "/")).href;
  log.info("template.enterprise.bytes.direct", "Downloading a template asset directly", {
    traceId,
    data: { endpoint },
  });
  const res = await httpFetch(endpoint, {
    cache: "no-store",
    headers: { ...m.headers, Authorization: "Bearer " + m.token },
  });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

/** What a team space keeps of a local template: its texts, inputs and the names of its files. */
function teamPayload(t: TemplateRecord): Obj {
  return {
    local_template_id: t.id,
    title: t.title,
    description: t.description,
    author: t.author ?? "",
    department: t.department ?? "",
    prompt: t.prompt,
    sections: t.sections,
    inputs: t.inputs,
    attachments: t.attachments.map((a) => ({
      name: a.name,
      description: a.description ?? "",
      ...(typeof a.size === "number" ? { size: a.size } : {}),
      ...(a.enterpriseAssetId ? { asset_id: a.enterpriseAssetId } : {}),
    })),
  };
}

/**
 * Publishes a local template to the company's team space (a new version when it was published
 * before) and records the answer in its TEMPLATE.md. A member whose company grants
 * "template.publish" publishes at once; anybody else, and a submission for review whoever makes
 * it, sends the version to be reviewed. Answers the template's team-space status.
 */
export async function publishToTeam(
  t: TemplateRecord,
  changeLog: string,
  how: "publish" | "review" = "publish",
): Promise<string> {
  if (t.origin !== "local" || !t.filePath) throw new Error("only a local template can be published");
  const m = currentMember();
  const direct =
    how === "publish" && (m?.headers["X-Gatewyn-Permissions"] ?? "").split(",").includes("template.publish");
  const body = {
    ...(t.enterpriseTemplateId ? { template_id: t.enterpriseTemplateId } : {}),
    template_payload: teamPayload(t),
    change_log: changeLog.trim(),
    publish: direct,
  };
  const detail = obj(
    await templateServiceRequest("/api/meterly/templates", { method: "POST", body: JSON.stringify(body) }),
  );
  const template = obj(detail.template);
  const id = text(template.template_id);
  if (!id) throw new Error("the template service answered without a template id");
  const status = text(template.status);
  const version = obj(status === "published" ? template.latest_published_version : template.latest_draft_version);
  const request = (Array.isArray(detail.requests) ? detail.requests : []).map(obj)[0] ?? {};
  await recordTeamState(t.filePath, {
    enterpriseCompanyId: m?.companyId,
    enterpriseTemplateId: id,
    enterpriseSpaceId: text(template.space_id) || undefined,
    enterpriseVersionId: text(version.version_id) || undefined,
    enterpriseRequestId: text(request.request_id) || undefined,
    enterpriseStatus: status || undefined,
  });
  log.info("template.enterprise.publish.done", "Template submitted to the team space", {
    data: { templateId: id, status },
  });
  return status;
}

/** Asks for a published template's takedown; it stays locked while the request is reviewed. */
export async function requestTeamTakedown(t: TemplateRecord, reason = ""): Promise<void> {
  if (!t.enterpriseTemplateId || !t.filePath) throw new Error("the template is not published to a team space");
  const answer = obj(
    await templateServiceRequest("/api/meterly/template-requests", {
      method: "POST",
      body: JSON.stringify({ template_id: t.enterpriseTemplateId, request_type: "unpublish", reason }),
    }),
  );
  await recordTeamState(t.filePath, {
    enterpriseRequestId: text(answer.request_id) || undefined,
    enterpriseStatus: "pending_unpublish",
  });
  log.info("template.enterprise.takedown.requested", "Template takedown requested", {
    data: { templateId: t.enterpriseTemplateId },
  });
}

export interface TeamEntry {
  detail: unknown;
  ownedByViewer: boolean;
  visibleToTeam: boolean;
  record: TemplateRecord | null;
}

const answerList = (v: unknown): Obj[] =>
  (Array.isArray(v) ? v : Array.isArray(obj(v).data) ? (obj(v).data as unknown[]) : []).map(obj);

export async function loadTeamTemplates(): Promise<Map<string, TeamEntry>> {
  const out = new Map<string, TeamEntry>();
  if (!AUTH_IS_ENTERPRISE) return out;
  const m = currentMember();
  if (!m || !m.companyId) return out;
  const [published, mine] = await Promise.all([
    templateServiceRequest("/api/meterly/templates?status=published").then(answerList, () => []),
    templateServiceRequest("/api/meterly/templates").then(answerList, () => []),
  ]);
  const visible = new Set(published.map((t) => String(t.template_id ?? "")).filter(Boolean));
  const owned = new Set(
    mine
      .filter((t) => String(t.author_user_id ?? "") === m.userId)
      .map((t) => String(t.template_id ?? ""))
      .filter(Boolean),
  );
  const ids = [...new Set([...visible, ...owned])];
  await Promise.all(
    ids.map(async (id) => {
      let detail: unknown;
      try {
        detail = await templateServiceRequest("/api/meterly/templates/" + encodeURIComponent(id));
      } catch {
        return;
      }
      const template = obj(obj(detail).template);
      if (!template.template_id) return;
      const ownedByViewer = owned.has(id);
      const visibleToTeam = visible.has(id);
      if (!ownedByViewer && !(visibleToTeam && template.status === "published")) return;
      const record = teamTemplateFromDetail(
        detail,
        { allowDraftVersion: ownedByViewer, ownedByViewer, visibleToTeam },
        { teams: m.teams },
      );
      out.set(id, { detail, ownedByViewer, visibleToTeam, record });
    }),
  );
  return out;
}

/** Gives a team template's reference files local paths, downloading them into the cache once. */
export async function ensureTeamTemplateFiles(t: TemplateRecord): Promise<TemplateRecord> {
  if (t.origin !== "team" || !t.enterpriseTemplateId || !t.attachments.length) return t;
  const m = currentMember();
  const home = await resolveAppHome().catch(() => null);
  if (!m || !m.companyId || !home) return t;
  const attachments = [];
  for (const a of t.attachments) {
    if (a.path || !a.enterpriseAssetId) {
      attachments.push(a);
      continue;
    }
    const path = teamCachePath(home, t.enterpriseTemplateId, a.name);
    if (!path) {
      attachments.push(a);
      continue;
    }
    try {
      if (!(await shellFs.exists(path))) {
        const bytes = await templateServiceBytes(
          "/api/meterly/template-assets/" + encodeURIComponent(a.enterpriseAssetId) + "/download",
        );
        await shellFs.mkdir(path.slice(0, path.lastIndexOf("/")));
        await shellInvoke("plugin:fs|write_file", { path, data: Array.from(bytes) });
      }
      attachments.push({ ...a, path });
    } catch (e) {
      log.warn("template.enterprise.asset.failed", "Reference file download failed", {
        data: { name: a.name, error: errorText(e) },
      });
      attachments.push(a);
    }
  }
  return { ...t, attachments };
}
