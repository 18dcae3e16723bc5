// Paths in assistant text: lines naming the engine's internal scratch places are hidden, and
// documents the text says it produced are listed with the message's files.
import type { ChangeRecord } from "../../transport/generated/records";

const DELIMS = "\\s`'\"<>()\\[\\]{}，。；：、";
/** A path token: a workspace marker, home, relative or absolute start, or a drive letter. */
const PATH_TOKEN = new RegExp(
  `(?<![^${DELIMS}])(?:<workspace>/|\\$HALVON_WORKING_DIR/|~/|\\.\\.?/|/|[A-Za-z]:[\\\\/])[^${DELIMS}]+`,
  "g",
);
const APP_HOMES = new Set([".halvon", ".halvon-test", ".halvon-enterprise", ".halvon-enterprise-test"]);
const WORKING = new Set([".halvon_working", "halvon_working", "halvon_attachments"]);
const UNDER_HOME = /^(?:~\/|\/Users\/[^/]+\/|\/home\/[^/]+\/|\/root\/)(\.halvon[^/]*)(?:\/|$)/;

export const DOCUMENT_EXTENSIONS = [
  "csv",
  "doc",
  "docx",
  "htm",
  "html",
  "md",
  "pdf",
  "ppt",
  "pptx",
  "txt",
  "xls",
  "xlsx",
];
const DOCUMENT = new RegExp(`\\.(?:${DOCUMENT_EXTENSIONS.join("|")})$`, "i");

export function pathTokens(line: string): string[] {
  return [...line.matchAll(PATH_TOKEN)].map((m) => m[0]);
}

/** A path inside the engine's own working, attachment or scratch places. */
export function isInternalPath(raw: string): boolean {
  const path = raw.replace(/\\/g, "/");
  if (path.includes("$HALVON_WORKING_DIR/")) return true;
  const parts = path.split("/").filter(Boolean);
  if (parts.some((p) => WORKING.has(p))) return true;
  const home = parts.findIndex((p) => APP_HOMES.has(p));
  if (home >= 0) {
    if (parts.slice(home + 1).some((p) => ["tmp", "sessions", "scratch", "attachments"].includes(p))) return true;
    if (!UNDER_HOME.test(path)) return true;
  }
  return parts.includes("scratch") && (parts.includes("tmp") || parts.includes("sessions"));
}

/** Drops lines that name an internal path (unless they name another path too) and tidies the rest. */
export function stripInternalPathLines(text: string): string {
  const out: string[] = [];
  for (const line of text.split("\n")) {
    const tokens = pathTokens(line);
    const internal = tokens.filter(isInternalPath);
    if (!internal.length) {
      out.push(line);
      continue;
    }
    if (internal.length === tokens.length) continue;
    let rest = line;
    for (const tok of internal) rest = rest.split(tok).join("");
    out.push(
      rest
        .replace(/[ \t]+/g, " ")
        .replace(/ +([，。；：、,.!?;:])/g, "$1")
        .replace(/ +$/, ""),
    );
  }
  return out.join("\n");
}

/** A document the answer names as written, in the form of a recorded change (without a turn). */
export interface DetectedFile extends Omit<ChangeRecord, "turnId"> {
  type: "create";
  toolCallId: "assistant-body-final-output";
  before: null;
  fileRole: "final_output";
  stats: { additions: 0; deletions: 0 };
}

const OUTPUT_WORDS =
  /生成|已生成|保存|已保存|导出|已导出|创建|已创建|写入|产物|\b(?:generated|saved|exported|created|written|output)\b/i;
const LOCATION_WORDS =
  /文件位置|文件路径|输出位置|输出路径|保存位置|保存路径|file location|file path|output location|output path|saved to|save at|path:/i;
const REFERENCE_WORDS =
  /之前|此前|已有|现有|原有|参考|读取|分析|输入|\b(?:existing|previous|prior|reference|referenced|input|source)\b/i;
const FAILURE_WORDS =
  /未生成|没有生成|未能生成|生成失败|保存失败|导出失败|\bfailed\b|not generated|could not generate|could not save/i;
