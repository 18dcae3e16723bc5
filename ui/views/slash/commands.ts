// The slash commands of the composer: the built-in ones and those made from the engine's skills.
import * as slashTexts from "../../platform/i18n/areas/slash";
import type { Mode } from "../../stores/types";
import type { Skill } from "../../transport/generated/records";

export type ArgPolicy = "none" | "optional" | "required";
export type ActionName = "planMode" | "model" | "clear" | "compact" | "continue" | "resume" | "help" | "listSkills";
/** Where a skill comes from: the user's own folder, the work folder's, or a plugin. */
export type SkillSource = "user" | "project" | "plugin";

export interface SlashCommand {
  name: string;
  description: string;
  descriptionZh: string;
  type: "action" | "skill";
  modes: Mode[];
  action?: ActionName;
  prompt?: string;
  icon: string;
  selectionBehavior?: "insert";
  argPolicy?: ArgPolicy;
  usage?: string;
  usageZh?: string;
  skillName?: string;
  source?: SkillSource;
}

const WORK: Mode[] = ["cowork", "code"];
const CODE: Mode[] = ["code"];

// The descriptions and usages live in the texts table; each record carries both languages.
const described = (name: string) => ({
  description: slashTexts.en[`slash.command.${name}`] ?? name,
  descriptionZh: slashTexts.zh[`slash.command.${name}`] ?? name,
});
const usage = (name: string) => ({
  usage: slashTexts.en[`slash.usage.${name}`],
  usageZh: slashTexts.zh[`slash.usage.${name}`],
});

const workflow = (name: string, opening: string, steps: string[], args: ArgPolicy = "none"): SlashCommand => ({
  name,
  ...described(name),
  type: "skill",
  modes: name === "worktree" || name.endsWith("-review") || name === "finish-branch" ? CODE : WORK,
  prompt: [opening, ...steps.map((s, i) => `${i + 1}. ${s}`)].join("\n"),
  icon: "sparkles",
  ...(args === "optional" ? { argPolicy: "optional" as const, selectionBehavior: "insert" as const } : {}),
});

