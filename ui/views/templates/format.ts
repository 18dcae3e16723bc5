// The template record and its TEMPLATE.md file: a small YAML-like front matter and a markdown body
// with three sections. The writer and the reader are exact inverses for everything the writer
// produces, so a template saved and read back any number of times stays the same.

import { translate } from "../../stores/texts";

export type InputType = "text" | "longtext" | "file" | "select" | "multiselect" | "number";
export const INPUT_TYPES: InputType[] = ["text", "longtext", "file", "select", "multiselect", "number"];

export interface TemplateOption {
  value: string;
  label?: string;
}

export interface TemplateInput {
  name: string;
  label: string;
  type: InputType;
  required: boolean;
  description?: string;
  placeholder?: string;
  accept?: string[];
  options?: TemplateOption[];
  default?: string | string[] | number;
}

export interface TemplateAttachment {
  name: string;
  path: string;
  description?: string;
  size?: number;
  enterpriseAssetId?: string;
  enterpriseDownloadPath?: string;
  mimeType?: string;
}

export interface TemplateSections {
  input: string;
  process: string;
  output: string;
}

export interface TemplateRecord {
  id: string;
  title: string;
  description: string;
  author?: string;
  department?: string;
  source: "local" | "public";
  origin: "local" | "marketplace" | "team";
  inputs: TemplateInput[];
  sections: TemplateSections;
  prompt: string;
  filePath?: string;
  modifiedAt?: number;
  version?: number;
  publisher?: string;
  publishedAt?: number | string;
  changelog?: string;
  attachments: TemplateAttachment[];
  enterpriseCompanyId?: string;
  enterpriseTemplateId?: string;
  enterpriseSpaceId?: string;
  enterpriseVersionId?: string;
  enterpriseRequestId?: string;
  enterpriseStatus?: string;
  enterpriseAuthorUserId?: string;
  enterpriseTeamId?: string;
  enterpriseOwnedByViewer?: boolean;
  enterpriseVisibleToTeam?: boolean;
  enterpriseLatestRequestType?: string;
  enterpriseLatestRequestStatus?: string;
  enterpriseLatestChangeReason?: string;
  enterpriseLatestReviewNote?: string;
  enterpriseDisplayDepartment?: string;
}

export const TEAM_KEYS = [
  ["enterprise_company_id", "enterpriseCompanyId"],
  ["enterprise_template_id", "enterpriseTemplateId"],
  ["enterprise_space_id", "enterpriseSpaceId"],
  ["enterprise_version_id", "enterpriseVersionId"],
  ["enterprise_request_id", "enterpriseRequestId"],
  ["enterprise_status", "enterpriseStatus"],
] as const;

export const EMPTY_SECTION_MARK = "(待填)";

// ---------------------------------------------------------------------------------------------
// Front matter reader

type Yaml = string | number | boolean | null | Yaml[] | { [k: string]: Yaml };
interface Line {
  indent: number;
  text: string;
  raw: string;
}

/** Indentation with tabs counted as two blanks; only the leading run is looked at. */
function measure(raw: string): Line {
  let indent = 0;
  let i = 0;
  for (; i < raw.length; i++) {
    if (raw[i] === " ") indent += 1;
    else if (raw[i] === "\t") indent += 2;
    else break;
  }
  return { indent, text: raw.slice(i).trimEnd(), raw };
}

/** Removes `width` columns of leading indentation (blanks or tabs) and nothing more. */
function dedent(raw: string, width: number): string {
  let col = 0;
  let i = 0;
  while (i < raw.length && col < width && (raw[i] === " " || raw[i] === "\t")) {
    col += raw[i] === "\t" ? 2 : 1;
    i++;
  }
  return raw.slice(i);
}

const KEY_RE = /^([A-Za-z_][A-Za-z0-9_]*):(?:[ \t]+(.*)|)$/;

function unescapeDouble(s: string): string {
  return s.replace(/\\(.)/g, (_m, c: string) =>
    c === "n" ? "\n" : c === "r" ? "\r" : c === "t" ? "\t" : c === "\\" || c === '"' ? c : "\\" + c,
  );
}

function splitFlow(inner: string): string[] {
  const out: string[] = [];
  let cur = "";
  let quote: string | null = null;
  for (let i = 0; i < inner.length; i++) {
    const c = inner[i];
    if (quote) {
      cur += c;
      if (c === "\\" && quote === '"' && i + 1 < inner.length) cur += inner[++i];
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      quote = c;
      cur += c;
    } else if (c === ",") {
      out.push(cur);
      cur = "";
    } else cur += c;
  }
  out.push(cur);
  return out.map((s) => s.trim()).filter((s, _i, all) => s !== "" || all.length > 1);
}

