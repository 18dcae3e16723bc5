// Pure text rules of the conversation view: system-note stripping and where tool cards cut the text.
import { startsWithSystemNote } from "../../stores/messages";
import type { ToolCall } from "../../stores/messages";
import { stripInternalPathLines } from "./outputFiles";

/** Removes up to 8 leading bracketed "[System: ...]" blocks (nested brackets stay inside). */
export function stripSystemNotes(text: string): string {
  if (!startsWithSystemNote(text)) return text;
  let rest = text.trimStart();
  for (let n = 0; n < 8 && /^\[system:/i.test(rest); n++) {
    let depth = 0;
    let end = -1;
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] === "[") depth++;
      else if (rest[i] === "]" && --depth === 0) {
        end = i;
        break;
      }
    }
    if (end < 0) break;
    rest = rest.slice(end + 1).trimStart();
  }
  return rest;
}

const SECTION_TITLES =
  /^\s{0,3}#{0,6}\s*(生成或修改的文件|未完成事项与下一步|Generated or Modified Files|Unfinished Items( and Next Steps)?|Pending Items( and Next Step)?|Next Steps)\s*$/i;

export function cleanAssistantContent(text: string): string {
  const lines = stripInternalPathLines(stripSystemNotes(text)).split("\n");
  const kept: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (SECTION_TITLES.test(lines[i])) {
      let j = i + 1;
      while (j < lines.length && !lines[j].trim()) j++;
      if (j >= lines.length || /^\s{0,3}#/.test(lines[j]) || SECTION_TITLES.test(lines[j])) continue;
    }
    kept.push(lines[i]);
  }
  return kept
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

const CLOSERS = `"')]}”’）】》*_\``;
const REACH = 48;

/** The break position nearest before a tool call's text offset, preferring sentence ends. */
export function splitAtSentence(text: string, from: number, target: number, limit = text.length): number {
  const cands: number[] = [];
  const end = Math.min(limit, text.length);
  const skipAfter = (i: number) => {
    let k = i;
    while (k < end && CLOSERS.includes(text[k])) k++;
    while (k < end && (text[k] === " " || text[k] === "\t")) k++;
    if (text[k] === "\n") k++;
    return k;
  };
  for (let i = from; i < end; i++) {
    const c = text[i];
    const next = text[i + 1];
    const atBoundary = next === undefined || " \t\n".includes(next) || CLOSERS.includes(next);
    if ("。！？；".includes(c)) cands.push(skipAfter(i + 1));
    else if ("!?;".includes(c) && atBoundary) cands.push(skipAfter(i + 1));
    else if (c === "." && atBoundary && !(/\d/.test(text[i - 1] ?? "") && /\d/.test(next ?? "")))
      cands.push(skipAfter(i + 1));
    else if ((c === ":" || c === "：") && (next === undefined || " \t\n".includes(next)) && text[i - 1] !== "/")
      cands.push(skipAfter(i + 1));
    else if (c === "\n") {
      if (text[i + 1] === "\n") cands.push(i + 2);
      else if (/^(\s*([-*+]|\d+\.)\s|>|#)/.test(text.slice(i + 1, i + 8))) cands.push(i + 1);
    }
  }
  const before = cands.filter((p) => p <= target && p >= from);
  const after = cands.filter((p) => p > target);
  const last = before.length ? before[before.length - 1] : -1;
  if (last >= 0 && target - last <= REACH) return last;
  if (after.length) return after[0];
  if (last >= 0) return last;
  const lineStart = text.lastIndexOf("\n", Math.max(0, target - 1)) + 1;
  if (target - lineStart <= REACH && lineStart >= from) return lineStart;
  return Math.max(from, target);
}

export type Part = { kind: "text"; text: string; key: string } | { kind: "tool"; call: ToolCall; key: string };

/** Interleaves text segments with tool cards by each call's text offset. */
export function interleave(text: string, calls: ToolCall[]): Part[] {
  const fence = [text.indexOf("```"), text.search(/^\|.*\|\s*$/m)].filter((x) => x >= 0);
  const limit = fence.length ? Math.min(...fence) : text.length;
  const usable = calls
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => typeof c.textOffset === "number" && c.textOffset < limit && text.length > 0)
    .sort((a, b) => a.c.textOffset! - b.c.textOffset! || a.c.timestamp - b.c.timestamp || a.i - b.i);
  const used = new Set(usable.map((u) => u.c.id));
  const parts: Part[] = [];
  let from = 0;
  for (const { c } of usable) {
    const cut = splitAtSentence(text, from, c.textOffset!, limit);
    if (cut > from) parts.push({ kind: "text", text: text.slice(from, cut), key: "t" + from });
    from = Math.max(from, cut);
    parts.push({ kind: "tool", call: c, key: "c" + c.id });
  }
  for (const c of calls) if (!used.has(c.id)) parts.push({ kind: "tool", call: c, key: "c" + c.id });
  if (from < text.length) parts.push({ kind: "text", text: text.slice(from), key: "t" + from });
  return parts;
}