export const ALL_COMMANDS: SlashCommand[] = [
  {
    name: "plan-mode",
    ...described("plan-mode"),
    type: "action",
    modes: WORK,
    action: "planMode",
    icon: "clipboard",
  },
  {
    name: "model",
    ...described("model"),
    type: "action",
    modes: ["chat", "cowork"],
    action: "model",
    icon: "cpu",
  },
  {
    name: "clear",
    ...described("clear"),
    type: "action",
    modes: [],
    action: "clear",
    icon: "trash",
  },
  {
    name: "compact",
    ...described("compact"),
    type: "action",
    modes: ["chat", "cowork", "code"],
    action: "compact",
    icon: "archive",
  },
  {
    name: "continue",
    ...described("continue"),
    type: "action",
    modes: [],
    action: "continue",
    icon: "play",
  },
  {
    name: "resume",
    ...described("resume"),
    type: "action",
    modes: [],
    action: "resume",
    icon: "history",
  },
  {
    name: "help",
    ...described("help"),
    type: "action",
    modes: [],
    action: "help",
    icon: "help",
  },
  {
    name: "list-skills",
    ...described("list-skills"),
    type: "action",
    modes: [],
    action: "listSkills",
    icon: "list",
  },
  {
    name: "init",
    ...described("init"),
    type: "skill",
    modes: WORK,
    prompt: "/init",
    icon: "wand",
  },
  {
    name: "plugins",
    ...described("plugins"),
    type: "skill",
    modes: [],
    prompt: "/plugins",
    icon: "puzzle",
  },
  {
    name: "install",
    ...described("install"),
    type: "skill",
    modes: WORK,
    prompt: "/install",
    icon: "download",
    selectionBehavior: "insert",
    argPolicy: "required",
    ...usage("install"),
  },
  {
    name: "uninstall",
    ...described("uninstall"),
    type: "skill",
    modes: WORK,
    prompt: "/uninstall",
    icon: "trash",
    selectionBehavior: "insert",
    argPolicy: "required",
    ...usage("uninstall"),
  },
  {
    name: "suggest",
    ...described("suggest"),
    type: "skill",
    modes: WORK,
    prompt: "/suggest",
    icon: "lightbulb",
  },
  {
    name: "deep-suggest",
    ...described("deep-suggest"),
    type: "skill",
    modes: WORK,
    prompt: "/deep-suggest",
    icon: "sparkles",
  },
  {
    name: "understand-user",
    ...described("understand-user"),
    type: "skill",
    modes: WORK,
    prompt: "/understand-user",
    icon: "user",
  },
  workflow("commit", "Review the current git status and staged/unstaged changes, then create a git commit.", [
    "Read git status and the diff.",
    "Group related changes.",
    "Write a concise message explaining why.",
    "Commit and report the result.",
  ]),
  workflow("review", "Review the current code changes for potential issues.", [
    "Read the diff.",
    "Look for bugs, missing tests and unclear code.",
    "Report findings by severity.",
  ]),
  workflow("test", "Find and run the project's tests.", [
    "Find how the project runs its tests.",
    "Run them.",
    "Summarise failures with their causes.",
  ]),
  workflow("fix", "Diagnose and fix the most recent error or issue.", [
    "Reproduce it.",
    "Find the cause.",
    "Fix it and verify.",
  ]),
  workflow(
    "explain",
    "Explain the code in the current context.",
    ["Read the relevant files.", "Explain what it does and why."],
    "optional",
  ),
  workflow(
    "brainstorm",
    "Explore the user's intent, requirements, and design options BEFORE writing any code.",
    ["Ask about goals and constraints.", "Offer options with trade-offs."],
    "optional",
  ),
  workflow(
    "plan",
    "Create a detailed, step-by-step implementation plan for the requested task.",
    ["Study the code involved.", "List the steps with files and checks."],
    "optional",
  ),
  workflow(
    "execute-plan",
    "Execute an existing implementation plan step by step, verifying each step before proceeding.",
    ["Take the next step.", "Verify it.", "Report progress."],
  ),
  workflow(
    "parallel",
    "Identify independent tasks and dispatch them to subagents for parallel execution.",
    ["Find independent parts.", "Hand each to a sub-agent.", "Combine the results."],
    "optional",
  ),
  workflow(
    "tdd",
    "Follow strict test-driven development: Red -> Green -> Refactor.",
    ["Write a failing test.", "Make it pass.", "Refactor."],
    "optional",
  ),
  workflow(
    "debug",
    "Debug systematically. Do NOT guess-and-check. Follow this process:",
    ["Reproduce.", "Form a hypothesis.", "Test it.", "Fix the cause."],
    "optional",
  ),
  workflow("verify", "Verify that the work is actually complete and correct before making any success claims.", [
    "Run the checks.",
    "Compare with the request.",
  ]),
  workflow(
    "create-skill",
    "Create a new custom skill for Halvon.",
    ["Ask what it should do.", "Write its instruction file."],
    "optional",
  ),
  workflow("worktree", "Create an isolated git worktree for feature development.", [
    "Create the worktree.",
    "Work there.",
  ]),
  workflow("finish-branch", "Guide the user through completing their development branch.", [
    "Check tests.",
    "Offer merge or pull request.",
  ]),
  workflow(
    "request-review",
    "Prepare a self-review of the current changes, analyzing them against the original requirements.",
    ["Compare changes with the requirements.", "List open points."],
  ),
  workflow(
    "receive-review",
    "Process code review feedback carefully and methodically. Do NOT blindly agree or implement everything.",
    ["Check each point.", "Fix what is right; explain the rest."],
  ),
];

/** A skill of the engine's list as the page reads it, unchecked: a field may be missing or of another source. */
export type EngineSkill = Pick<Skill, "name"> & Partial<Pick<Skill, "description">> & { source?: string };

export function skillSource(s: EngineSkill): SkillSource {
  return s.source === "project" || s.source === "plugin" ? s.source : "user";
}