export function parseScalar(value: string): Yaml {
  const v = value.trim();
  if (v === "") return "";
  if (v === "true") return true;
  if (v === "false") return false;
  if (v === "null" || v === "~") return null;
  if (/^-?\d+(\.\d+)?$/.test(v)) return Number(v);
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return unescapeDouble(v.slice(1, -1));
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1);
  if (v.startsWith("[") && v.endsWith("]")) {
    const inner = v.slice(1, -1).trim();
    return inner ? splitFlow(inner).map((s) => parseScalar(s)) : [];
  }
  return v;
}

class FrontMatter {
  private i = 0;
  constructor(private lines: Line[]) {}

  private skip(): void {
    while (this.i < this.lines.length) {
      const l = this.lines[this.i];
      if (l.text === "" || l.text.startsWith("#")) this.i++;
      else break;
    }
  }

  peek(): Line | null {
    this.skip();
    return this.i < this.lines.length ? this.lines[this.i] : null;
  }

  mapping(indent: number): Record<string, Yaml> {
    const out: Record<string, Yaml> = {};
    for (let l = this.peek(); l && l.indent === indent; l = this.peek()) {
      const m = KEY_RE.exec(l.text);
      if (!m) throw new Error(`line ${this.i + 1}: expected "key: value"`);
      this.i++;
      out[m[1]] = this.value(m[2] ?? "", indent);
    }
    return out;
  }

  private value(raw: string, indent: number): Yaml {
    const v = raw.trim();
    if (v === "|" || v === "|-" || v === ">" || v === ">-") return this.block(indent, v.startsWith(">"));
    if (v !== "") return parseScalar(v);
    const next = this.peek();
    if (next && next.indent >= indent && (next.text === "-" || next.text.startsWith("- ")))
      return this.list(next.indent);
    if (next && next.indent > indent) return this.mapping(next.indent);
    return {};
  }

  private block(indent: number, folded: boolean): string {
    const width = indent + 2;
    const out: string[] = [];
    while (this.i < this.lines.length) {
      const l = this.lines[this.i];
      if (l.text !== "" && l.indent <= indent) break;
      out.push(dedent(l.raw, width));
      this.i++;
    }
    while (out.length && out[out.length - 1].trim() === "") out.pop();
    return folded ? out.join(" ") : out.join("\n");
  }

  private list(indent: number): Yaml[] {
    const out: Yaml[] = [];
    for (
      let l = this.peek();
      l && l.indent === indent && (l.text === "-" || l.text.startsWith("- "));
      l = this.peek()
    ) {
      const rest = l.text === "-" ? "" : l.text.slice(2).trim();
      if (rest === "") {
        this.i++;
        const next = this.peek();
        out.push(next && next.indent > indent ? this.value("", indent) : null);
      } else if (KEY_RE.test(rest)) {
        // "- key: value" opens a mapping whose further keys sit two columns further in.
        const inner = indent + 2 + (l.text.slice(2).length - rest.length);
        this.lines[this.i] = { indent: inner, text: rest, raw: " ".repeat(inner) + rest };
        out.push(this.mapping(inner));
      } else {
        this.i++;
        out.push(parseScalar(rest));
      }
    }
    return out;
  }
}

export function parseFrontMatterText(text: string): Record<string, Yaml> {
  const lines = text.split("\n").map((raw) => measure(raw.replace(/\r$/, "")));
  const nonBlank = lines.filter((l) => l.text !== "" && !l.text.startsWith("#"));
  const indent = nonBlank.length ? Math.min(...nonBlank.map((l) => l.indent)) : 0;
  const fm = new FrontMatter(lines);
  const out = fm.mapping(indent);
  const rest = fm.peek();
  if (rest) throw new Error(`unexpected indentation: "${rest.text.slice(0, 40)}"`);
  return out;
}

/** The front matter and the body; the closing "---" is an exact, unindented line. */
export function splitTemplateFile(content: string): { frontMatter: string; body: string } {
  const text = content.replace(/^\uFEFF/, "");
  const lines = text.split("\n").map((l) => l.replace(/\r$/, ""));
  if (lines[0]?.trimEnd() !== "---") throw new Error('missing front matter: the file must start with "---"');
  for (let i = 1; i < lines.length; i++) {
    if (lines[i].trimEnd() === "---") {
      return { frontMatter: lines.slice(1, i).join("\n"), body: lines.slice(i + 1).join("\n") };
    }
  }
  throw new Error('unterminated front matter: no closing "---" line');
}

