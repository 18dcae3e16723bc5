import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import type { AreaHandlers, Handler, HandlerContext } from "../handlers/context";
import { askModel, extractJson } from "../model/oneShot";
import { errorText, list, num, obj, str } from "../util/params";
import { dossierDigest, dossierPresent, readDossier, suggestionsBlock, writeDossier } from "./dossier";
import { normalizeSuggestions, CAPABILITY_TAGS } from "./suggestedAction";
import { scanText, scanWorkspace } from "./workspaceScan";

/** What this area's handlers use of the engine. */
type SuggestionContext = Pick<HandlerContext, "emitter" | "config" | "memory" | "sessions" | "turns">;

// Each answer must reach the page before the page gives up on it (the tour waits 25 s and
// the folder pick 20 s).
const SUGGEST_TIMEOUT_MS = 60_000;
const TOUR_TIMEOUT_MS = 20_000;
const SELECT_TIMEOUT_MS = 15_000;
const UNDERSTAND_TIMEOUT_MS = 120_000;
const DEEP_WAIT_MS = 20 * 60_000;

function envMs(name: string, fallback: number): number {
  const v = Number(process.env[name]);
  return Number.isFinite(v) && v > 0 ? v : fallback;
}

function languageLine(lang: string | null): string {
  return lang === "zh" ? "Write every text in Simplified Chinese." : "Write every text in English.";
}

function professionText(profession: unknown): string {
  if (typeof profession === "string") return profession;
  const o = obj(profession);
  if (!o) return "unknown";
  const parts = [o.custom, o.id, o.title, o.name].filter((v) => typeof v === "string" && v.trim());
  return parts.length ? parts.join(" / ") : JSON.stringify(profession).slice(0, 300);
}

function usableWorkspace(workspace: string | null): string | null {
  if (!workspace || !path.isAbsolute(workspace)) return null;
  try {
    return fs.statSync(workspace).isDirectory() ? workspace : null;
  } catch {
    return null;
  }
}

const ACTION_SHAPE = `{"id", "icon": one emoji, "title": at most 10 words, "description": one or two sentences, "prompt": a first-person request of 2 to 4 sentences naming real files or folders, "capability_tags": 2 to 4 of ${CAPABILITY_TAGS.join(", ")}}`;

function suggestSystem(count: number, mode: string, lang: string | null): string {
  return [
    `You suggest ${count} useful next tasks a desktop assistant could do for the user in their workspace (${mode === "code" ? "a software project" : "office work on documents"}).`,
    "Base each on what the folder really holds; prefer recent files and unfinished work. Never invent file names.",
    `Answer with a JSON array only, each item ${ACTION_SHAPE}.`,
    languageLine(lang),
  ].join("\n");
}

const suggestActions: Handler<"suggestActions", SuggestionContext> = async (engine, params) => {
  const requestId = str(params, "requestId") ?? "";
  const mode = str(params, "mode") === "code" ? "code" : "cowork";
  const workspaceParam = str(params, "workspace");
  const count = Math.min(Math.max(Math.trunc(num(params, "count") ?? 5), 1), 12);
  const lang = str(params, "lang");
  const base = { requestId, workspace: workspaceParam, mode, deep: false };
  const workspace = usableWorkspace(workspaceParam);
  const dossier = workspace ? readDossier(workspace) : null;
  const dossierMtime = dossier?.mtimeMs ?? null;
  try {
    const context: string[] = [`The user's profession: ${professionText(params.profession)}`];
    if (workspace) {
      context.push(scanText(scanWorkspace(workspace)));
      if (dossier) context.push(`Earlier analysis of this workspace:\n${dossierDigest(dossier.text)}`);
    } else {
      context.push("No workspace folder is chosen: suggest tasks that need no local files.");
    }
    const answer = await askModel(engine.config.endpoint(), {
      system: suggestSystem(count, mode, lang),
      user: context.join("\n\n"),
      timeoutMs: envMs("HALVON_SUGGEST_TIMEOUT_MS", SUGGEST_TIMEOUT_MS),
    });
    const suggestions = normalizeSuggestions(extractJson(answer, "array"), count);
    if (suggestions.length === 0) throw new Error("The model gave no usable suggestions");
    engine.emitter.emit("actionsSuggested", { ...base, ok: true, suggestions, dossierMtime, error: null });
  } catch (err) {
    engine.emitter.emit("actionsSuggested", {
      ...base,
      ok: false,
      suggestions: [],
      dossierMtime,
      error: errorText(err),
    });
  }
};

