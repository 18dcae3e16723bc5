// The user's template library in the app home, read and written through the shell's file access
// (which is confined to the app folders), the two sample templates, and the marketplace.
import { appLogger, getLogPaths } from "../../platform/logger";
import { shellInvoke } from "../../transport/shell";
import { allowRendererPaths } from "../../stores/attachmentFiles";
import { shellErrorCode } from "../../transport/shellError";
import { errorText } from "../../transport/invoke";
import {
  chooseTemplateId,
  joinPath,
  parseTemplateFile,
  serializeTemplate,
  templateSlug,
  type TEAM_KEYS,
  type TemplateRecord,
} from "./format";
import { SAMPLE_TEMPLATES } from "./samples";
import { remoteAttachment, safeComponent } from "./team";
import { normalizeInput, type TemplateInput } from "./format";

const log = appLogger.child({ component: "template-loader" });

export const ROOT_NAMES = ["templates", "shortcuts", "workflows"] as const;

type Fs = {
  readTextFile(path: string): Promise<string>;
  readDir(path: string): Promise<{ name: string; isDirectory: boolean }[]>;
  exists(path: string): Promise<boolean>;
  stat(path: string): Promise<{ mtime?: number }>;
  mkdir(path: string): Promise<void>;
  writeTextFile(path: string, data: string): Promise<void>;
  remove(path: string): Promise<void>;
};

export const shellFs: Fs = {
  readTextFile: async (path) => String(await shellInvoke("plugin:fs|read_text_file", { path })),
  readDir: async (path) => {
    const r = await shellInvoke("plugin:fs|read_dir", { path });
    return Array.isArray(r) ? (r as { name: string; isDirectory: boolean }[]) : [];
  },
  exists: async (path) => (await shellInvoke("plugin:fs|exists", { path })) === true,
  stat: async (path) => ((await shellInvoke("plugin:fs|stat", { path })) ?? {}) as { mtime?: number },
  mkdir: async (path) => void (await shellInvoke("plugin:fs|mkdir", { path, options: { recursive: true } })),
  writeTextFile: async (path, data) => void (await shellInvoke("plugin:fs|write_text_file", { path, data })),
  remove: async (path) => void (await shellInvoke("plugin:fs|remove", { path, options: { recursive: true } })),
};

let fsImpl: Fs = shellFs;
export function setTemplateFsForTests(f: Fs | null): void {
  fsImpl = f ?? shellFs;
}

let appHomeCache: string | null = null;
export async function resolveAppHome(): Promise<string | null> {
  if (appHomeCache) return appHomeCache;
  const paths = await getLogPaths();
  const home = paths && typeof paths.appHome === "string" ? paths.appHome.trim() : "";
  if (home) appHomeCache = home.replace(/\/+$/, "");
  return appHomeCache;
}
export function resetAppHomeForTests(): void {
  appHomeCache = null;
}

const isMissing = (e: unknown) => shellErrorCode(e) === "not_found";

/** The manifest of a folder and its modification time (asked for alongside the read). */
async function readManifest(folder: string): Promise<{ path: string; text: string; mtime?: number } | null> {
  for (const name of ["TEMPLATE.md", "WORKFLOW.md"]) {
    const path = folder + "/" + name;
    const stat = fsImpl.stat(path).then(
      (st) => (typeof st.mtime === "number" ? st.mtime : undefined),
      () => undefined,
    );
    try {
      const text = await fsImpl.readTextFile(path);
      return { path, text, mtime: await stat };
    } catch (e) {
      await stat;
      if (!isMissing(e)) console.warn("[template:load] read failed for", path, e);
    }
  }
  return null;
}

// Reads of one root run this many at a time; their results are still taken in directory order.
const READS_IN_FLIGHT = 32;

