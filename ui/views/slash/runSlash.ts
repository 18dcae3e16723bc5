// Runs a chosen slash command: page actions here, skill commands as a message to the engine.
import { invokeCommand } from "../../transport/invoke";
import { compact, newChat } from "../../sync/commands";
import { translate } from "../../stores/texts";
import { randomBase36 } from "../../platform/storage";
import { getLogPaths } from "../../platform/logger";
import { findSession, useSessionStore } from "../../stores/session";
import { useToolsStore } from "../../stores/tools";
import { useUIStore } from "../../stores/ui";
import { switchToOtherModel } from "../composer/modelRoute";
import { runResumeCommand, sendComposerMessage } from "../composer/send";
import { deepSuggestPrompt, toggleWorkspaceSuggestions } from "../suggestions/deepSuggest";
import { startUnderstandUserRun } from "../onboarding/understandUser";
import {
  getCommandArgPolicy,
  getCommandsForMode,
  getCommandUsage,
  skillSend,
  skillSource,
  type EngineSkill,
  type SlashCommand,
} from "./commands";

// How long "/list-skills" waits for the engine's fresh list before it shows what it has.
const SKILL_LIST_WAIT_MS = 1500;

/** Asks the engine to list its skills again and resolves once the list arrives (or after `waitMs`). */
export function refreshSkills(waitMs = SKILL_LIST_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      unsubscribe();
      resolve();
    };
    const unsubscribe = useToolsStore.subscribe((s, prev) => {
      if (s.skills !== prev.skills) finish();
    });
    const timer = setTimeout(finish, waitMs);
    invokeCommand("list_skills", {}).catch(finish);
  });
}

// Where a user's skills live when the app home cannot be asked: the installed build's folder.
const DEFAULT_USER_SKILLS = "~/.halvon";

/**
 * The folder the engine reads a user's skills from, as the help shows it: the app home is a
 * folder of HOME whose name depends on the build (a test build's is not the installed one's).
 */
export function userSkillsFolder(appHome: unknown): string {
  const name = typeof appHome === "string" ? (appHome.replace(/\/+$/, "").split("/").pop() ?? "") : "";
  return name ? `~/${name}` : DEFAULT_USER_SKILLS;
}

/** The installed skills as a table, with where skills live; said plainly when there are none. */
export function skillListText(skills: unknown[], userFolder = DEFAULT_USER_SKILLS): string {
  const list = (skills as EngineSkill[]).filter((s) => s && typeof s.name === "string" && s.name);
  const cell = (v: string) => v.replace(/\|/g, "\\|").replace(/\s+/g, " ").trim();
  const parts = [translate("slash.skills.title")];
  if (!list.length) parts.push(translate("slash.skills.empty"));
  else
    parts.push(
      [
        translate("slash.skills.tableHead"),
        "| --- | --- | --- |",
        ...list.map(
          (s) =>
            `| \`/${s.name}\` | ${cell(s.description ?? "")} | ${translate(skillSource(s) === "plugin" ? "slash.plugin" : `slash.source.${skillSource(s)}`)} |`,
        ),
      ].join("\n"),
    );
  parts.push(translate("slash.skills.where", { userFolder }));
  return parts.join("\n\n");
}

const planningBySession = new Map<string, boolean>();

function appendLocal(id: string, content: string): void {
  const mode = useUIStore.getState().activeMode;
  const sessionId = useSessionStore.getState().activeSessionId[mode];
  if (!sessionId) return;
  useSessionStore.getState().appendUserMessage(sessionId, {
    id,
    role: "assistant",
    content,
    timestamp: Date.now(),
    uiOnly: true,
  });
}

export function usageMessage(c: SlashCommand): string {
  const usage = getCommandUsage(c, useUIStore.getState().language) ?? `/${c.name}`;
  return translate("slash.usageMessage", { name: c.name, usage });
}

export function helpText(): string {
  const ui = useUIStore.getState();
  const zh = ui.language === "zh";
  const rows = (list: SlashCommand[]) =>
    list.map((c) => `| \`/${c.name}\` | ${zh ? c.descriptionZh : c.description} |`).join("\n");
  const all = getCommandsForMode(ui.activeMode);
  // A table's head and rows are one block: a blank line between them would end the table.
  const table = (list: SlashCommand[]) => `${translate("slash.help.tableHead")}\n| --- | --- |\n${rows(list)}`;
  const parts = [
    translate("slash.help.title"),
    translate("slash.help.commands"),
    table(all.filter((c) => c.type === "action")),
  ];
  const skills = all.filter((c) => c.type === "skill");
  if (skills.length) parts.push(translate("slash.help.skillCommands"), table(skills));
  parts.push("---", translate("slash.help.footer"));
  return parts.join("\n\n");
}

