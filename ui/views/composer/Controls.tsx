// Composer controls: the work-folder menu and the model (fast / expert) switch.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Brain, Check, Folder, FolderPlus, Telescope, Zap } from "lucide-react";
import { useEffect, useState } from "react";
import { modelChoice, switchToOtherModel } from "./modelRoute";
import { lookupText } from "../../platform/i18n";
import { useTranslate } from "../../stores/texts";
import { displayModelLabel, getSelectedModel } from "../../stores/models";
import { findSession, useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { useLocalProviderActive } from "../../stores/modelProviders";
import { recentWorkDirs } from "./send";
import { pickNewWorkDir, switchWorkspace } from "./workdir";

const baseName = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

export function WorkDirMenu() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const open = useUIStore((s) => s.workDirSelectorOpen);
  const sessions = useSessionStore((s) => s.sessions[mode]);
  const [query, setQuery] = useState("");
  const dirs = recentWorkDirs(mode);
  if (workDir && !dirs.includes(workDir)) dirs.push(workDir);
  const q = query.trim().toLowerCase();
  const shown = dirs.filter((d) => !q || d.toLowerCase().includes(q) || baseName(d).toLowerCase().includes(q));
  void sessions;
  useEffect(() => {
    const add = () => void pickNewWorkDir();
    const open = () => useUIStore.getState().openWorkDirSelector();
    window.addEventListener("halvon:add-new-workdir", add);
    window.addEventListener("halvon:open-workdir-selector", open);
    return () => {
      window.removeEventListener("halvon:add-new-workdir", add);
      window.removeEventListener("halvon:open-workdir-selector", open);
    };
  }, []);
  return (
    <DropdownMenu.Root
      open={open}
      onOpenChange={(o) =>
        o ? useUIStore.getState().openWorkDirSelector() : useUIStore.getState().closeWorkDirSelector()
      }
    >
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          className="chip-button"
          data-testid="workdir-chip"
          title={workDir ?? t("workdir.selectDir")}
        >
          <Folder size={14} /> {workDir ? baseName(workDir) : t("composer.setFolder")}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" side="top" align="start" sideOffset={4} collisionPadding={8}>
          <input
            className="menu-search"
            placeholder={t("workdir.selector.search")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.stopPropagation()}
          />
          {shown.length === 0 && <div className="menu-empty">{t("workdir.selector.empty")}</div>}
          {shown.map((d) => (
            <DropdownMenu.Item key={d} className="menu-item" title={d} onSelect={() => void switchWorkspace(d)}>
              {d === workDir ? <Check size={12} /> : <Folder size={12} />} {baseName(d)}
            </DropdownMenu.Item>
          ))}
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" onSelect={() => void pickNewWorkDir()}>
            <FolderPlus size={12} /> {t("workdir.selector.addNew")}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

export function ModelButton() {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const mode = useUIStore((s) => s.activeMode);
  const compacting = useUIStore((s) => s.compacting);
  const sessionId = useSessionStore((s) => s.activeSessionId[mode]);
  const streaming = useSessionStore((s) => (sessionId ? !!s.streaming[sessionId] : false));
  const session = useSessionStore((s) => (sessionId ? findSession(sessionId, s) : null));
  // The last choice lives in storage; follow it when the slash action or another view changes it.
  const [, setSelected] = useState(getSelectedModel);
  useEffect(() => {
    const onChange = () => setSelected(getSelectedModel());
    window.addEventListener("halvon-model-changed", onChange);
    return () => window.removeEventListener("halvon-model-changed", onChange);
  }, []);
  // The user's own provider serves one model; the built-in fast/expert routes do not apply.
  const ownProvider = useLocalProviderActive();
  const choice = modelChoice(mode, session?.reasoningModel);
  if (!choice || ownProvider) return null;
  const { current, other } = choice;
  const cur = displayModelLabel(current, language);
  const nxt = displayModelLabel(other, language);
  return (
    <button
      type="button"
      className="chip-button"
      data-testid="model-button"
      disabled={streaming || compacting}
      title={t("composer.modelTooltip", { current: cur, other: nxt })}
      onClick={() => void switchToOtherModel(mode)}
    >
      {current.modelId === "halvon-brain" ? <Brain size={14} /> : <Zap size={14} />} {cur}
    </button>
  );
}

/** Chat only: the next message uses cited research while this is on. */
export function ResearchSwitch() {
  const on = useUIStore((s) => s.deepResearchEnabled);
  const language = useUIStore((s) => s.language);
  const tip = lookupText(language, on ? "composer.researchOn" : "composer.researchOff");
  return (
    <button
      type="button"
      className={on ? "chip-button active" : "chip-button"}
      aria-pressed={on}
      title={tip}
      data-testid="research-switch"
      onClick={() => useUIStore.getState().toggleDeepResearch()}
    >
      <Telescope size={14} />
    </button>
  );
}
