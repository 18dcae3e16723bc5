// The composer's computer-use settings: the execution-mode menu of a local run, and for the cloud
// provider the run mode, the task model and the display the run uses.
import { useEffect, useState } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Check, Gauge } from "lucide-react";
import { shellInvoke } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import { useApprovalStore } from "../../stores/approvals";
import { useUIStore } from "../../stores/ui";
import { displayLabel, fallbackDisplay, listCuaDisplays, type CuaDisplay } from "./displays";
import "./cuaExtra.css";
import { useResetOn } from "../hooks";

function pushCuaSetting(key: string, value: string, failure: string): void {
  shellInvoke("set_config", { key, value }).catch((error: unknown) => console.warn(failure, error));
}

export function CuaComposerControls() {
  const provider = useUIStore((s) => s.cuaProvider);
  return provider === "saas" ? <CloudControls /> : <LocalModeMenu />;
}

function LocalModeMenu() {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const mode = useUIStore((s) => s.cuaMode);
  const provider = useUIStore((s) => s.cuaProvider);
  const questionOpen = useApprovalStore((s) => s.pendingQuestions.length > 0);
  const [open, setOpen] = useState(false);
  useResetOn([mode, provider, questionOpen], () => setOpen(false));
  const current = mode === "general" ? "general" : "fast";
  const choose = (m: "fast" | "general") => {
    useUIStore.getState().setCUAMode(m);
    pushCuaSetting("cuaMode", m, "[Composer] set local CUA mode failed:");
  };
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          className="chip-button"
          data-testid="cua-mode-button"
          title={language === "zh" ? "选择执行模式" : "Choose execution mode"}
        >
          <Gauge size={14} /> {t(`settings.cuaMode.${current}`)}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" side="top" align="start" sideOffset={4} collisionPadding={8}>
          <DropdownMenu.Label className="menu-label">
            {language === "zh" ? "选择执行模式" : "Choose execution mode"}
          </DropdownMenu.Label>
          {(["fast", "general"] as const).map((m) => (
            <DropdownMenu.Item key={m} className="menu-item" data-testid={`cua-mode-${m}`} onSelect={() => choose(m)}>
              <span className="menu-check">{current === m && <Check size={14} />}</span>
              <span>
                <strong>{t(`settings.cuaMode.${m}`)}</strong>
                <br />
                <span className="muted">{t(`settings.cuaMode.${m}.desc`)}</span>
              </span>
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function CloudControls() {
  const t = useTranslate();
  const saasMode = useUIStore((s) => s.saasCUAMode);
  const taskModel = useUIStore((s) => s.saasCUATaskModel);
  const displayId = useUIStore((s) => s.saasCUADisplayId);
  const provider = useUIStore((s) => s.cuaProvider);
  const activeMode = useUIStore((s) => s.activeMode);
  const [displays, setDisplays] = useState<CuaDisplay[] | null>(null);
  // The displays are listed again (below) for each of these; until then none is offered.
  useResetOn([activeMode, provider, displayId], () => setDisplays(null));

  useEffect(() => {
    let live = true;
    void listCuaDisplays().then((list) => {
      if (!live) return;
      setDisplays(list);
      const pick = fallbackDisplay(list, useUIStore.getState().saasCUADisplayId);
      if (pick) {
        useUIStore.getState().setSaaSCUADisplayId(pick.id);
        pushCuaSetting("saasCUADisplayId", pick.id, "[Composer] set cloud CUA display failed:");
      }
    });
    return () => {
      live = false;
    };
  }, [activeMode, provider, displayId]);

  return (
    <div className="cua-cloud-controls" data-testid="cua-cloud-controls">
      <SettingSelect
        label={t("settings.saasMode")}
        testId="cua-saas-mode"
        value={saasMode}
        options={[
          ["execute", t("settings.saasMode.execute")],
          ["process", t("settings.saasMode.process")],
        ]}
        onChange={(v) => {
          useUIStore.getState().setSaaSCUAMode(v);
          pushCuaSetting("saasCUAMode", v, "[Composer] set cloud CUA mode failed:");
        }}
      />
      <SettingSelect
        label={t("settings.saasTaskModel")}
        testId="cua-saas-model"
        value={taskModel}
        options={[
          ["basic", t("settings.saasTaskModel.basic")],
          ["ultra", t("settings.saasTaskModel.ultra")],
        ]}
        onChange={(v) => {
          useUIStore.getState().setSaaSCUATaskModel(v);
          pushCuaSetting("saasCUATaskModel", v, "[Composer] set cloud CUA task model failed:");
        }}
      />
      <SettingSelect
        label={t("settings.cuaDisplay")}
        testId="cua-display"
        value={displayId ?? ""}
        disabled={!displays || displays.length === 0}
        options={
          displays === null
            ? [[displayId ?? "", t("settings.cuaDisplay.loading")]]
            : displays.length === 0
              ? [["", t("settings.cuaDisplay.none")]]
              : displays.map((d, i) => [d.id, displayLabel(d, i)])
        }
        onChange={(id) => {
          useUIStore.getState().setSaaSCUADisplayId(id || null);
          pushCuaSetting("saasCUADisplayId", id, "[Composer] set cloud CUA display failed:");
        }}
      />
    </div>
  );
}

function SettingSelect(props: {
  label: string;
  testId: string;
  value: string;
  options: [string, string][];
  disabled?: boolean;
  onChange(value: string): void;
}) {
  return (
    <label>
      {props.label}
      <select
        data-testid={props.testId}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        {props.options.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}