const armed = new Map<string, NodeJS.Timeout>();

/**
 * After the deep-analysis turn writes the dossier, its suggestions are announced. The turn
 * is the model's own work, so this only watches: once the session is idle and the dossier is
 * newer than the request, the result goes out (once).
 */
const armDeepSuggest: Handler<"armDeepSuggest", SuggestionContext> = (engine, params) => {
  const sessionId = str(params, "sessionId") ?? "";
  const workspace = usableWorkspace(str(params, "workspace"));
  if (!workspace) {
    engine.emitter.emit("deepSuggestionsReady", {
      ok: false,
      suggestions: [],
      mode: "cowork",
      workspace: str(params, "workspace"),
      dossierMtime: null,
      error: "The workspace folder does not exist",
    });
    return;
  }
  const key = `${sessionId}\u0000${workspace}`;
  clearInterval(armed.get(key));
  const armedAt = Date.now();
  const before = readDossier(workspace)?.mtimeMs ?? 0;
  const poll = envMs("HALVON_DEEP_SUGGEST_POLL_MS", 1000);
  const timer = setInterval(() => {
    const session = engine.sessions.get(sessionId);
    const mode = session?.mode === "code" ? "code" : "cowork";
    if (Date.now() - armedAt > DEEP_WAIT_MS) {
      clearInterval(timer);
      armed.delete(key);
      return;
    }
    if (engine.turns.has(sessionId)) return;
    const d = readDossier(workspace);
    if (!d || d.mtimeMs <= before) return;
    clearInterval(timer);
    armed.delete(key);
    const ok = d.suggestions.length > 0;
    const data = {
      ok,
      suggestions: d.suggestions,
      mode,
      workspace,
      dossierMtime: d.mtimeMs,
      ...(ok ? {} : { error: "The dossier holds no suggestions" }),
    };
    engine.emitter.emit("deepSuggestionsReady", data);
    if (ok) engine.emitter.emit("actionsSuggested", { ...data, requestId: null, deep: true, error: null });
  }, poll);
  timer.unref();
  armed.set(key, timer);
};

const suggestTourTasks: Handler<"suggestTourTasks", SuggestionContext> = async (engine, params) => {
  const requestId = str(params, "requestId") ?? "";
  const templates = normalizeSuggestions(list(params, "templates") ?? [], 12, "tour");
  const mode = str(params, "mode") ?? "seed";
  const nickname = str(params, "nickname") ?? "";
  try {
    const answer = await askModel(engine.config.endpoint(), {
      system: [
        "You pick three short demonstration tasks that show a new user what their desktop assistant can do.",
        mode === "generate"
          ? "Use the examples for inspiration and write three tasks that fit the user's profession."
          : "Adapt the given tasks to the user's profession, keeping their ids; change wording only where it helps.",
        "Each task must finish in a few minutes without files from the user.",
        `Answer with a JSON array only, each item ${ACTION_SHAPE.replace("naming real files or folders", "that names its deliverable and where to save it")}.`,
        languageLine(str(params, "lang")),
      ].join("\n"),
      user: [
        `The user's profession: ${professionText(params.profession)}`,
        nickname ? `Their name: ${nickname}` : "",
        `Tasks:\n${JSON.stringify(templates, null, 1)}`,
      ]
        .filter(Boolean)
        .join("\n\n"),
      timeoutMs: envMs("HALVON_TOUR_TIMEOUT_MS", TOUR_TIMEOUT_MS),
    });
    const tasks = normalizeSuggestions(extractJson(answer, "array"), 3, "tour");
    if (tasks.length === 0) throw new Error("The model gave no usable tasks");
    engine.emitter.emit("tourTasksSuggested", { requestId, ok: true, tasks });
  } catch (err) {
    engine.emitter.emit("tourTasksSuggested", { requestId, ok: false, tasks: [], error: errorText(err) });
  }
};