const unquote = (s: string) => s.replace(/^["']/, "").replace(/["']$/, "");

export function sidecarSkillsToCommands(skills: unknown[]): SlashCommand[] {
  const out: SlashCommand[] = [];
  for (const raw of skills) {
    const s = raw as EngineSkill;
    if (!s || typeof s.name !== "string" || !s.name || s.name.startsWith("init")) continue;
    const description = unquote(typeof s.description === "string" ? s.description : "").slice(0, 120);
    out.push({
      name: s.name,
      description,
      descriptionZh: description,
      type: "skill",
      modes: WORK,
      prompt: `/${s.name}`,
      icon: "sparkles",
      selectionBehavior: "insert",
      argPolicy: "optional",
      skillName: s.name,
      source: skillSource(s),
    });
  }
  return out;
}

export const getCommandsForMode = (mode: Mode) => ALL_COMMANDS.filter((c) => !c.modes.length || c.modes.includes(mode));
export const getCommandArgPolicy = (c: SlashCommand): ArgPolicy => c.argPolicy ?? "none";
export const getCommandUsage = (c: SlashCommand, language: string) =>
  (language === "zh" ? c.usageZh : c.usage) ?? c.usage;

export function findCommandForMode(mode: Mode, name: string, skills: unknown[]): SlashCommand | undefined {
  const key = name.trim().toLowerCase();
  return (
    ALL_COMMANDS.find((c) => c.name === key && (!c.modes.length || c.modes.includes(mode))) ??
    sidecarSkillsToCommands(skills).find((c) => c.name.toLowerCase() === key)
  );
}

export function searchCommands(query: string, mode: Mode, language: string, skills: unknown[]): SlashCommand[] {
  const builtIn = getCommandsForMode(mode);
  const names = new Set(builtIn.map((c) => c.name));
  const fromSkills = sidecarSkillsToCommands(skills).filter((c) => !names.has(c.name) && c.modes.includes(mode));
  let rows = [...builtIn, ...fromSkills];
  if (mode === "cowork") rows = rows.filter((c) => !/^model\d*$/i.test(c.name));
  const q = query.toLowerCase();
  return rows.filter(
    (c) =>
      c.name.toLowerCase().includes(q) ||
      (language === "zh" ? c.descriptionZh : c.description).toLowerCase().includes(q),
  );
}

/** The text and invocation a skill command sends. */
export function skillSend(
  c: SlashCommand,
  args: string,
  displayAs: string | undefined,
  skills: unknown[],
): { text: string; displayAs: string; skillInvocation: unknown } {
  const shown = displayAs || `/${c.name}${args ? ` ${args}` : ""}`;
  const namesSkill = sidecarSkillsToCommands(skills).some((s) => s.name === c.name);
  if (c.prompt === `/${c.name}` && namesSkill)
    return {
      text: args,
      displayAs: shown,
      skillInvocation: { name: c.name, rawInput: shown, source: "explicit_slash" },
    };
  if (c.prompt === `/${c.name}`) return { text: shown, displayAs: shown, skillInvocation: null };
  return {
    text: args ? `${c.prompt}\n\nAdditional context from user: ${args}` : (c.prompt ?? shown),
    displayAs: shown,
    skillInvocation: null,
  };
}

/** Splits text into plain parts and chips for the installed skills it names as "/<name>". */
export function chipParts(text: string, skills: unknown[]): ({ text: string } | { chip: string; raw: string })[] {
  const list = (skills as EngineSkill[]).filter((s) => s && typeof s.name === "string");
  const parts: ({ text: string } | { chip: string; raw: string })[] = [];
  const re = /\/([^\s/]+)(?=\s|$)/g;
  let last = 0;
  for (const m of text.matchAll(re)) {
    const word = m[1].toLowerCase();
    const exact = list.find((s) => s.name.toLowerCase() === word);
    const containing = list.filter(
      (s) => s.name.toLowerCase().includes(word) || (s.description ?? "").toLowerCase().includes(word),
    );
    if (!exact || containing.length !== 1) continue;
    if (m.index! > last) parts.push({ text: text.slice(last, m.index) });
    parts.push({ chip: exact.name, raw: `/${exact.name}` });
    last = m.index! + m[0].length;
  }
  if (last < text.length) parts.push({ text: text.slice(last) });
  return parts;
}
