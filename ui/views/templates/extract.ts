// Turning selected turns of a conversation into a template: the transcript, the request to the
// model, the reading of its answer, and the fallback when the model gives nothing usable.
import { fencedBlock, firstBalancedObject } from "./authoring";
import { INPUT_TYPES, type InputType, type TemplateInput, type TemplateRecord } from "./format";
import { trimmedText as text } from "../../platform/json";
import { translate } from "../../stores/texts";

export interface ExtractMessage {
  role: "user" | "assistant";
  content: string;
  thinking?: string;
  toolCalls?: { name?: string }[];
  attachments?: unknown[];
}

interface AttachmentLike {
  name: string;
  path?: string;
  size?: number;
}

function attachmentsOf(m: ExtractMessage): AttachmentLike[] {
  const out: AttachmentLike[] = [];
  for (const a of m.attachments ?? []) {
    if (!a || typeof a !== "object") continue;
    const r = a as Record<string, unknown>;
    if (typeof r.name !== "string" || !r.name) continue;
    out.push({
      name: r.name,
      path: typeof r.path === "string" ? r.path : undefined,
      size: typeof r.size === "number" ? r.size : undefined,
    });
  }
  return out;
}

export function buildTranscript(messages: ExtractMessage[]): string {
  const blocks: string[] = [];
  let assistant: string[] | null = null;
  const flush = () => {
    if (assistant) blocks.push(["### ASSISTANT", ...assistant].join("\n"));
    assistant = null;
  };
  for (const m of messages) {
    if (m.role === "user") {
      flush();
      const files = attachmentsOf(m).map((a) => translate("template.extract.attachment", { name: a.name }));
      const lines = [m.content.trim(), ...files].filter(Boolean);
      blocks.push(["### USER", ...(lines.length ? lines : [translate("template.extract.empty")])].join("\n"));
    } else {
      assistant ??= [];
      if (m.thinking) {
        const cut = m.thinking.length > 400;
        assistant.push(translate("template.extract.thinking") + m.thinking.slice(0, 400) + (cut ? "…" : ""));
      }
      const tools = (m.toolCalls ?? []).map((c) => c.name).filter((n): n is string => !!n);
      if (tools.length) assistant.push(translate("template.extract.tools", { names: tools.join(", ") }));
      if (m.content.trim()) assistant.push(m.content.trim());
    }
  }
  flush();
  return blocks.join("\n\n");
}

export type TemplatePrefill = Partial<TemplateRecord> & {
  title: string;
  description: string;
  prompt: string;
  inputs: TemplateInput[];
  attachments: { name: string; path: string; description?: string; size?: number }[];
  sections: TemplateRecord["sections"];
  /** The model gave no usable draft: this one is made from the first message alone. */
  draftFailed?: boolean;
};

const TITLE_CHARS = 24;

/** The first sentence as a title: cut at a word's end when it is too long (hard cut without spaces). */
function shortTitle(sentence: string): string {
  const t = sentence.trim();
  if (t.length <= TITLE_CHARS) return t;
  const cut = t.slice(0, TITLE_CHARS + 1);
  const space = cut.search(/\s\S*$/);
  return (space > 0 ? cut.slice(0, space) : t.slice(0, TITLE_CHARS)).trim();
}

function parseReply(reply: string): Record<string, unknown> | null {
  const fenced = fencedBlock(reply);
  const candidates = [fenced ?? reply.trim()];
  const inner = firstBalancedObject(fenced ?? reply);
  if (inner) candidates.push(inner);
  for (const c of candidates) {
    try {
      const v = JSON.parse(c);
      if (v && typeof v === "object" && !Array.isArray(v)) return v as Record<string, unknown>;
    } catch {
      /* next candidate */
    }
  }
  return null;
}

export function normalizeExtraction(v: Record<string, unknown>, messages: ExtractMessage[]): TemplatePrefill {
  const inputs: TemplateInput[] = [];
  for (const raw of Array.isArray(v.inputs) ? v.inputs : []) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const name = text(r.name);
    if (!name) continue;
    const input: TemplateInput = {
      name,
      label: text(r.label) || name,
      type: INPUT_TYPES.includes(r.type as InputType) ? (r.type as InputType) : "text",
      required: r.required === true,
    };
    if (text(r.description)) input.description = text(r.description);
    if (Array.isArray(r.accept) && r.accept.every((x) => typeof x === "string")) input.accept = r.accept as string[];
    if (Array.isArray(r.options)) {
      input.options = r.options
        .filter((o) => o && typeof o === "object" && typeof (o as Record<string, unknown>).value === "string")
        .map((o) => {
          const rec = o as Record<string, unknown>;
          return typeof rec.label === "string"
            ? { value: rec.value as string, label: rec.label }
            : { value: rec.value as string };
        });
    }
    inputs.push(input);
  }
  const uploaded = messages.flatMap(attachmentsOf);
  const attachments: TemplatePrefill["attachments"] = [];
  for (const raw of Array.isArray(v.attachments) ? v.attachments : []) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Record<string, unknown>;
    const name = text(r.name);
    if (!name) continue;
    const match = uploaded.find((u) => u.name.toLowerCase() === name.toLowerCase());
    const att: TemplatePrefill["attachments"][number] = { name: match?.name ?? name, path: match?.path ?? "" };
    if (text(r.description)) att.description = text(r.description);
    if (match?.size !== undefined) att.size = match.size;
    attachments.push(att);
  }
  const s = v.sections && typeof v.sections === "object" ? (v.sections as Record<string, unknown>) : {};
  return {
    title: text(v.title),
    description: text(v.description),
    prompt: text(v.prompt),
    inputs,
    attachments,
    sections: { input: text(s.input), process: text(s.process), output: text(s.output) },
  };
}

