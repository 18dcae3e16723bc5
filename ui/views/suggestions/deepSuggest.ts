// The deep analysis of a workspace: the model writes a dossier into the workspace, which the
// engine reads back and announces ("deepSuggestionsReady").
import { invokeCommand } from "../../transport/invoke";
import { useSessionStore } from "../../stores/session";
import { currentWorkspaceDir, currentWorkspaceKey } from "../../stores/suggestionWorkspace";
import { useSuggestionStore, type SuggestMode } from "../../stores/suggestions";
import { useUIStore } from "../../stores/ui";

export const DEEP_SUGGEST_PROMPT = `Analyze my workspace {WORKSPACE} in depth and write a dossier about it.

Deliverable: the file "{WORKSPACE}/.halvon/WORKSPACE.md" (this exact absolute path). First run \`mkdir -p "{WORKSPACE}/.halvon"\`, write the file with the Write tool, check it with \`ls -la "{WORKSPACE}/.halvon"\`, and only then reply with a summary of 3 to 4 sentences in my language. Do not list the suggestions in the reply and do not ask me to click anything.

Procedure:
1. Inventory: list the workspace root, then enumerate files up to 4 levels deep, newest first. Ignore node_modules, .git, __pycache__, target, dist, build, .venv, venv, hidden files and files over 5 MB.
2. Pick 30 to 50 informative files, recent ones (last 30 days) first: briefs, plans, budgets, contracts, notes, specs, READMEs. Skip lock files, logs, minified bundles, assets and tests.
3. Read them: about 200 lines of text files, 3 to 5 pages of PDFs. For .docx read word/document.xml (\`unzip -p FILE word/document.xml | sed -e 's/<[^>]*>/ /g' | head -c 20000\`); for .xlsx the first 3 sheets, 20 rows by 10 columns; for .pptx the first two slides (\`unzip -p FILE ppt/slides/slide1.xml ppt/slides/slide2.xml | sed -e 's/<[^>]*>/ /g'\`). At most 50 reads and about 1.5 MB in total.
4. Propose 5 to 6 suggestions that name real files.

Budget: at most 3 minutes and 60 tool calls. Write one line of narration between major steps. Never ask for confirmation.

The dossier, in this order (the markers are required):
<!-- halvon:workspace-auto-start -->
# Workspace: {WORKSPACE}
_Deeply analyzed <YYYY-MM-DD HH:MM> by /deep-suggest._
## Summary
2 to 3 sentences.
## Active projects
<!-- halvon:projects-start -->
- **<name>** | \`<folder path>\` | <status, at most 80 characters>
<!-- halvon:projects-end -->
## Key files (sampled)
5 to 15 lines: - \`<path>\` — <one-line description>
## Themes
3 to 5 comma-separated keywords
## Opportunities for Halvon
3 to 5 bullets
## Suggestions (JSON)
<!-- halvon:suggestions-json-start -->
A JSON array of objects {"id": "deep.1", "deep.2", ...; "icon": one emoji; "title": at most 10 words; "description": 1 to 2 sentences; "prompt": a first-person request of 2 to 4 sentences with concrete paths; "capability_tags": 2 to 4 of web_search, pdf, docx, xlsx, pptx, images, code, bash, git}
<!-- halvon:suggestions-json-end -->
<!-- halvon:workspace-auto-end -->
<!-- Notes below this line are preserved across deep-suggest runs. -->
Keep everything an existing dossier has below that last line unchanged.`;

export function deepSuggestPrompt(workspace: string): string {
  return DEEP_SUGGEST_PROMPT.split("{WORKSPACE}").join(workspace);
}

export function startDeepSuggest(mode: SuggestMode): void {
  const dir = currentWorkspaceDir(mode);
  if (!dir) return;
  const sessionId = useSessionStore.getState().activeSessionId[mode];
  if (sessionId) {
    invokeCommand("arm_deep_suggest", { sessionId, workspace: dir }).catch((error: unknown) =>
      console.warn("[SuggestionsStrip] armDeepSuggest failed:", error),
    );
  }
  useSuggestionStore.getState().hide();
  useUIStore.getState().setPrefillPrompt({
    text: deepSuggestPrompt(dir),
    autoSend: true,
    origin: "launcher",
    displayAs: "/deep-suggest",
  });
}

/** The composer's Suggest button and the "/suggest" command: flips the current workspace's switch. */
export function toggleWorkspaceSuggestions(): boolean {
  const ui = useUIStore.getState();
  const mode: SuggestMode = ui.activeMode === "code" ? "code" : "cowork";
  const key = currentWorkspaceKey(mode);
  const enabled = !(ui.autoSuggestionsByWorkspace[key] === true);
  ui.setAutoSuggestions(enabled, key);
  if (enabled) useSuggestionStore.getState().show(key);
  else useSuggestionStore.getState().dismiss(key);
  return enabled;
}
