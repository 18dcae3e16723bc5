// The settings screen: a full-window page over the main layout with a navigation column and one
// section at a time. Sections are a list, so new ones (account, feedback) are one entry each.
import { ArrowLeft } from "lucide-react";
import { useEffect, useState, type ComponentType } from "react";
import { IS_PROD_BUILD, signInGateActive } from "../../platform/buildSettings";
import { shellInvoke } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { AdvancedSection } from "./AdvancedSection";
import { AssistantSection } from "./AssistantSection";
import { ConnectorsPanel } from "./ConnectorsPanel";
import { DiagnosticsSection } from "./DiagnosticsSection";
import { GeneralSection } from "./GeneralSection";
import { MemorySection } from "./MemorySection";
import { ModelConfigPanel } from "./ModelConfigPanel";
import { useOpeningReads } from "./engineEvents";
import { useSettingsForm, type SettingsFormApi } from "./useSettingsForm";
import "./settings.css";

import { CreditsPanel } from "../credits/CreditsPanel";
import { useShownSidebarWidth } from "../sidebar/width";
import { useResetOn } from "../hooks";
export interface SettingsSection {
  key: string;
  labelKey: string;
  /** Test builds only (the model and connector sections). */
  devOnly?: boolean;
  /** Mounted only while selected (a section that reloads each time it is chosen). */
  mountWhenSelected?: boolean;
  wide?: boolean;
  component: ComponentType<{ api: SettingsFormApi }>;
}

/** The sections in navigation order. */
export const SETTINGS_SECTIONS: SettingsSection[] = [
  { key: "appearance", labelKey: "settings.section.appearance", component: GeneralSection },
  // The credits panel reloads each time the section is chosen.
  {
    key: "account",
    labelKey: "settings.section.account",
    mountWhenSelected: true,
    wide: true,
    component: CreditsPanel,
  },
  {
    key: "modelConfig",
    labelKey: "settings.section.modelConfig",
    devOnly: true,
    mountWhenSelected: true,
    component: ModelConfigPanel,
  },
  { key: "assistant", labelKey: "settings.section.assistant", component: AssistantSection },
  { key: "connectors", labelKey: "settings.section.connectors", devOnly: true, component: ConnectorsPanel },
  { key: "diagnostics", labelKey: "settings.section.diagnostics", component: DiagnosticsSection },
  { key: "memory", labelKey: "settings.section.memory", component: MemorySection },
  { key: "advanced", labelKey: "settings.section.advanced", component: AdvancedSection },
];

export function shownSections(prod = IS_PROD_BUILD): SettingsSection[] {
  return SETTINGS_SECTIONS.filter((s) => !s.devOnly || !prod);
}

/** The section the screen opens at: the asked one when shown, else "appearance". */
export function initialSection(asked: string | null | undefined, prod = IS_PROD_BUILD): string {
  return shownSections(prod).some((s) => s.key === asked) ? (asked as string) : "appearance";
}

function SettingsBody() {
  const t = useTranslate();
  const asked = useUIStore((s) => s.settingsInitialSection);
  const navWidth = useShownSidebarWidth();
  const [current, setCurrent] = useState(() => initialSection(asked));
  const api = useSettingsForm();
  useResetOn([asked], () => setCurrent(initialSection(asked)));
  useEffect(() => {
    // The window's shadow follows the new content, now and once the layout has settled.
    const refresh = () => void shellInvoke("refresh_macos_window_shadow", {}).catch(() => undefined);
    const frame = requestAnimationFrame(refresh);
    const later = setTimeout(refresh, 120);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(later);
    };
  }, []);
  const sections = shownSections();
  const complete = useOpeningReads((s) => s.pending.length === 0);
  const width = Math.min(340, Math.max(184, navWidth || 198));
  return (
    <div
      className="settings-layout"
      data-complete={complete ? "true" : "false"}
      data-armed={api.armed ? "true" : "false"}
      data-testid="settings-layout"
    >
      <nav className="settings-nav" style={{ width }} aria-label={t("settings.title")}>
        <button
          type="button"
          className="settings-back"
          title={t("settings.title")}
          data-testid="settings-back"
          onClick={() => useUIStore.getState().closeSettings()}
        >
          <ArrowLeft size={14} /> {t("settings.back")}
        </button>
        {sections.map((s) => (
          <button
            key={s.key}
            type="button"
            className={"settings-nav-item" + (s.key === current ? " active" : "")}
            aria-current={s.key === current ? "page" : undefined}
            data-testid={"settings-nav-" + s.key}
            onClick={() => setCurrent(s.key)}
          >
            {t(s.labelKey)}
          </button>
        ))}
      </nav>
      <div className="settings-content">
        {sections.map((s) => {
          const selected = s.key === current;
          if (!selected && s.mountWhenSelected) return null;
          const Section = s.component;
          return (
            <section
              key={s.key}
              className={"settings-section" + (s.wide ? " wide" : "")}
              hidden={!selected}
              data-testid={"settings-section-" + s.key}
            >
              <Section api={api} />
            </section>
          );
        })}
      </div>
    </div>
  );
}

export function SettingsScreen() {
  const open = useUIStore((s) => s.settingsOpen);
  const phase = useAuthStore((s) => s.phase);
  if (!open) return null;
  // Opened from the sign-in screen (to set up an own endpoint), it must cover the gate.
  const overGate = signInGateActive() && phase !== "authenticated";
  return (
    <div className={"settings-screen" + (overGate ? " over-gate" : "")} data-testid="settings-screen">
      <SettingsBody />
    </div>
  );
}