export function heuristicPrefill(messages: ExtractMessage[]): TemplatePrefill {
  const first = messages.find((m) => m.role === "user" && m.content.trim());
  const body = first?.content.trim() ?? "";
  const title = shortTitle(body.split(/[。.!?！？\n]/)[0] ?? "") || translate("template.draft.untitled");
  return {
    title: first ? title : "",
    description: body.replace(/\s+/g, " ").slice(0, 80),
    prompt: body,
    inputs: [],
    attachments: [],
    sections: { input: "", process: "", output: "" },
  };
}

export async function extractTemplateFromMessages(
  messages: ExtractMessage[],
  run: (prompt: string) => Promise<string>,
): Promise<TemplatePrefill> {
  if (!messages.length) return heuristicPrefill([]);
  let reply: string;
  try {
    // The worked examples and the transcript's markers follow the interface language, so that the model
    // is not pulled towards another language than the user's own.
    const request = TEMPLATE_EXTRACTION_PROMPT.replace("{examples}", () => translate("template.extract.examples"));
    reply = await run(request.replace("{transcript}", () => buildTranscript(messages)));
  } catch (e) {
    console.warn("[template:extract] LLM call failed, using heuristic fallback", e);
    return { ...heuristicPrefill(messages), draftFailed: true };
  }
  const parsed = parseReply(reply);
  if (!parsed) {
    console.warn("[template:extract] LLM returned non-JSON, using heuristic fallback");
    return { ...heuristicPrefill(messages), draftFailed: true };
  }
  return normalizeExtraction(parsed, messages);
}

export const TEMPLATE_EXTRACTION_PROMPT = `# Role
You are the template-extraction assistant inside a desktop AI work tool. The user has picked a slice of one of their conversations with the assistant and wants to distil it into a reusable template: a task they can run again next week with fresh material, without repeating the back-and-forth.

# Output format
Answer with ONE valid JSON object and nothing else: no code fences, no commentary before or after it. Schema:
{
  "title": string,          // at most 20 Chinese or 30 English characters; names what the template does
  "description": string,    // at most 80 Chinese or 120 English characters
  "inputs": [               // what the next user must supply on each run
    {
      "name": string,       // snake_case ASCII identifier, referenced in the prompt as \${name}
      "label": string,      // shown on the form, in the conversation's language
      "type": "text" | "longtext" | "file" | "select" | "multiselect" | "number",
      "required": boolean,
      "description": string,          // optional
      "accept": [string],             // optional, for files: extensions without dot
      "options": [{"value": string, "label": string}]  // optional, for select and multiselect
    }
  ],
  "attachments": [          // fixed reference files; may be empty but must be present
    { "name": string,       // the exact file name seen in the conversation; the program matches it to the uploaded file
      "description": string }  // optional
  ],
  "prompt": string,         // the complete instruction, using \${name} for every variable and attachment file names for references; never conversation-specific data
  "sections": {             // plain language for non-technical users, no \${...}
    "input": string,        // what to bring
    "process": string,      // what the assistant does
    "output": string        // what comes out
  }
}

# Extraction method
Sort everything in the conversation into three buckets:
1. Reusable instructions go into the prompt. Keep the full multi-step workflow the user and assistant converged on, including corrections the user made along the way.
2. Per-run variables go into inputs. A fresh file each run becomes a file input with its extensions; pasted text of 200 characters or more becomes longtext; plain parameters (a date, a name, a focus) become text; a choice among at most 6 fixed options becomes select.
3. Fixed references go into attachments: templates, boilerplates, guides and standards that stay the same each run. When unsure whether a file is per-run or fixed, let the file name decide (e.g. "template", "模板", "guide", "规范" suggest a fixed reference).

# Rules
1. The prompt is an instruction, not a fragment of the conversation: never "as above", never quotes of the chat.
2. Inputs are only what the next user must supply; everything else is fixed in the prompt.
3. Refer to attachments by file name only, never by path.
4. Write the sections for non-technical readers.
5. Match the conversation's language; when it is mixed, follow the first user message.
6. Input names are lowercase snake_case ASCII.
7. Keep it lean: prefer optional inputs, and never invent inputs the conversation does not need.
8. Skip files the assistant never used.
9. Values the assistant computed are output, not inputs.

{examples}

# Conversation
{transcript}

Now produce the JSON object. Output ONLY the JSON.`;
