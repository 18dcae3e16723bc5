// Rules of the template editor that do not need a page: names of fields, the "@" mention menu,
// type changes and the normalisation a save applies.
import {
  defaultByType,
  type InputType,
  type TemplateAttachment,
  type TemplateInput,
  type TemplateRecord,
} from "./format";
import { translate } from "../../stores/texts";

export const MAX_INPUTS = 10;
export const MAX_ATTACHMENTS = 5;

/** The field name the label row gives: blanks and "$", "{", "}" as "_", lower case. */
export function nameFromLabel(label: string): string {
  return label
    .replace(/[\s${}]+/g, "_")
    .replace(/_+/g, "_")
    .toLowerCase();
}

/** The name of a field created from a mention query; unique among the existing names. */
export function nameFromQuery(query: string, existing: string[], position: number): string {
  let name = query
    .normalize("NFKC")
    .toLowerCase()
    .replace(/[\s${}]+/g, "_")
    .replace(/[^\p{L}\p{N}_]/gu, "")
    .replace(/_+/g, "_")
    .replace(/^_+|_+$/g, "");
  if (!name) name = "field_" + position;
  if (!existing.includes(name)) return name;
  for (let n = 2; ; n++) if (!existing.includes(`${name}_${n}`)) return `${name}_${n}`;
}

export function newField(position: number): TemplateInput {
  return {
    name: "field_" + position,
    label: translate("template.field.defaultLabel", { n: position }),
    type: "text",
    required: false,
  };
}

/** The query of an open mention: the text after the last "@" before the caret, when it qualifies. */
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf("@");
  if (at < 0) return null;
  const query = before.slice(at + 1);
  if (!/^[\p{L}\p{N}_-]*$/u.test(query)) return null;
  return { start: at, query };
}

export type MentionRow =
  | { kind: "input"; input: TemplateInput }
  | { kind: "file"; file: TemplateAttachment }
  | { kind: "create"; name: string };

export function mentionRows(query: string, inputs: TemplateInput[], files: TemplateAttachment[]): MentionRow[] {
  const q = query.toLowerCase();
  const rows: MentionRow[] = [];
  for (const input of inputs)
    if (input.name.toLowerCase().includes(q) || (input.label ?? "").toLowerCase().includes(q))
      rows.push({ kind: "input", input });
  for (const file of files) if (file.name.toLowerCase().includes(q)) rows.push({ kind: "file", file });
  if (inputs.length < MAX_INPUTS) rows.push({ kind: "create", name: query });
  return rows;
}

/** The prompt after choosing a row, and where the caret goes. */
export function applyMention(
  text: string,
  mention: { start: number; query: string },
  insert: string,
): { text: string; caret: number } {
  const end = mention.start + 1 + mention.query.length;
  const next = text.slice(0, mention.start) + insert + text.slice(end);
  return { text: next, caret: mention.start + insert.length };
}

/** A field after its type changed: defaults and options are kept only where they still fit. */
export function changeInputType(input: TemplateInput, type: InputType): TemplateInput {
  const next: TemplateInput = { ...input, type };
  delete next.default;
  if (type !== "select" && type !== "multiselect") delete next.options;
  if (type === "file") return next;
  let def: unknown = input.default;
  if (type === "multiselect" && typeof def === "string")
    def = def
      .split(",")
      .map((s) => s.trim())
      .filter(Boolean);
  if (type !== "multiselect" && Array.isArray(def)) def = def.join(", ");
  const d = defaultByType(type, def);
  if (d !== undefined && !(type === "number" && typeof d !== "number")) next.default = d;
  return next;
}

export function firstSentence(prompt: string, max: number): string {
  const line = prompt.split("\n").find((l) => l.trim()) ?? "";
  const cut = line.trim().split(/[。.!?！？]/)[0] ?? "";
  return cut.trim().slice(0, max);
}

/** What a save writes: the summary texts filled in where the author left them empty. */
export function normalizeForSave(t: TemplateRecord): TemplateRecord {
  const out: TemplateRecord = { ...t, sections: { ...t.sections } };
  if (!out.description.trim()) out.description = firstSentence(out.prompt, 80);
  if (!out.sections.input.trim()) {
    out.sections.input = out.inputs.length
      ? out.inputs
          .map((i) => "• " + (i.label || i.name) + (i.required ? translate("template.summary.required") : ""))
          .join("\n")
      : translate("template.summary.noInput");
  }
  if (!out.sections.process.trim()) out.sections.process = translate("template.summary.process");
  delete out.department;
  return out;
}

