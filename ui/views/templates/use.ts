// What the page's buttons do with a template: use it (form or direct start), pick files, and
// list what the picker and the space show.
import { shellInvoke } from "../../transport/shell";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import type { TemplateRecord } from "./format";
import { defaultValues } from "./fill";
import { isSessionBusy, openTemplateDraft, startTemplate, type StartResult } from "./start";
import { EMPTY_DRAFT_KEY, useTemplateStore, type TemplateSummary } from "./store";
import { ensureTeamTemplateFiles } from "./teamClient";

/** Using a template from the space page (a card or the detail view). */
export async function startTemplateFromSpace(t: TemplateRecord): Promise<StartResult> {
  const template = await ensureTeamTemplateFiles(t);
  const prev = useTemplateStore.getState().previousCoworkSessionId;
  const busyTarget = prev && isSessionBusy(prev) ? prev : null;
  if (!template.inputs.length)
    return startTemplate(template, {}, { targetSessionId: busyTarget, forceNewSession: !busyTarget });
  return openTemplateDraft(template, { sessionId: busyTarget });
}

/** Choosing a template in the composer's picker. */
export async function startTemplateFromPicker(t: TemplateRecord): Promise<StartResult> {
  const template = await ensureTeamTemplateFiles(t);
  const active = useSessionStore.getState().activeSessionId.cowork;
  if (!template.inputs.length) return startTemplate(template, {});
  if (active && isSessionBusy(active)) return openTemplateDraft(template, { sessionId: active });
  useTemplateStore
    .getState()
    .setTemplateDraft(active ?? EMPTY_DRAFT_KEY, { templateId: template.id, values: defaultValues(template) });
  return { ok: true, sessionId: active ?? "" };
}

export function draftKeyOf(sessionId: string | null): string {
  const drafts = useTemplateStore.getState().draftBySession;
  if (sessionId && drafts[sessionId]) return sessionId;
  if (drafts[EMPTY_DRAFT_KEY]) return EMPTY_DRAFT_KEY;
  return sessionId ?? EMPTY_DRAFT_KEY;
}

export async function pickFiles(multiple: boolean, accept?: string[]): Promise<string[]> {
  const language = useUIStore.getState().language;
  try {
    const r = await shellInvoke("pick_native_files", { language, multiple });
    if (r === null) return [];
    if (Array.isArray(r) && r.every((p) => typeof p === "string")) return r;
  } catch {
    /* the window's dialog below */
  }
  const filters = accept?.length ? [{ name: accept.join(", "), extensions: accept }] : undefined;
  const r = await shellInvoke("plugin:dialog|open", { options: { multiple, directory: false, filters } });
  return Array.isArray(r) ? (r as string[]) : typeof r === "string" ? [r] : [];
}

export function formatTemplateTime(
  ms: number | undefined,
  t: (k: string, v?: Record<string, string>) => string,
  now = new Date(),
): string {
  if (!ms) return "";
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  const time = `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const day = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((day(now) - day(d)) / 86_400_000);
  if (diff === 0) return t("template.time.today", { time });
  if (diff === 1) return t("template.time.yesterday", { time });
  return `${d.getMonth() + 1}/${d.getDate()} ${time}`;
}

/** "Mine": local templates and team ones, one per team template id, highest version then newest. */
export function mineList(summaries: TemplateSummary[]): TemplateSummary[] {
  const best = new Map<string, TemplateSummary>();
  for (const s of summaries) {
    if (s.origin === "marketplace") continue;
    const key = s.enterpriseTemplateId || s.id;
    const cur = best.get(key);
    if (
      !cur ||
      (s.version ?? 0) > (cur.version ?? 0) ||
      ((s.version ?? 0) === (cur.version ?? 0) && (s.modifiedAt ?? 0) > (cur.modifiedAt ?? 0))
    )
      best.set(key, s);
  }
  return [...best.values()].sort((a, b) => (b.modifiedAt ?? 0) - (a.modifiedAt ?? 0));
}

/**
 * The team tab: team-space templates that are published for the member's teams or that the
 * member wrote, whether or not a local copy exists; one card per team-space template, preferring
 * the highest version and then the newest change.
 */
export function teamList(summaries: TemplateSummary[]): TemplateSummary[] {
  const best = new Map<string, TemplateSummary>();
  for (const s of summaries) {
    if (s.origin === "marketplace" || !s.enterpriseTemplateId) continue;
    const visible = s.enterpriseStatus === "published" && s.enterpriseVisibleToTeam;
    if (!visible && !s.enterpriseOwnedByViewer) continue;
    const cur = best.get(s.enterpriseTemplateId);
    if (
      !cur ||
      (s.version ?? 0) > (cur.version ?? 0) ||
      ((s.version ?? 0) === (cur.version ?? 0) && (s.modifiedAt ?? 0) > (cur.modifiedAt ?? 0))
    )
      best.set(s.enterpriseTemplateId, s);
  }
  return [...best.values()].sort((a, b) => (b.modifiedAt ?? 0) - (a.modifiedAt ?? 0));
}

export function matchesSearch(s: TemplateSummary, q: string, full: boolean): boolean {
  if (!q.trim()) return true;
  const needle = q.trim().toLowerCase();
  const fields = [s.title, s.description, s.author, s.department];
  if (full) fields.push(s.enterpriseDisplayDepartment, s.publisher);
  return fields.some((f) => (f ?? "").toLowerCase().includes(needle));
}

/** What the picker offers: local, marketplace (when on) and published team templates, without duplicates. */
export function pickerList(summaries: TemplateSummary[], marketplace: boolean): TemplateSummary[] {
  const seen = new Set<string>();
  const out: TemplateSummary[] = [];
  const sorted = [...summaries].sort((a, b) => (b.modifiedAt ?? 0) - (a.modifiedAt ?? 0));
  for (const s of sorted) {
    if (s.origin === "marketplace" && !marketplace) continue;
    if (s.origin === "team" && !(s.enterpriseStatus === "published" && s.enterpriseVisibleToTeam)) continue;
    const key = s.enterpriseTeamId
      ? "enterprise:" + s.enterpriseTeamId + ":" + (s.enterpriseTemplateId ?? s.id)
      : s.id
        ? "id:" + s.id
        : `content:${s.title}|${s.department}|${s.author}|${s.inputCount}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(s);
  }
  return out;
}
