// Where the templates meet the frame: the side bar entry, the page in place of the conversation
// and the editor overlay, plus the loads the layout triggers.
import { useEffect } from "react";
import { LayoutTemplate } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import { isFeatureEnabled, useFeatureFlag } from "../../stores/flags";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { TemplateEditor } from "./TemplateEditor";
import { TemplateSpacePage } from "./TemplateSpacePage";
import { reloadTemplates, useTemplateStore } from "./store";

export function TemplateSpaceEntry() {
  const t = useTranslate();
  const on = useFeatureFlag("template.space");
  const mode = useUIStore((s) => s.activeMode);
  if (!on || mode !== "cowork") return null;
  return (
    <button
      type="button"
      className="new-session-button"
      data-testid="template-space-entry"
      onClick={() => useTemplateStore.getState().openTemplateSpace()}
    >
      <LayoutTemplate size={14} /> {t("template.sidebar.entry")}
    </button>
  );
}

/** True while the template space takes the conversation's place. */
export function useTemplateSpaceShown(): boolean {
  const shown = useTemplateStore((s) => s.showTemplateSpace);
  const mode = useUIStore((s) => s.activeMode);
  const active = useSessionStore((s) => s.activeSessionId.cowork);
  return shown && mode === "cowork" && !active;
}

/** Loads the store with the layout, and again when the sign-in phase or the company changes. */
export function useTemplateLoads(): void {
  const phase = useAuthStore((s) => s.phase);
  const company = useAuthStore((s) => s.user?.companyId ?? "");
  useEffect(() => {
    if (!["template.space", "template.composerEntry", "template.creationBar"].some((f) => isFeatureEnabled(f))) return;
    void reloadTemplates({ force: true });
  }, [phase, company]);
  // Choosing a conversation while the space is open leaves the space.
  const active = useSessionStore((s) => s.activeSessionId.cowork);
  useEffect(() => {
    if (active && useTemplateStore.getState().showTemplateSpace)
      useTemplateStore.setState({ showTemplateSpace: false });
  }, [active]);
}

export { TemplateSpacePage, TemplateEditor };
