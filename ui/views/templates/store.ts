// The template store: what the space, the picker and the form show, drafts per session, the
// editor's and the conversation selection's state, and the single-flight reload.
import { create } from "zustand";
import { appLogger, createTraceId } from "../../platform/logger";
import { readJson, removeStorage, writeStorage } from "../../platform/storage";
import { isFeatureEnabled } from "../../stores/flags";
import { getAuthSidecarSnapshot } from "../../stores/auth";
import { useSessionStore } from "../../stores/session";
import type { TemplateRecord } from "./format";
import type { DraftValues } from "./fill";
import {
  loadMarketplace,
  loadTemplateLibrary,
  readSeenVersions,
  seedSampleTemplates,
  writeSeenVersions,
  type SeenEntry,
} from "./library";
import { loadTeamTemplates } from "./teamClient";
import { mergeTeamState } from "./team";
import { parseTier, readAdditionalRoots, readTier, writeAdditionalRoots, writeTier, type Tier } from "./preferences";

const log = appLogger.child({ component: "template-load" });

export const ACTIVE_KEY = "halvon_active_template_by_session_v1";
const LEGACY_ACTIVE_KEY = "halvon_active_workflow_by_session_v1";
export { TIER_KEY } from "./preferences";
export const EMPTY_DRAFT_KEY = "__cowork_empty__";

export interface TemplateSummary {
  id: string;
  title: string;
  description: string;
  author?: string;
  department?: string;
  source: TemplateRecord["source"];
  origin: TemplateRecord["origin"];
  inputCount: number;
  attachmentCount: number;
  modifiedAt?: number;
  version?: number;
  publisher?: string;
  enterpriseTemplateId?: string;
  enterpriseCompanyId?: string;
  enterpriseStatus?: string;
  enterpriseAuthorUserId?: string;
  enterpriseTeamId?: string;
  enterpriseOwnedByViewer?: boolean;
  enterpriseVisibleToTeam?: boolean;
  enterpriseDisplayDepartment?: string;
}

export function summaryOf(t: TemplateRecord): TemplateSummary {
  return {
    id: t.id,
    title: t.title,
    description: t.description,
    author: t.author,
    department: t.department,
    source: t.source,
    origin: t.origin,
    inputCount: t.inputs.length,
    attachmentCount: t.attachments.length,
    modifiedAt: t.modifiedAt,
    version: t.version,
    publisher: t.publisher,
    enterpriseTemplateId: t.enterpriseTemplateId,
    enterpriseCompanyId: t.enterpriseCompanyId,
    enterpriseStatus: t.enterpriseStatus,
    enterpriseAuthorUserId: t.enterpriseAuthorUserId,
    enterpriseTeamId: t.enterpriseTeamId,
    enterpriseOwnedByViewer: t.enterpriseOwnedByViewer,
    enterpriseVisibleToTeam: t.enterpriseVisibleToTeam,
    enterpriseDisplayDepartment: t.enterpriseDisplayDepartment,
  };
}

export interface TemplateDraft {
  templateId: string;
  values: DraftValues;
}

export type CreationMode = "idle" | "selecting" | "generating";

export interface TemplateState {
  summaries: TemplateSummary[];
  loaded: boolean;
  loadError: string | null;
  localLoadError: string | null;
  details: Record<string, TemplateRecord>;
  showTemplateSpace: boolean;
  previousCoworkSessionId: string | null;
  editorOpen: boolean;
  editingId: string | null;
  editorPrefill: TemplateRecord | null;
  /** A text key the editor shows when it opens: what the user must know about the prefill. */
  editorNotice: string | null;
  draftBySession: Record<string, TemplateDraft>;
  activeTemplateBySession: Record<string, string>;
  seenVersions: SeenEntry[];
  seenVersionsLoaded: boolean;
  currentTab: string;
  userTier: Tier;
  /** Extra template folders the user listed; kept and shown, not scanned. */
  additionalRoots: string[];
  creationMode: CreationMode;
  creationSessionId: string | null;
  creationSelectedIds: string[];
  creationError: string | null;
  setSummaries(s: TemplateSummary[]): void;
  setLoadError(e: string | null): void;
  setLocalLoadError(e: string | null): void;
  cacheTemplate(t: TemplateRecord): void;
  openTemplateSpace(): void;
  closeTemplateSpace(): void;
  openCreateEditor(prefill?: Partial<TemplateRecord> | null, notice?: string | null): void;
  openEditEditor(t: TemplateRecord): void;
  openForkEditor(t: TemplateRecord): void;
  closeEditor(): void;
  setTemplateDraft(key: string, draft: TemplateDraft): void;
  updateTemplateDraftValues(key: string, values: DraftValues): void;
  clearTemplateDraft(key: string): void;
  setActiveTemplateForSession(sessionId: string, templateId: string | null): void;
  setCurrentTab(tab: string): void;
  setUserTier(tier: Tier): void;
  setAdditionalRoots(roots: string[]): void;
  hydrateSeenVersions(): Promise<void>;
  markTemplateSeen(id: string, version: number): Promise<void>;
  startCreationSelection(sessionId: string): void;
  toggleCreationMessage(id: string): void;
  toggleCreationMessages(ids: string[]): void;
  cancelCreationSelection(): void;
  beginCreationGenerating(): void;
  finishCreationGenerating(error: string | null): void;
}