async function mapInOrder<T, R>(items: T[], limit: number, fn: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await fn(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return out;
}

export interface LoadResult {
  templates: TemplateRecord[];
  errors: { path: string; message: string }[];
}

export async function loadTemplateLibrary(): Promise<LoadResult> {
  // The benchmark reads this measure: one whole scan, read and parse of the library.
  const started = performance.now();
  try {
    return await scanLibrary();
  } finally {
    performance.measure("halvon:template-library", { start: started, end: performance.now() });
  }
}

async function scanLibrary(): Promise<LoadResult> {
  const home = await resolveAppHome();
  if (!home) return { templates: [], errors: [{ path: "", message: "failed to resolve app home" }] };
  const templates: TemplateRecord[] = [];
  const errors: LoadResult["errors"] = [];
  const roots = ROOT_NAMES.map((n) => home + "/" + n);
  log.info("template.load.scan.begin", "Scanning template roots", {
    data: {
      companyScoped: false,
      rootCount: roots.length,
      roots: roots.map((root) => ({ root, source: "local", origin: "local" })),
    },
  });
  const loaded = new Set<string>();
  for (const root of roots) {
    try {
      await fsImpl.mkdir(root);
    } catch (e) {
      errors.push({ path: root, message: "mkdir failed: " + errorText(e) });
      continue;
    }
    let entries: { name: string; isDirectory: boolean }[];
    try {
      entries = await fsImpl.readDir(root);
    } catch (e) {
      if (isMissing(e)) {
        log.info("template.load.root.skipped", "Template root does not exist", { data: { root } });
      } else errors.push({ path: root, message: "readDir failed: " + errorText(e) });
      continue;
    }
    const loadedIds: string[] = [];
    const missingManifestIds: string[] = [];
    const fallbackIds: string[] = [];
    const wanted = entries.filter((e) => e.isDirectory && e.name && !e.name.startsWith(".") && !loaded.has(e.name));
    const manifests = await mapInOrder(wanted, READS_IN_FLIGHT, (e) => readManifest(root + "/" + e.name));
    for (const [index, entry] of wanted.entries()) {
      const id = entry.name;
      if (loaded.has(id)) continue;
      const folder = root + "/" + id;
      const manifest = manifests[index];
      if (!manifest) {
        missingManifestIds.push(id);
        continue;
      }
      if (manifest.path.endsWith("WORKFLOW.md")) fallbackIds.push(id);
      try {
        const t = parseTemplateFile(manifest.text, { id, folder, filePath: manifest.path });
        if (manifest.mtime !== undefined) t.modifiedAt = manifest.mtime;
        templates.push(t);
        loaded.add(id);
        loadedIds.push(id);
      } catch (e) {
        errors.push({ path: manifest.path, message: errorText(e) });
      }
    }
    log.info("template.load.root.completed", "Finished scanning template root", {
      data: {
        root,
        source: "local",
        origin: "local",
        entryCount: entries.length,
        loadedCount: loadedIds.length,
        loadedIds,
        missingManifestIds,
        fallbackIds,
      },
    });
  }
  log.info("template.load.scan.completed", "Completed template scan", {
    data: { loadedCount: templates.length, loadedIds: templates.map((t) => t.id), errorCount: errors.length },
  });
  return { templates, errors };
}

export async function seedSampleTemplates(): Promise<void> {
  const home = await resolveAppHome();
  if (!home) return;
  for (const sample of SAMPLE_TEMPLATES) {
    const candidates = [
      `templates/${sample.id}/TEMPLATE.md`,
      `templates/${sample.id}/WORKFLOW.md`,
      `shortcuts/${sample.id}/TEMPLATE.md`,
      `shortcuts/${sample.id}/WORKFLOW.md`,
      `workflows/${sample.id}/WORKFLOW.md`,
    ];
    try {
      let present = false;
      for (const c of candidates) if (await fsImpl.exists(home + "/" + c)) present = true;
      if (present) continue;
      const folder = `${home}/templates/${sample.id}`;
      await fsImpl.mkdir(folder);
      await fsImpl.writeTextFile(folder + "/TEMPLATE.md", serializeTemplate(sample, folder));
    } catch (e) {
      console.warn("[template:seed] write failed for", sample.id, e);
    }
  }
}

export type SaveResult = { ok: true; id: string; filePath: string; renamed: boolean } | { ok: false; reason: string };

function rootOf(home: string, filePath: string | undefined): { root: string; oldId: string } | null {
  if (!filePath) return null;
  for (const name of ROOT_NAMES) {
    const root = `${home}/${name}/`;
    if (!filePath.startsWith(root)) continue;
    const rest = filePath.slice(root.length).split("/");
    // Only "<root>/<id>/<file>": anything deeper or stranger is not a folder this code made.
    if (rest.length === 2 && rest[0] && rest[0] !== "." && rest[0] !== ".." && rest[1])
      return { root: home + "/" + name, oldId: rest[0] };
  }
  return null;
}

/** Copies a reference file into the template's folder; a source that is gone is skipped. */
async function copyReference(from: string, to: string): Promise<void> {
  await allowRendererPaths([from]);
  if ((await shellInvoke("renderer_fs_exists", { path: from })) === false) return;
  await shellInvoke("renderer_fs_copy_file", { from, to });
}

export type TeamFields = Partial<Pick<TemplateRecord, (typeof TEAM_KEYS)[number][1]>>;

/** Writes a local template's team-space state into its TEMPLATE.md, keeping the rest as it reads. */
export async function recordTeamState(filePath: string, fields: TeamFields): Promise<void> {
  const folder = filePath.slice(0, filePath.lastIndexOf("/"));
  const id = folder.slice(folder.lastIndexOf("/") + 1);
  const current = parseTemplateFile(await fsImpl.readTextFile(filePath), { id, folder, filePath });
  const known = Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined));
  await fsImpl.writeTextFile(filePath, serializeTemplate({ ...current, ...known }, folder));
}