const FOLDER_WORDS = /目录|文件夹|保存|输出|生成|\b(?:directory|folder|saved|created|output)\b/i;
const SECTION =
  /^\s{0,3}(?:#{1,6}\s*)?(?:生成或修改的文件|Generated or Modified Files|Generated Files|Files Created|Output Files)\s*:?\s*$/i;
const HEADING = /^\s{0,3}#{1,6}\s/;
const SKILLS_START = /^\s*Available Skills \(\d+\)/;
const SKILLS_END = /Type `\/<skill-name>` to use a skill\./;
const SKILL_LINE = /^\s*- `\/[^`]+` — /;
const TRAILING = /[.,;:!?。，；：！？)）」】*_`'"]+$/;
const BARE_NAME = new RegExp(
  `(?<![^${DELIMS}*])[^${DELIMS}/\\\\*]+\\.(?:${DOCUMENT_EXTENSIONS.join("|")})(?![\\w])`,
  "gi",
);

const isAbsoluteOrHome = (p: string) => /^(?:\/|~\/|[A-Za-z]:[\\/])/.test(p);
const join = (dir: string, name: string) => (/[\\/]$/.test(dir) ? dir + name : dir + "/" + name);

/**
 * Documents the text says were written. `knownDirs` are the folders of the turn's other files; a
 * single one is where bare file names named next to an output word are taken to be.
 */
export function detectOutputFiles(text: string, knownDirs: string[], now = Date.now()): DetectedFile[] {
  const dirs = [...new Set(knownDirs.map((d) => d.replace(/[\\/]+$/, "")))];
  const knownDir = dirs.length === 1 ? dirs[0] : null;
  const found: string[] = [];
  const add = (p: string) => {
    if (!DOCUMENT.test(p) || isInternalPath(p) || found.includes(p)) return;
    found.push(p);
  };
  let inSkills = false;
  let inSection = false;
  let countdown = 0;
  let folder: string | null = null;
  let folderLeft = 0;
  for (const line of text.split("\n")) {
    if (inSkills) {
      if (SKILLS_END.test(line)) inSkills = false;
      continue;
    }
    if (SKILLS_START.test(line)) {
      inSkills = true;
      continue;
    }
    if (SKILL_LINE.test(line)) continue;
    if (SECTION.test(line)) {
      inSection = true;
      continue;
    }
    if (HEADING.test(line)) inSection = false;
    if (!line.trim()) continue;

    const tokens = pathTokens(line).map((t) => t.replace(TRAILING, ""));
    const firstPath = tokens.length ? line.indexOf(tokens[0]) : line.length;
    const reference = REFERENCE_WORDS.test(line.slice(0, firstPath));
    const output = OUTPUT_WORDS.test(line);
    const location = LOCATION_WORDS.test(line);
    const inFolder = folderLeft > 0 && folder !== null;
    const taken = inSection || (!reference && output) || (location && countdown > 0) || inFolder;
    if (taken && !FAILURE_WORDS.test(line) && !reference) {
      const notDocs = tokens.filter((t) => isAbsoluteOrHome(t) && !DOCUMENT.test(t) && !isInternalPath(t));
      let newFolder: string | null = null;
      if (FOLDER_WORDS.test(line) && notDocs.length) newFolder = notDocs[0].replace(/[\\/]+$/, "");
      for (const t of tokens) if (isAbsoluteOrHome(t)) add(t);
      const bare = [...line.matchAll(BARE_NAME)]
        .map((m) => m[0].replace(TRAILING, ""))
        .filter((n) => !tokens.some((t) => t.endsWith("/" + n) || t.endsWith("\\" + n)));
      const context = newFolder ?? (inFolder ? folder : null);
      if (context) for (const n of bare) add(join(context, n));
      else if (knownDir && (output || countdown > 0)) for (const n of bare) add(join(knownDir, n));
      if (newFolder) {
        folder = newFolder;
        folderLeft = 13;
      }
    }
    countdown = Math.max(0, countdown - 1);
    folderLeft = Math.max(0, folderLeft - 1);
    if (!reference && output) countdown = 3;
  }
  return found.map((filePath) => ({
    filePath,
    type: "create",
    timestamp: now,
    toolCallId: "assistant-body-final-output",
    before: null,
    after: "",
    fileRole: "final_output",
    stats: { additions: 0, deletions: 0 },
  }));
}