function readActive(): Record<string, string> {
  const clean = (v: unknown) => {
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const out: Record<string, string> = {};
    for (const [k, id] of Object.entries(v)) if (k && typeof id === "string" && id) out[k] = id;
    return out;
  };
  return clean(readJson(ACTIVE_KEY)) ?? clean(readJson(LEGACY_ACTIVE_KEY)) ?? {};
}

/** A new, blank local template. */
export function emptyTemplate(): TemplateRecord {
  return {
    id: "",
    title: "",
    description: "",
    source: "local",
    origin: "local",
    inputs: [],
    sections: { input: "", process: "", output: "" },
    prompt: "",
    attachments: [],
  };
}

export const useTemplateStore = create<TemplateState>()((set, get) => ({
  summaries: [],
  loaded: false,
  loadError: null,
  localLoadError: null,
  details: {},
  showTemplateSpace: false,
  previousCoworkSessionId: null,
  editorOpen: false,
  editingId: null,
  editorPrefill: null,
  editorNotice: null,
  draftBySession: {},
  activeTemplateBySession: readActive(),
  seenVersions: [],
  seenVersionsLoaded: false,
  currentTab: "mine",
  userTier: readTier(),
  additionalRoots: readAdditionalRoots(),
  creationMode: "idle",
  creationSessionId: null,
  creationSelectedIds: [],
  creationError: null,
  setSummaries: (summaries) => set({ summaries, loaded: true, loadError: null, localLoadError: null }),
  setLoadError: (loadError) => set({ loadError }),
  setLocalLoadError: (localLoadError) => set({ localLoadError }),
  cacheTemplate: (t) => set((s) => ({ details: { ...s.details, [t.id]: t } })),
  openTemplateSpace: () => {
    const sessions = useSessionStore.getState();
    const active = sessions.activeSessionId.cowork ?? null;
    set({ showTemplateSpace: true, previousCoworkSessionId: active ?? get().previousCoworkSessionId });
    if (active) sessions.setActiveSession("cowork", null);
  },
  closeTemplateSpace: () => {
    const prev = get().previousCoworkSessionId;
    const sessions = useSessionStore.getState();
    if (!sessions.activeSessionId.cowork && prev && sessions.sessions.cowork.some((x) => x.id === prev))
      sessions.setActiveSession("cowork", prev);
    set({ showTemplateSpace: false });
  },
  openCreateEditor: (prefill, notice = null) =>
    set({
      editorOpen: true,
      editingId: null,
      editorPrefill: { ...emptyTemplate(), ...(prefill ?? {}), id: "" },
      editorNotice: notice,
    }),
  openEditEditor: (t) => set({ editorOpen: true, editingId: t.id, editorPrefill: t, editorNotice: null }),
  openForkEditor: (t) => set({ editorOpen: true, editingId: null, editorPrefill: t, editorNotice: null }),
  closeEditor: () => set({ editorOpen: false, editingId: null, editorPrefill: null, editorNotice: null }),
  setTemplateDraft: (key, draft) => set((s) => ({ draftBySession: { ...s.draftBySession, [key]: draft } })),
  updateTemplateDraftValues: (key, values) =>
    set((s) => {
      const d = s.draftBySession[key];
      return d ? { draftBySession: { ...s.draftBySession, [key]: { ...d, values: { ...d.values, ...values } } } } : {};
    }),
  clearTemplateDraft: (key) =>
    set((s) => {
      const next = { ...s.draftBySession };
      delete next[key];
      return { draftBySession: next };
    }),
  setActiveTemplateForSession: (sessionId, templateId) => {
    const next = { ...get().activeTemplateBySession };
    if (templateId) next[sessionId] = templateId;
    else delete next[sessionId];
    set({ activeTemplateBySession: next });
    writeStorage(ACTIVE_KEY, JSON.stringify(next));
    removeStorage(LEGACY_ACTIVE_KEY);
  },
  setCurrentTab: (currentTab) => set({ currentTab }),
  setUserTier: (tier) => {
    writeTier(tier);
    set({ userTier: parseTier(tier) });
  },
  setAdditionalRoots: (roots) => set({ additionalRoots: writeAdditionalRoots(roots) }),
  hydrateSeenVersions: async () => {
    if (get().seenVersionsLoaded) return;
    const seenVersions = await readSeenVersions();
    set({ seenVersions, seenVersionsLoaded: true });
  },
  markTemplateSeen: async (id, version) => {
    await get().hydrateSeenVersions();
    const list = [...get().seenVersions];
    const i = list.findIndex((e) => e.id === id);
    if (i >= 0) list[i] = { ...list[i], seenVersion: Math.max(list[i].seenVersion, version) };
    else list.push({ id, seenVersion: version, firstSeenAt: Date.now() });
    set({ seenVersions: list });
    await writeSeenVersions(list);
  },
  startCreationSelection: (sessionId) =>
    set({ creationMode: "selecting", creationSessionId: sessionId, creationSelectedIds: [], creationError: null }),
  toggleCreationMessage: (id) =>
    set((s) => ({
      creationSelectedIds: s.creationSelectedIds.includes(id)
        ? s.creationSelectedIds.filter((x) => x !== id)
        : [...s.creationSelectedIds, id],
    })),
  toggleCreationMessages: (ids) =>
    set((s) => {
      const all = ids.every((id) => s.creationSelectedIds.includes(id));
      return {
        creationSelectedIds: all
          ? s.creationSelectedIds.filter((x) => !ids.includes(x))
          : [...s.creationSelectedIds, ...ids.filter((id) => !s.creationSelectedIds.includes(id))],
      };
    }),
  cancelCreationSelection: () => set({ creationMode: "idle", creationSessionId: null, creationSelectedIds: [] }),
  beginCreationGenerating: () => set({ creationMode: "generating", creationError: null }),
  finishCreationGenerating: (creationError) =>
    set({ creationMode: "idle", creationSessionId: null, creationSelectedIds: [], creationError }),
}));