export async function saveTemplate(
  template: TemplateRecord,
  options: { mode: "new" | "update"; existingId?: string; existingFilePath?: string },
  now: () => number = Date.now,
): Promise<SaveResult> {
  if (!template.title.trim()) return { ok: false, reason: "标题不能为空" };
  if (!template.prompt.trim()) return { ok: false, reason: "Prompt 不能为空" };
  const slug = templateSlug(template.title);
  if (!slug) return { ok: false, reason: "标题里没有可用字符，无法生成 ID" };
  const home = await resolveAppHome().catch(() => null);
  if (!home) return { ok: false, reason: "无法解析 app home" };
  const existing = options.mode === "update" ? rootOf(home, options.existingFilePath) : null;
  const root = existing?.root ?? home + "/templates";
  let taken = false;
  if (!(options.mode === "update" && slug === options.existingId)) {
    const roots = options.mode === "new" ? ROOT_NAMES.map((n) => home + "/" + n) : [root];
    for (const r of roots) if (await fsImpl.exists(r + "/" + slug).catch(() => false)) taken = true;
  }
  const { id, renamed } = chooseTemplateId({
    slug,
    mode: options.mode,
    existingId: options.existingId,
    taken,
    now: now(),
  });
  const folder = root + "/" + id;
  const fileName =
    options.mode === "update" && options.existingFilePath?.endsWith("/WORKFLOW.md") ? "WORKFLOW.md" : "TEMPLATE.md";
  const oldFolder = existing ? existing.root + "/" + existing.oldId : null;
  try {
    await fsImpl.mkdir(folder);
    const attachments = [];
    for (const a of template.attachments) {
      // A reference without a file (a public template's, not downloaded) has nothing to keep.
      if (!a.path) continue;
      let source = a.path.startsWith("file://") ? decodeURIComponent(a.path.slice(7)) : a.path;
      if (!source.startsWith("/")) source = joinPath(oldFolder ?? folder, source);
      const name = safeComponent(a.name);
      if (!name) continue;
      const target = `${folder}/attachments/${name}`;
      if (source !== target) {
        try {
          await fsImpl.mkdir(folder + "/attachments");
          await copyReference(source, target);
        } catch (e) {
          console.warn("[template:save] attachment copy failed", source, e);
        }
      }
      attachments.push({ ...a, path: target });
    }
    const record: TemplateRecord = { ...template, id, attachments };
    await fsImpl.writeTextFile(folder + "/" + fileName, serializeTemplate(record, folder));
  } catch (e) {
    return { ok: false, reason: "保存失败：" + errorText(e) };
  }
  // Only after the new file is written, and only a folder directly under a root named by the old id.
  if (oldFolder && existing && existing.oldId === options.existingId && existing.oldId !== id) {
    try {
      await fsImpl.remove(oldFolder);
    } catch (e) {
      console.warn("[template:save] removing the old folder failed", oldFolder, e);
    }
  }
  return { ok: true, id, filePath: folder + "/" + fileName, renamed };
}