interface FolderCandidate {
  path: string;
  name: string;
  primary_count: number;
  secondary_count: number;
  most_recent_mtime_ms: number | null;
}

function candidates(value: unknown): FolderCandidate[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    const o = obj(v);
    if (!o || typeof o.path !== "string" || !o.path) return [];
    const n = (k: string) => (typeof o[k] === "number" && Number.isFinite(o[k]) ? (o[k] as number) : 0);
    return [
      {
        path: o.path,
        name: typeof o.name === "string" ? o.name : path.basename(o.path),
        primary_count: n("primary_count"),
        secondary_count: n("secondary_count"),
        most_recent_mtime_ms: typeof o.most_recent_mtime_ms === "number" ? o.most_recent_mtime_ms : null,
      },
    ];
  });
}

/** Without a model: most files of the main kind first, then the most recently used. */
export function rankFolders(folders: FolderCandidate[], max: number): { path: string; why: string }[] {
  return [...folders]
    .sort(
      (a, b) =>
        b.primary_count * 2 + b.secondary_count - (a.primary_count * 2 + a.secondary_count) ||
        (b.most_recent_mtime_ms ?? 0) - (a.most_recent_mtime_ms ?? 0),
    )
    .slice(0, max)
    .map((f) => ({ path: f.path, why: `${f.primary_count} main files, ${f.secondary_count} related` }));
}

const selectWorkspaceFolders: Handler<"selectWorkspaceFolders", SuggestionContext> = async (engine, params) => {
  const folders = candidates(params.folders);
  const max = Math.min(Math.max(Math.trunc(num(params, "maxResults") ?? 3), 1), 10);
  if (folders.length <= 1) {
    engine.emitter.emit("workspaceFoldersSelected", { results: rankFolders(folders, max), source: "fallback" });
    return;
  }
  try {
    const answer = await askModel(engine.config.endpoint(), {
      system: [
        `From the candidate folders, pick the ${max} where this user most likely does their real work, best first.`,
        'Answer with a JSON array only: [{"path": a path copied exactly from the list, "why": one short sentence}].',
      ].join("\n"),
      user: `The user's profession: ${professionText(params.profession)}\nCandidates:\n${JSON.stringify(folders, null, 1)}`,
      timeoutMs: envMs("HALVON_SELECT_TIMEOUT_MS", SELECT_TIMEOUT_MS),
    });
    const known = new Set(folders.map((f) => f.path));
    const picked = (extractJson(answer, "array") as unknown[] | null) ?? [];
    const results: { path: string; why: string }[] = [];
    for (const p of Array.isArray(picked) ? picked : []) {
      const o = obj(p);
      // Only folders the scan found: the model must not steer the user anywhere else.
      if (!o || typeof o.path !== "string" || !known.has(o.path) || results.some((r) => r.path === o.path)) continue;
      results.push({ path: o.path, why: typeof o.why === "string" ? o.why.trim().slice(0, 200) : "" });
      if (results.length >= max) break;
    }
    if (results.length === 0) throw new Error("no usable pick");
    engine.emitter.emit("workspaceFoldersSelected", { results, source: "model" });
  } catch (err) {
    engine.emitter.log(
      "info",
      "engine.suggest.folder_pick_fallback",
      `Folders ranked without the model: ${errorText(err)}`,
    );
    engine.emitter.emit("workspaceFoldersSelected", { results: rankFolders(folders, max), source: "fallback" });
  }
};

function defaultRoots(): string[] {
  const home = os.homedir();
  return ["Desktop", "Documents", "Downloads", "Projects", "projects", "src", "work"].map((d) => path.join(home, d));
}