/** The summary texts used when the model cannot write them, in the interface language. */
export function basicMeta(t: Pick<TemplateRecord, "prompt" | "inputs" | "attachments">): {
  description: string;
  process: string;
  output: string;
} {
  const list = (items: string[]) => items.join(translate("template.draft.basic.listSeparator"));
  const labels = t.inputs.slice(0, 2).map((i) => i.label || i.name);
  let process = labels.length
    ? translate("template.draft.basic.fromInputs", { labels: list(labels) })
    : translate("template.draft.basic.fromContext");
  if (t.attachments.length)
    process += translate("template.draft.basic.withFiles", {
      names: list(t.attachments.slice(0, 2).map((a) => a.name)),
    });
  process += translate("template.draft.basic.steps");
  return {
    description: firstSentence(t.prompt, 80),
    process,
    output: translate("template.draft.basic.output"),
  };
}

/** A copy to edit as a new template of one's own. */
export function forkOf(t: TemplateRecord): TemplateRecord {
  const copy: TemplateRecord = {
    ...t,
    title: t.title + translate("template.copySuffix"),
    source: "local",
    origin: "local",
    inputs: t.inputs.map((i) => ({ ...i })),
    attachments: t.attachments.map((a) => ({ ...a })),
  };
  for (const k of [
    "author",
    "version",
    "publisher",
    "publishedAt",
    "changelog",
    "filePath",
    "enterpriseCompanyId",
    "enterpriseTemplateId",
    "enterpriseSpaceId",
    "enterpriseVersionId",
    "enterpriseRequestId",
    "enterpriseStatus",
    "enterpriseAuthorUserId",
    "enterpriseTeamId",
    "enterpriseOwnedByViewer",
    "enterpriseVisibleToTeam",
    "enterpriseLatestRequestType",
    "enterpriseLatestRequestStatus",
    "enterpriseLatestChangeReason",
    "enterpriseLatestReviewNote",
    "enterpriseDisplayDepartment",
  ] as const)
    delete copy[k];
  return copy;
}

/** The first balanced {...} of a text, minding strings. */
export function firstBalancedObject(text: string): string | null {
  const start = text.indexOf("{");
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return text.slice(start, i + 1);
  }
  return null;
}

export function fencedBlock(text: string): string | null {
  const m = /```(?:json)?[ \t]*\r?\n?([\s\S]*?)```/i.exec(text);
  return m ? m[1].trim() : null;
}

export class TemplateMetaGenerationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TemplateMetaGenerationError";
  }
}

export function parseMetaReply(reply: string): { description: string; process: string; output: string } {
  const raw = fencedBlock(reply) ?? firstBalancedObject(reply);
  if (!raw) throw new TemplateMetaGenerationError("model returned no JSON");
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    const inner = firstBalancedObject(raw);
    try {
      v = inner ? JSON.parse(inner) : undefined;
    } catch {
      v = undefined;
    }
    if (v === undefined) throw new TemplateMetaGenerationError("model returned no JSON");
  }
  if (!v || typeof v !== "object" || Array.isArray(v))
    throw new TemplateMetaGenerationError("model returned invalid JSON");
  const r = v as Record<string, unknown>;
  const text = (x: unknown) => (typeof x === "string" ? x.trim() : "");
  const out = { description: text(r.description), process: text(r.process), output: text(r.output) };
  if (!out.description && !out.process && !out.output)
    throw new TemplateMetaGenerationError("model returned empty meta");
  return out;
}

export function metaRequest(t: Pick<TemplateRecord, "prompt" | "inputs" | "attachments">): string {
  const inputs = t.inputs.length
    ? t.inputs.map((i) => `- ${i.label || i.name} (\${${i.name}}, ${i.type}${i.required ? ", 必填" : ""})`).join("\n")
    : "(无)";
  const files = t.attachments.length ? t.attachments.map((a) => "- " + a.name).join("\n") : "(无)";
  return [
    "你是一个模板分析助手。下面是一个可复用任务模板的 Prompt、输入字段和参考文件，请为它写出简短的说明文字。",
    "",
    "Prompt：",
    '"""',
    t.prompt,
    '"""',
    "",
    "输入字段：",
    inputs,
    "",
    "参考文件：",
    files,
    "",
    "只输出 JSON，不要代码块，不要其他文字，格式如下：",
    '{"description": "一句话概括模板用途，不超过 30 字", "process": "2 到 3 句话说明 AI 会怎么处理", "output": "1 到 2 句话说明会得到什么结果"}',
  ].join("\n");
}