// ---------------------------------------------------------------------------------------------
// Marketplace

export function marketplaceTemplates(answer: unknown): TemplateRecord[] | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  if (!Array.isArray(a.templates)) return null;
  const out: TemplateRecord[] = [];
  for (const raw of a.templates) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    if (typeof r.id !== "string" || !r.id.trim() || typeof r.title !== "string" || typeof r.prompt !== "string")
      continue;
    const s = (r.sections && typeof r.sections === "object" ? r.sections : {}) as Record<string, unknown>;
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    const t: TemplateRecord = {
      id: r.id.trim(),
      title: r.title,
      description: text(r.description),
      source: "public",
      origin: "marketplace",
      inputs: (Array.isArray(r.inputs) ? r.inputs : []).map(normalizeInput).filter((x): x is TemplateInput => !!x),
      sections: { input: text(s.input), process: text(s.process), output: text(s.output) },
      prompt: r.prompt,
      attachments: (Array.isArray(r.attachments) ? r.attachments : []).map(remoteAttachment).filter((x) => !!x),
      version: typeof r.version === "number" ? r.version : 1,
    };
    for (const k of ["author", "department", "publisher"] as const) if (typeof r[k] === "string") t[k] = r[k] as string;
    if (typeof r.publishedAt === "string" || typeof r.publishedAt === "number") {
      t.publishedAt = r.publishedAt;
      const ms = typeof r.publishedAt === "number" ? r.publishedAt : Date.parse(r.publishedAt);
      if (Number.isFinite(ms)) t.modifiedAt = ms;
    }
    out.push(t);
  }
  return out;
}

export async function loadMarketplace(gatewynAuthBase: string): Promise<TemplateRecord[]> {
  const home = await resolveAppHome().catch(() => null);
  const cachePath = home ? home + "/marketplace-cache.json" : null;
  try {
    const answer = await shellInvoke(
      "gatewyn_meterly_template_marketplace",
      gatewynAuthBase ? { gatewynAuthBase } : {},
    );
    const list = marketplaceTemplates(answer);
    if (list) {
      const a = answer as Record<string, unknown>;
      const normalized = {
        version: typeof a.version === "number" ? a.version : 1,
        updatedAt: a.updatedAt ?? null,
        templates: a.templates,
      };
      if (cachePath) await fsImpl.writeTextFile(cachePath, JSON.stringify(normalized, null, 2)).catch(() => undefined);
      return list;
    }
  } catch {
    /* the cache answers instead */
  }
  if (!cachePath) return [];
  try {
    return marketplaceTemplates(JSON.parse(await fsImpl.readTextFile(cachePath))) ?? [];
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------------------------------------
// Seen versions

export interface SeenEntry {
  id: string;
  seenVersion: number;
  firstSeenAt: number;
}

export async function readSeenVersions(): Promise<SeenEntry[]> {
  const home = await resolveAppHome().catch(() => null);
  if (!home) return [];
  const read = async (name: string) =>
    JSON.parse(await fsImpl.readTextFile(home + "/" + name)) as Record<string, unknown>;
  const clean = (list: unknown, versionKey: string, timeKey: string): SeenEntry[] =>
    (Array.isArray(list) ? list : [])
      .filter((e) => e && typeof e.id === "string" && typeof e[versionKey] === "number")
      .map((e) => ({
        id: e.id,
        seenVersion: e[versionKey],
        firstSeenAt: typeof e[timeKey] === "number" ? e[timeKey] : Date.now(),
      }));
  try {
    return clean((await read("seen-versions.json")).entries, "seenVersion", "firstSeenAt");
  } catch {
    try {
      return clean((await read("subscriptions.json")).subscriptions, "syncedVersion", "subscribedAt");
    } catch {
      return [];
    }
  }
}

export async function writeSeenVersions(entries: SeenEntry[]): Promise<void> {
  const home = await resolveAppHome().catch(() => null);
  if (!home) return;
  await fsImpl.writeTextFile(home + "/seen-versions.json", JSON.stringify({ entries }, null, 2)).catch(() => undefined);
}
