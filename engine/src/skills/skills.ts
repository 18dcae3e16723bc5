import * as fs from "node:fs";
import * as path from "node:path";

import type { Skill } from "../protocol/generated/records";

export type { Skill };

const INSTRUCTION_FILE = "SKILL.md";
const NAME_RE = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$/;
// Instructions go into the model's context on every turn that uses them; a runaway file must not.
const MAX_INSTRUCTION_BYTES = 64 * 1024;

/** Where skills live: the user's own under the app home, then the work directory's. */
export function skillRoots(appHome: string, workDir: string | null): { dir: string; source: Skill["source"] }[] {
  const roots: { dir: string; source: Skill["source"] }[] = [{ dir: path.join(appHome, "skills"), source: "user" }];
  if (workDir) roots.push({ dir: path.join(workDir, ".halvon", "skills"), source: "project" });
  return roots;
}

function frontMatter(text: string): { meta: Record<string, string>; body: string } {
  const m = /^---\r?\n([\s\S]*?)\r?\n---\r?\n?/.exec(text);
  if (!m) return { meta: {}, body: text };
  const meta: Record<string, string> = {};
  for (const line of m[1].split(/\r?\n/)) {
    const kv = /^([A-Za-z_-]+)\s*:\s*(.*)$/.exec(line);
    if (kv) meta[kv[1].toLowerCase()] = kv[2].trim().replace(/^["']|["']$/g, "");
  }
  return { meta, body: text.slice(m[0].length) };
}

function readInstructions(file: string): string | null {
  try {
    // A project's skill file is text the model reads: a link must not smuggle in a file from
    // elsewhere on the machine, so links are refused and the size comes from the opened file.
    const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    try {
      const st = fs.fstatSync(fd);
      if (!st.isFile()) return null;
      const buf = Buffer.alloc(Math.min(st.size, MAX_INSTRUCTION_BYTES));
      fs.readSync(fd, buf, 0, buf.length, 0);
      return buf.toString("utf8");
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
}

/** Every skill folder holding an instruction file; a project skill shadows a user skill of the same name. */
export function listSkills(appHome: string, workDir: string | null): Skill[] {
  const byName = new Map<string, Skill>();
  for (const { dir, source } of skillRoots(appHome, workDir)) {
    let entries: fs.Dirent[];
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      continue;
    }
    for (const e of entries) {
      if (!e.isDirectory() || !NAME_RE.test(e.name)) continue;
      const file = path.join(dir, e.name, INSTRUCTION_FILE);
      const text = readInstructions(file);
      if (text === null) continue;
      const { meta, body } = frontMatter(text);
      const description =
        meta.description ||
        body
          .trim()
          .split(/\r?\n/)[0]
          ?.replace(/^#+\s*/, "") ||
        "";
      byName.set(e.name.toLowerCase(), { name: e.name, description: description.slice(0, 300), source, path: file });
    }
  }
  return [...byName.values()].sort((a, b) => a.name.localeCompare(b.name));
}

export function findSkill(appHome: string, workDir: string | null, name: string): Skill | null {
  const key = name.trim().toLowerCase();
  return listSkills(appHome, workDir).find((s) => s.name.toLowerCase() === key) ?? null;
}

/** The instructions of a skill, without its front matter. */
export function skillInstructions(skill: Skill): string {
  return frontMatter(readInstructions(skill.path) ?? "").body.trim();
}

/**
 * The skill a message invokes: the page's explicit invocation, else a leading "/<name>"
 * that names an installed skill.
 */
export function invokedSkill(
  appHome: string,
  workDir: string | null,
  message: string,
  invocation: unknown,
): Skill | null {
  if (invocation && typeof invocation === "object" && typeof (invocation as { name?: unknown }).name === "string") {
    return findSkill(appHome, workDir, (invocation as { name: string }).name);
  }
  const m = /^\s*\/([^\s/]+)(?:\s|$)/.exec(message);
  return m ? findSkill(appHome, workDir, m[1]) : null;
}

/** The text added to the model's instructions for a turn that uses a skill. */
export function skillPrompt(skill: Skill): string {
  return `The user invoked the skill "${skill.name}". Follow its instructions for this request:\n\n<skill name="${skill.name}">\n${skillInstructions(skill)}\n</skill>`;
}