// ---------------------------------------------------------------------------------------------
// Record from parsed values

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export function normalizeAccept(v: unknown): string[] | undefined {
  let items: unknown[];
  if (Array.isArray(v)) items = v;
  else if (typeof v === "string") items = v.split(/[,，;；\r\n]/);
  else return undefined;
  const out: string[] = [];
  for (const it of items) {
    if (typeof it !== "string" && typeof it !== "number") continue;
    const ext = String(it).trim().replace(/^\./, "").toLowerCase();
    if (ext && !out.includes(ext)) out.push(ext);
  }
  return out;
}

function normalizeType(v: unknown): InputType {
  return INPUT_TYPES.includes(v as InputType) ? (v as InputType) : "text";
}

export function defaultByType(type: InputType, v: unknown): TemplateInput["default"] {
  if (v === undefined || v === null) return undefined;
  switch (type) {
    case "file":
      return undefined;
    case "multiselect":
      if (Array.isArray(v)) return v.filter((x) => typeof x === "string" || typeof x === "number").map(String);
      if (typeof v === "string")
        return v
          .split(",")
          .map((s) => s.trim())
          .filter(Boolean);
      return undefined;
    case "number": {
      const n = typeof v === "number" ? v : typeof v === "string" && v.trim() ? Number(v) : NaN;
      return Number.isFinite(n) ? n : undefined;
    }
    default:
      return typeof v === "string" || typeof v === "number" || typeof v === "boolean" ? String(v) : undefined;
  }
}

export function normalizeInput(raw: unknown): TemplateInput | null {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const name = str(r.name)?.trim();
  if (!name) return null;
  const type = normalizeType(r.type);
  const input: TemplateInput = { name, label: str(r.label)?.trim() || name, type, required: r.required === true };
  if (str(r.description)) input.description = r.description as string;
  if (str(r.placeholder)) input.placeholder = r.placeholder as string;
  const accept = normalizeAccept(r.accept);
  if (accept) input.accept = accept;
  if (Array.isArray(r.options)) {
    const options: TemplateOption[] = [];
    for (const o of r.options) {
      if (typeof o === "string" || typeof o === "number") options.push({ value: String(o) });
      else if (o && typeof o === "object" && typeof (o as Record<string, unknown>).value !== "undefined") {
        const value = (o as Record<string, unknown>).value;
        if (typeof value !== "string" && typeof value !== "number") continue;
        const label = str((o as Record<string, unknown>).label);
        options.push(label !== undefined ? { value: String(value), label } : { value: String(value) });
      }
    }
    input.options = options;
  }
  const def = defaultByType(type, r.default);
  if (def !== undefined) input.default = def;
  return input;
}

