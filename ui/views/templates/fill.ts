// Turning a template and the values of its form into the text of a message, and checking them.
import type { TemplateInput, TemplateRecord } from "./format";

export interface FileValue {
  path: string;
  name: string;
}
export type DraftValue = string | string[] | number | FileValue | null | undefined;
export type DraftValues = Record<string, DraftValue>;

export function isFileValue(v: unknown): v is FileValue {
  return !!v && typeof v === "object" && !Array.isArray(v) && typeof (v as FileValue).path === "string";
}

export function isEmptyValue(v: DraftValue): boolean {
  if (v === null || v === undefined) return true;
  if (typeof v === "string") return v.trim() === "";
  if (Array.isArray(v)) return v.length === 0;
  if (isFileValue(v)) return !v.path;
  return false;
}

export function defaultValues(t: TemplateRecord): DraftValues {
  const out: DraftValues = {};
  for (const i of t.inputs) out[i.name] = i.default === undefined ? (i.type === "multiselect" ? [] : "") : i.default;
  return out;
}

/** Empty values take the input's default. */
export function effectiveValues(t: TemplateRecord, values: DraftValues): DraftValues {
  const out: DraftValues = { ...values };
  for (const i of t.inputs) if (isEmptyValue(out[i.name]) && i.default !== undefined) out[i.name] = i.default;
  return out;
}

export function isValidNumber(v: DraftValue): boolean {
  if (typeof v === "number") return Number.isFinite(v);
  return typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v.trim()));
}

export function checkValues(t: TemplateRecord, values: DraftValues): { missing: string[]; invalidNumbers: string[] } {
  const missing: string[] = [];
  const invalidNumbers: string[] = [];
  for (const i of t.inputs) {
    const v = values[i.name];
    if (isEmptyValue(v)) {
      if (i.required) missing.push(i.label || i.name);
    } else if (i.type === "number" && !isValidNumber(v)) invalidNumbers.push(i.label || i.name);
  }
  return { missing, invalidNumbers };
}

function valueText(v: DraftValue): string {
  if (v === null || v === undefined) return "";
  if (isFileValue(v)) return v.path;
  if (Array.isArray(v)) return v.join(", ");
  return String(v);
}

function findInput(inputs: TemplateInput[], key: string): TemplateInput | undefined {
  const k = key.trim();
  return inputs.find((i) => i.name.trim() === k) ?? inputs.find((i) => (i.label ?? "").trim() === k);
}

/** The prompt with every "${x}" replaced by the value of the input named or labelled x. */
export function fillPrompt(prompt: string, inputs: TemplateInput[], values: DraftValues): string {
  return prompt
    .replace(/\$\{([^}]*)\}/g, (_m, key: string) => {
      const input = findInput(inputs, key);
      return input ? valueText(values[input.name]) : "";
    })
    .trim();
}

/** Placeholders of a prompt that name no input. */
export function unboundPlaceholders(prompt: string, inputs: TemplateInput[]): string[] {
  const out: string[] = [];
  for (const m of prompt.matchAll(/\$\{([^}]*)\}/g)) {
    const key = m[1].trim();
    if (!findInput(inputs, key) && !out.includes(key)) out.push(key);
  }
  return out;
}

/** Rewrites "${name}" to "${label}" so that the editor shows labels. */
export function promptWithLabels(prompt: string, inputs: TemplateInput[]): string {
  return prompt.replace(/\$\{([^}]*)\}/g, (m, key: string) => {
    const input = inputs.find((i) => i.name === key.trim());
    return input ? "${" + (input.label || input.name) + "}" : m;
  });
}

export interface StartRecord {
  id: string;
  title: string;
  department?: string;
  description: string;
  sections: TemplateRecord["sections"];
  inputs: { label: string; value: string; isFile: boolean }[];
  attachments: { name: string; description?: string }[];
}

export function startRecord(t: TemplateRecord, values: DraftValues): StartRecord {
  const inputs: StartRecord["inputs"] = [];
  for (const i of t.inputs) {
    const v = values[i.name];
    if (isEmptyValue(v)) continue;
    inputs.push({ label: i.label || i.name, value: isFileValue(v) ? v.name : valueText(v), isFile: isFileValue(v) });
  }
  return {
    id: t.id,
    title: t.title,
    department: t.department,
    description: t.description,
    sections: t.sections,
    inputs,
    attachments: t.attachments.map((a) => ({ name: a.name, description: a.description })),
  };
}

/** The attachment paths a start sends: reference files first, then each file input, once each. */
export function startFiles(t: TemplateRecord, values: DraftValues): FileValue[] {
  const out: FileValue[] = [];
  const seen = new Set<string>();
  for (const a of t.attachments) {
    if (a.path && !seen.has(a.path)) {
      seen.add(a.path);
      out.push({ path: a.path, name: a.name });
    }
  }
  for (const i of t.inputs) {
    const v = values[i.name];
    if (i.type === "file" && isFileValue(v) && v.path && !seen.has(v.path)) {
      seen.add(v.path);
      out.push({ path: v.path, name: v.name || v.path.split(/[/\\]/).pop() || v.path });
    }
  }
  return out;
}

export const MAX_TEXT_ATTACHMENT_BYTES = 1024 * 1024;

export function textAttachmentContent(name: string, path: string, text: string): string {
  return `[Template attached file: ${name}]\nFull path: ${path}\n\n${text.slice(0, 50000)}`;
}

export function binaryAttachmentContent(name: string, path: string | null, size: number | null): string {
  const ext = name.includes(".") ? name.split(".").pop()!.toLowerCase() : "";
  let head = `[Template attached binary file: ${name}`;
  if (size !== null) head += ` (${(size / 1024).toFixed(1)} KB` + (ext ? `, .${ext})` : ")");
  else if (ext) head += ` (.${ext})`;
  head += "]";
  return [
    head,
    path ? `Full path: ${path}` : "Full path: unavailable.",
    "Use Read, ReadPDF, SearchDoc, or other file tools against the full path above.",
  ].join("\n");
}

export function fileAccepted(input: TemplateInput, name: string): boolean {
  if (!input.accept?.length) return true;
  const ext = name.includes(".") ? name.split(".").pop()!.toLowerCase() : "";
  return input.accept.includes(ext);
}
