// The composer's switch for the current workspace's suggestion strip (cowork and code).
import { Lightbulb } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { currentWorkspaceKey, suggestModeOf } from "../../stores/suggestionWorkspace";
import { useUIStore } from "../../stores/ui";
import { toggleWorkspaceSuggestions } from "./deepSuggest";

export function SuggestButton() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  useUIStore((s) => s.workDir);
  const switches = useUIStore((s) => s.autoSuggestionsByWorkspace);
  const on = switches[currentWorkspaceKey(suggestModeOf(mode))] === true;
  return (
    <button
      type="button"
      className={on ? "chip-button active" : "chip-button"}
      aria-pressed={on}
      title={t("suggestActions.buttonTitle")}
      data-testid="suggest-button"
      onClick={() => toggleWorkspaceSuggestions()}
    >
      <Lightbulb size={14} /> {t("suggestActions.buttonLabel")}
    </button>
  );
}