export function splitBody(body: string): TemplateSections {
  const sections: Record<keyof TemplateSections, string[]> = { input: [], process: [], output: [] };
  let current: keyof TemplateSections | null = null;
  for (const line of body.split("\n").map((l) => l.replace(/\r$/, ""))) {
    const h = /^#{1,6}[ \t]+(.*)$/.exec(line);
    if (h) {
      const t = h[1];
      const lower = t.toLowerCase();
      const next: keyof TemplateSections | null =
        lower.includes("input") || t.includes("输入")
          ? "input"
          : /process|flow|steps/.test(lower) || t.includes("流程") || t.includes("步骤")
            ? "process"
            : lower.includes("output") || t.includes("输出") || t.includes("结果")
              ? "output"
              : null;
      if (next) {
        current = next;
        continue;
      }
    }
    if (current) sections[current].push(line.replace(/^\\(\\*#{1,6}[ \t])/, "$1"));
  }
  const text = (k: keyof TemplateSections) => {
    const s = sections[k].join("\n").trim();
    return s === EMPTY_SECTION_MARK ? "" : s;
  };
  return { input: text("input"), process: text("process"), output: text("output") };
}

/** A prompt made from the process and output sections, for a template that has none, in the interface language. */
export function generatedPrompt(sections: TemplateSections): string {
  if (!sections.process && !sections.output) return "";
  const parts = [translate("template.generatedPrompt.intro"), ""];
  if (sections.process) parts.push(translate("template.generatedPrompt.process"), sections.process, "");
  if (sections.output) parts.push(translate("template.generatedPrompt.output"), sections.output);
  return parts.join("\n").trim();
}

function isAbsolute(p: string): boolean {
  return /^[/\\]/.test(p) || /^[A-Za-z]:/.test(p);
}

export function joinPath(dir: string, rel: string): string {
  return dir.replace(/[/\\]+$/, "") + "/" + rel.replace(/^[/\\]+/, "");
}

/**
 * A relative reference path of a TEMPLATE.md inside its folder: "." and ".." segments are resolved
 * by name, and a path that would climb out of the folder (or names nothing) is null.
 */
export function referencePathIn(folder: string, rel: string): string | null {
  const parts: string[] = [];
  for (const seg of rel.split(/[/\\]+/)) {
    if (!seg || seg === ".") continue;
    if (seg !== "..") parts.push(seg);
    else if (!parts.pop()) return null;
  }
  return parts.length ? joinPath(folder, parts.join("/")) : null;
}

export interface ParseContext {
  id: string;
  folder?: string;
  filePath?: string;
  source?: TemplateRecord["source"];
  origin?: TemplateRecord["origin"];
}

/** A TEMPLATE.md text as a record; throws with a readable reason when the text is not one. */
export function parseTemplateFile(content: string, ctx: ParseContext): TemplateRecord {
  const { frontMatter, body } = splitTemplateFile(content);
  const fm = parseFrontMatterText(frontMatter);
  return recordFromValues(fm, splitBody(body), ctx);
}

export function recordFromValues(
  fm: Record<string, unknown>,
  sections: TemplateSections,
  ctx: ParseContext,
): TemplateRecord {
  const version =
    typeof fm.version === "number"
      ? fm.version
      : typeof fm.version === "string" && fm.version.trim() && Number.isFinite(Number(fm.version))
        ? Number(fm.version)
        : undefined;
  const rawInputs = Array.isArray(fm.inputs) ? fm.inputs : Array.isArray(fm.fields) ? fm.fields : [];
  const inputs = rawInputs.map(normalizeInput).filter((x): x is TemplateInput => !!x);
  const attachments: TemplateAttachment[] = [];
  if (Array.isArray(fm.attachments)) {
    for (const a of fm.attachments) {
      if (!a || typeof a !== "object") continue;
      const r = a as Record<string, unknown>;
      const name = str(r.name)?.trim();
      const path = str(r.path)?.trim();
      if (!name || !path) continue;
      // A relative path stays inside the template's folder; one that leaves it is not a reference.
      const resolved = ctx.folder && !isAbsolute(path) ? referencePathIn(ctx.folder, path) : path;
      if (!resolved) continue;
      const att: TemplateAttachment = { name, path: resolved };
      if (str(r.description)) att.description = r.description as string;
      if (typeof r.size === "number" && Number.isFinite(r.size)) att.size = r.size;
      attachments.push(att);
    }
  }
  let prompt = str(fm.prompt) ?? str(fm.prompt_template) ?? "";
  if (!prompt.trim()) prompt = generatedPrompt(sections) || prompt;
  const record: TemplateRecord = {
    id: ctx.id,
    title: str(fm.title) ?? ctx.id,
    description: str(fm.description) ?? "",
    source: ctx.source ?? "local",
    origin: ctx.origin ?? "local",
    inputs,
    sections,
    prompt,
    attachments,
  };
  if (ctx.filePath) record.filePath = ctx.filePath;
  for (const k of ["author", "department", "publisher", "changelog"] as const) {
    const v = str(fm[k]);
    if (v !== undefined) record[k] = v;
  }
  if (version !== undefined) record.version = version;
  const published = fm.published_at ?? fm.publishedAt;
  if (typeof published === "string" || typeof published === "number") record.publishedAt = published;
  for (const [snake, camel] of TEAM_KEYS) {
    const v = str(fm[snake]) ?? str(fm[camel]);
    if (v !== undefined) record[camel] = v;
  }
  return record;
}

// ---------------------------------------------------------------------------------------------
// Writer

const BARE_RE = /^[A-Za-z0-9_\- \u4e00-\u9fff]*$/;

/** A text as a front-matter value: bare when it cannot be read as anything else, else quoted. */
export function yamlText(s: string): string {
  const bare =
    s !== "" &&
    BARE_RE.test(s) &&
    s.trim() === s &&
    typeof parseScalar(s) === "string" &&
    !s.startsWith("- ") &&
    s !== "-";
  if (bare) return s;
  return '"' + s.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\n").replace(/\r/g, "\\r") + '"';
}

function yamlValue(v: string | number | string[]): string {
  if (typeof v === "number") return String(v);
  if (Array.isArray(v)) return "[" + v.map(yamlText).join(", ") + "]";
  return yamlText(v);
}

/** A section line that would read as a heading gets one more leading backslash. */
function escapeBodyLine(line: string): string {
  return /^\\*#{1,6}[ \t]/.test(line) ? "\\" + line : line;
}

export function relativeAttachmentPath(folder: string, att: TemplateAttachment): string {
  const base = folder.replace(/[/\\]+$/, "") + "/";
  const p = att.path.replace(/\\/g, "/");
  if (p.startsWith(base)) return p.slice(base.length);
  return "attachments/" + att.name;
}

export function serializeTemplate(t: TemplateRecord, folder: string): string {
  const out: string[] = ["---", "title: " + yamlText(t.title), "description: " + yamlText(t.description ?? "")];
  if (t.author) out.push("author: " + yamlText(t.author));
  if (t.department) out.push("department: " + yamlText(t.department));
  if (typeof t.version === "number" && Number.isFinite(t.version)) out.push("version: " + t.version);
  if (t.publisher) out.push("publisher: " + yamlText(t.publisher));
  if (t.publishedAt !== undefined && t.publishedAt !== "")
    out.push("published_at: " + (typeof t.publishedAt === "number" ? t.publishedAt : yamlText(t.publishedAt)));
  if (t.changelog) out.push("changelog: " + yamlText(t.changelog));
  for (const [snake, camel] of TEAM_KEYS) if (t[camel]) out.push(`${snake}: ${yamlText(t[camel] as string)}`);
  if (t.attachments.length) {
    out.push("attachments:");
    for (const a of t.attachments) {
      out.push("  - name: " + yamlText(a.name), "    path: " + yamlText(relativeAttachmentPath(folder, a)));
      if (a.description) out.push("    description: " + yamlText(a.description));
      if (typeof a.size === "number" && Number.isFinite(a.size)) out.push("    size: " + a.size);
    }
  }
  if (t.inputs.length) {
    out.push("inputs:");
    for (const i of t.inputs) {
      out.push("  - name: " + yamlText(i.name), "    label: " + yamlText(i.label || i.name), "    type: " + i.type);
      if (i.required) out.push("    required: true");
      if (i.description) out.push("    description: " + yamlText(i.description));
      if (i.placeholder) out.push("    placeholder: " + yamlText(i.placeholder));
      if (i.accept?.length) out.push("    accept: " + yamlValue(i.accept));
      if (i.options?.length) {
        out.push("    options:");
        for (const o of i.options) {
          out.push("      - value: " + yamlText(o.value));
          if (o.label) out.push("        label: " + yamlText(o.label));
        }
      }
      if (i.default !== undefined && !(Array.isArray(i.default) && !i.default.length) && i.default !== "")
        out.push("    default: " + yamlValue(i.default));
    }
  }
  out.push("prompt: |");
  // Line ends become "\n": a lone "\r" would otherwise end a line of the file on other readers.
  for (const line of t.prompt.replace(/\r\n?/g, "\n").split("\n")) out.push(line ? "  " + line : "");
  out.push("---", "");
  const section = (heading: string, text: string) => {
    const body = text.replace(/\r\n?/g, "\n").trim();
    out.push(heading, "", body ? body.split("\n").map(escapeBodyLine).join("\n") : EMPTY_SECTION_MARK, "");
  };
  section("## 输入说明", t.sections.input);
  section("## 流程说明", t.sections.process);
  section("## 输出说明", t.sections.output);
  return out.join("\n");
}

// ---------------------------------------------------------------------------------------------
// Ids

/** The folder id of a title; empty when nothing usable is left. */
export function templateSlug(title: string): string {
  return title
    .normalize("NFKC")
    .toLowerCase()
    .replace(/[\s\u3000]+/g, "-")
    .replace(/[^a-z0-9\u4e00-\u9fff_-]/g, "")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "");
}

/** The id a save uses: the slug, or the slug with a time suffix when the folder is taken. */
export function chooseTemplateId(o: {
  slug: string;
  mode: "new" | "update";
  existingId?: string;
  taken: boolean;
  now: number;
}): { id: string; renamed: boolean } {
  if (o.mode === "update" && o.slug === o.existingId) return { id: o.slug, renamed: false };
  if (o.taken) return { id: o.slug + "-" + String(o.now).slice(-6), renamed: true };
  return { id: o.slug, renamed: o.mode === "update" && !!o.existingId && o.slug !== o.existingId };
}
