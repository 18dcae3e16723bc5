import * as fs from "node:fs";
import * as path from "node:path";
import { writeFileAtomic } from "../util/atomicFile";
import { normalizeSuggestions, type SuggestedAction } from "./suggestedAction";

export const AUTO_START = "<!-- halvon:workspace-auto-start -->";
export const AUTO_END = "<!-- halvon:workspace-auto-end -->";
export const NOTES_LINE = "<!-- Notes below this line are preserved across deep-suggest runs. -->";
const JSON_START = "<!-- halvon:suggestions-json-start -->";
const JSON_END = "<!-- halvon:suggestions-json-end -->";

export function dossierPath(workspace: string): string {
  return path.join(workspace, ".halvon", "WORKSPACE.md");
}

export interface Dossier {
  text: string;
  mtimeMs: number;
  suggestions: SuggestedAction[];
}

export function readDossier(workspace: string): Dossier | null {
  const file = dossierPath(workspace);
  try {
    const st = fs.statSync(file);
    if (!st.isFile() || st.size > 2 * 1024 * 1024) return null;
    const text = fs.readFileSync(file, "utf8");
    return { text, mtimeMs: Math.floor(st.mtimeMs), suggestions: dossierSuggestions(text) };
  } catch {
    return null;
  }
}

export function dossierSuggestions(text: string): SuggestedAction[] {
  const a = text.indexOf(JSON_START);
  const b = text.indexOf(JSON_END, a + 1);
  if (a < 0 || b < 0) return [];
  let body = text.slice(a + JSON_START.length, b).trim();
  body = body.replace(/^```(?:json)?\s*/i, "").replace(/```\s*$/, "");
  try {
    return normalizeSuggestions(JSON.parse(body), 20, "deep");
  } catch {
    return [];
  }
}

/** The dossier's summary part, for prompts: what is between the auto markers, shortened. */
export function dossierDigest(text: string, maxChars = 6000): string {
  const a = text.indexOf(AUTO_START);
  const b = text.indexOf(AUTO_END);
  const part = a >= 0 && b > a ? text.slice(a + AUTO_START.length, b) : text;
  return part.slice(0, maxChars);
}

/**
 * Writes the generated part of a workspace's dossier; whatever the user wrote below the
 * notes line of an existing dossier is kept as it was.
 */
export function writeDossier(workspace: string, generated: string): number {
  const file = dossierPath(workspace);
  let notes = "";
  try {
    const old = fs.readFileSync(file, "utf8");
    const at = old.indexOf(NOTES_LINE);
    if (at >= 0) notes = old.slice(at + NOTES_LINE.length);
  } catch {
    // a first dossier
  }
  writeFileAtomic(file, `${AUTO_START}\n${generated.trim()}\n${AUTO_END}\n${NOTES_LINE}${notes || "\n"}`, 0o644);
  return Math.floor(fs.statSync(file).mtimeMs);
}

export function suggestionsBlock(suggestions: SuggestedAction[]): string {
  return `## Suggestions (JSON)\n${JSON_START}\n${JSON.stringify(suggestions, null, 2)}\n${JSON_END}`;
}