function folderOutline(root: string): string {
  const scan = scanWorkspace(root, { maxDepth: 2, maxEntries: 400, maxMs: 500 });
  const exts = new Map<string, number>();
  for (const f of scan.files) {
    const e = path.extname(f.rel).toLowerCase() || "(none)";
    exts.set(e, (exts.get(e) ?? 0) + 1);
  }
  const kinds = [...exts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12)
    .map(([e, n]) => `${e}×${n}`)
    .join(", ");
  return `${root}: ${scan.topLevel.slice(0, 40).join(", ")}${kinds ? `\n  file kinds: ${kinds}` : ""}`;
}

const UNDERSTAND_SYSTEM = [
  "You build a short profile of a user from their profession and the names of their folders and files, so their desktop assistant can help them better.",
  "Only infer what the names support; never guess private matters.",
  'Answer with one JSON object only: {"profile": 4 to 8 sentences on what the user works on and how the assistant can help, "themes": 3 to 5 keywords, "summary": 2 to 3 sentences about the workspace folder (empty when there is none), "opportunities": 3 to 5 short ideas for the assistant in that folder, "suggestions": 3 to 5 items ' +
    ACTION_SHAPE +
    "}.",
].join("\n");

const runUnderstandUser: Handler<"runUnderstandUser", SuggestionContext> = async (engine, params) => {
  try {
    const workspace = usableWorkspace(str(params, "workspace"));
    const given = (list(params, "scanRoots") ?? []).filter((r): r is string => typeof r === "string");
    const roots = [...new Set([...(workspace ? [workspace] : []), ...(given.length ? given : defaultRoots())])]
      .filter((r) => usableWorkspace(r))
      .slice(0, 8);
    const outline = roots.map(folderOutline).join("\n");
    const answer = await askModel(engine.config.endpoint(), {
      system: UNDERSTAND_SYSTEM,
      user: `The user's profession: ${professionText(params.profession)}\nWorkspace: ${workspace ?? "(none)"}\nFolders:\n${outline || "(none readable)"}`,
      timeoutMs: envMs("HALVON_UNDERSTAND_TIMEOUT_MS", UNDERSTAND_TIMEOUT_MS),
    });
    const o = obj(extractJson(answer, "object"));
    const profile = typeof o?.profile === "string" ? o.profile.trim() : "";
    if (!profile) throw new Error("The model gave no profile");
    const themes = Array.isArray(o?.themes) ? o.themes.filter((t) => typeof t === "string").join(", ") : "";
    engine.memory.write({
      name: "About the user",
      type: "user",
      description: "Profile built from the user's profession and folders",
      body: themes ? `${profile}\nThemes: ${themes}` : profile,
    });
    // A dossier the deep analysis (or the user) wrote says more than folder names can.
    if (workspace && !dossierPresent(workspace)) {
      const scan = scanWorkspace(workspace);
      const suggestions = normalizeSuggestions(o?.suggestions, 6, "deep");
      const opportunities = Array.isArray(o?.opportunities)
        ? o.opportunities.filter((t): t is string => typeof t === "string")
        : [];
      const stamp = new Date().toISOString().slice(0, 16).replace("T", " ");
      writeDossier(
        workspace,
        [
          `# Workspace: ${workspace}`,
          `_Analyzed ${stamp} from folder names; run /deep-suggest for a deeper look._`,
          "",
          "## Summary",
          typeof o?.summary === "string" && o.summary.trim() ? o.summary.trim() : profile,
          "",
          "## Key files (sampled)",
          ...scan.files.slice(0, 10).map((f) => `- \`${f.rel}\` — ${f.size} bytes`),
          "",
          "## Themes",
          themes,
          "",
          "## Opportunities for Halvon",
          ...opportunities.slice(0, 5).map((t) => `- ${t}`),
          "",
          suggestionsBlock(suggestions),
        ].join("\n"),
      );
    }
    engine.emitter.emit("userProfileEnriched", { ok: true, error: null });
  } catch (err) {
    engine.emitter.emit("userProfileEnriched", { ok: false, error: errorText(err) });
  }
};

export const SUGGESTION_HANDLERS = {
  suggestActions,
  armDeepSuggest,
  suggestTourTasks,
  selectWorkspaceFolders,
  runUnderstandUser,
} satisfies AreaHandlers<SuggestionContext>;
