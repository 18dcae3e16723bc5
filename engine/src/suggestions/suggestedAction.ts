import { obj } from "../util/params";

import type { SuggestedAction } from "../protocol/generated/records";

export type { SuggestedAction };

export const CAPABILITY_TAGS = ["web_search", "pdf", "docx", "xlsx", "pptx", "images", "code", "bash", "git"];

function firstGrapheme(text: string): string {
  const seg = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  for (const s of seg.segment(text.trim())) return s.segment;
  return "";
}

/** Suggestions as the page can show them: complete records only, tidy ids, one emoji each. */
export function normalizeSuggestions(value: unknown, limit: number, idPrefix = "s"): SuggestedAction[] {
  if (!Array.isArray(value)) return [];
  const out: SuggestedAction[] = [];
  for (const v of value) {
    const o = obj(v);
    if (!o) continue;
    const text = (k: string) => (typeof o[k] === "string" ? (o[k] as string).trim() : "");
    const title = text("title");
    const prompt = text("prompt");
    if (!title || !prompt) continue;
    const tags = Array.isArray(o.capability_tags)
      ? o.capability_tags.filter((t): t is string => typeof t === "string").map((t) => t.trim().toLowerCase())
      : [];
    out.push({
      id: text("id") || `${idPrefix}.${out.length + 1}`,
      icon: firstGrapheme(text("icon")) || "✨",
      title: title.slice(0, 120),
      description: text("description").slice(0, 400),
      prompt: prompt.slice(0, 4000),
      capability_tags: [...new Set(tags)].slice(0, 6),
    });
    if (out.length >= limit) break;
  }
  return out;
}