// ---------------------------------------------------------------------------------------------
// Reload

let running: Promise<void> | null = null;
let again: Promise<void> | null = null;

export function reloadTemplates(opts: { force?: boolean } = {}): Promise<void> {
  if (running) {
    if (!opts.force) return running;
    again ??= running.then(() => {
      again = null;
      return reloadTemplates();
    });
    return again;
  }
  running = doReload().finally(() => {
    running = null;
  });
  return running;
}

async function doReload(): Promise<void> {
  const store = useTemplateStore.getState();
  const includeMarketplace = isFeatureEnabled("template.marketplace");
  const traceId = createTraceId("tpl");
  log.info("template.store.load.begin", "Starting template load into store", { traceId, data: { includeMarketplace } });
  try {
    await seedSampleTemplates();
    void store.hydrateSeenVersions();
    const base = getAuthSidecarSnapshot().authApiBase;
    const [library, team, market] = await Promise.all([
      loadTemplateLibrary(),
      loadTeamTemplates().catch(() => new Map()),
      includeMarketplace ? loadMarketplace(base) : Promise.resolve([] as TemplateRecord[]),
    ]);
    const local = library.templates.map((t) => {
      const entry = t.enterpriseTemplateId ? team.get(t.enterpriseTemplateId) : undefined;
      return entry?.record ? mergeTeamState(t, entry.record, entry.detail) : t;
    });
    const localIds = new Set(local.map((t) => t.id));
    const localTeamIds = new Set(local.map((t) => t.enterpriseTemplateId).filter(Boolean));
    const teamRecords: TemplateRecord[] = [];
    for (const [id, entry] of team)
      if (entry.record && !localIds.has(entry.record.id) && !localTeamIds.has(id)) teamRecords.push(entry.record);
    const present = new Set([...localIds, ...teamRecords.map((t) => t.id)]);
    const marketplace = market.filter((t) => !present.has(t.id));
    const all = [...local, ...teamRecords, ...marketplace];
    useTemplateStore.getState().setSummaries(all.map(summaryOf));
    for (const t of all) useTemplateStore.getState().cacheTemplate(t);
    log.info("template.store.load.completed", "Template store updated from disk", {
      traceId,
      data: {
        filesystemCount: local.length,
        enterpriseCount: teamRecords.length,
        marketplaceCount: marketplace.length,
        totalCount: all.length,
        templates: all.map((t) => ({ id: t.id, origin: t.origin, title: t.title, filePath: t.filePath ?? null })),
        errorCount: library.errors.length,
      },
    });
    if (library.errors.length) {
      useTemplateStore.getState().setLocalLoadError(library.errors.map((e) => `${e.path}: ${e.message}`).join("; "));
      log.warn("template.store.load.partial", "Template load completed with errors", {
        traceId,
        data: { errors: library.errors },
      });
    }
  } catch (e) {
    useTemplateStore.getState().setLocalLoadError(null);
    useTemplateStore.getState().setLoadError(e instanceof Error ? e.message : String(e));
    log.error("template.store.load.failed", "Template load failed", { traceId, data: { error: String(e) } });
  }
}
