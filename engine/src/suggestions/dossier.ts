import * as fs from "node:fs";
import * as path from "node:path";
import { writeFileAtomic } from "../util/atomicFile";
import { readTextBounded } from "../util/jsonStore";
import { normalizeSuggestions, type SuggestedAction } from "./suggestedAction";

export const AUTO_START = "<!-- halvon:workspace-auto-start -->";
export const AUTO_END = "<!-- halvon:workspace-auto-end -->";
export const NOTES_LINE = "<!-- Notes below this line are preserved across deep-suggest runs. -->";
const JSON_START = "<!-- halvon:suggestions-json-start -->";
const JSON_END = "<!-- halvon:suggestions-json-end -->";

/** A dossier larger than this is the user's own document now: it is neither read nor replaced. */
const DOSSIER_MAX_BYTES = 2 * 1024 * 1024;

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
    const text = readTextBounded(file, DOSSIER_MAX_BYTES);
    const mtimeMs = Math.floor(fs.lstatSync(file).mtimeMs);
    return { text, mtimeMs, suggestions: dossierSuggestions(text) };
  } catch {
    return null;
  }
}

/** Whether anything at all is at the dossier's name (a dossier, or something left alone there). */
export function dossierPresent(workspace: string): boolean {
  return fs.lstatSync(dossierPath(workspace), { throwIfNoEntry: false }) !== undefined;
}

/** The dossier's text as it is now; "" for none. Anything but a regular file within its size is left alone. */
function currentText(file: string): string {
  try {
    return readTextBounded(file, DOSSIER_MAX_BYTES);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === "ENOENT") return "";
    throw new Error(`${file} was not written: ${(err as Error).message}`, { cause: err });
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
  const old = currentText(file);
  const at = old.indexOf(NOTES_LINE);
  if (at >= 0) notes = old.slice(at + NOTES_LINE.length);
  writeFileAtomic(file, `${AUTO_START}\n${generated.trim()}\n${AUTO_END}\n${NOTES_LINE}${notes || "\n"}`, 0o644);
  return Math.floor(fs.statSync(file).mtimeMs);
}

export function suggestionsBlock(suggestions: SuggestedAction[]): string {
  return `## Suggestions (JSON)\n${JSON_START}\n${JSON.stringify(suggestions, null, 2)}\n${JSON_END}`;
}