/** Returns false when the command needs an argument it did not get (the usage is shown). */
export async function runSlashCommand(c: SlashCommand, args: string, displayAs?: string): Promise<boolean> {
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  const sessionId = useSessionStore.getState().activeSessionId[mode];
  if (getCommandArgPolicy(c) === "required" && !args.trim()) {
    const text = usageMessage(c);
    ui.showToast(text.replace(/\n/g, " "));
    appendLocal(`usage_${c.name}_${Date.now()}`, text);
    return false;
  }
  if (c.type === "action") {
    switch (c.action) {
      case "planMode": {
        if (!sessionId) return true;
        const enabled = !planningBySession.get(sessionId);
        planningBySession.set(sessionId, enabled);
        await invokeCommand("set_planning_mode", { sessionId, enabled }).catch(() => undefined);
        return true;
      }
      case "clear":
        if (sessionId) {
          useSessionStore.getState().clearMessages(sessionId);
          await newChat(mode, sessionId).catch(() => undefined);
        }
        return true;
      case "compact":
        if (sessionId) await compact(mode, sessionId).catch(() => undefined);
        return true;
      case "continue":
        await sendComposerMessage("Continue where you left off. Pick up the task and complete it.");
        return true;
      case "resume":
        await runResumeCommand(args);
        return true;
      case "model":
        await switchToOtherModel(mode);
        return true;
      case "help":
        appendLocal(`local_action_${Date.now()}_${randomBase36(8)}`, helpText());
        return true;
      case "listSkills":
        // Answered here from the engine's list: the model is never asked.
        const [, paths] = await Promise.all([refreshSkills(), getLogPaths()]);
        appendLocal(
          `local_action_${Date.now()}_${randomBase36(8)}`,
          skillListText(useToolsStore.getState().skills[mode] ?? [], userSkillsFolder(paths?.appHome)),
        );
        return true;
      default:
        ui.showToast(translate("slash.notAvailable"));
        return true;
    }
  }
  if (c.name === "suggest") {
    toggleWorkspaceSuggestions();
    return true;
  }
  if (c.name === "understand-user") {
    await startUnderstandUserRun(true);
    return true;
  }
  if (c.name === "deep-suggest") {
    await runDeepSuggestCommand(args.trim(), displayAs);
    return true;
  }
  const skills = useToolsStore.getState().skills[mode] ?? [];
  const send = skillSend(c, args.trim(), displayAs, skills);
  await sendComposerMessage(send.text, [], send.displayAs, send.skillInvocation);
  return true;
}

/** "/deep-suggest": arms the engine for the dossier and sends the analysis prompt directly. */
async function runDeepSuggestCommand(args: string, displayAs?: string): Promise<void> {
  const ui = useUIStore.getState();
  const mode = ui.activeMode;
  const sessionId = useSessionStore.getState().activeSessionId[mode];
  const session = sessionId ? findSession(sessionId) : null;
  const dir = session?.workDir || ui.workDir || ui.workspace?.path || null;
  if (!dir) {
    ui.showToast(
      mode === "cowork" || mode === "code"
        ? "Pick a workspace first (click the folder icon below)."
        : "Switch to Work or Code mode to run /deep-suggest.",
    );
    return;
  }
  const arm = (id: string) =>
    invokeCommand("arm_deep_suggest", { sessionId: id, workspace: dir }).catch((error: unknown) =>
      console.warn("[slash] armDeepSuggest failed:", error),
    );
  if (sessionId) await arm(sessionId);
  let text = deepSuggestPrompt(dir);
  if (args) text += `\n\nAdditional context from user: ${args}`;
  await sendComposerMessage(text, [], displayAs || (args ? `/deep-suggest ${args}` : "/deep-suggest"));
  // Without a session the send made one: it is armed now, so its dossier is still picked up.
  const created = useSessionStore.getState().activeSessionId[mode];
  if (!sessionId && created) await arm(created);
}
