// Whether the programs the engine starts (commands, scripts, background tasks, connectors) run in
// a process space of their own, with what each way changes for them written beside the switch.
// The engine holds the choice (`commandsInPidNamespace`) and applies it to each program it starts.
import { useState } from "react";
import { createTraceId } from "../../platform/logger";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useFeedback } from "./engineEvents";
import { Feedback, Row, Toggle } from "./parts";

export const PID_NAMESPACE_KEY = "commandsInPidNamespace";

/** The choice a "config" answer reports: off when it leaves the key out, unknown without an answer. */
export function pidNamespaceFrom(answer: unknown): boolean | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  return (answer as Record<string, unknown>)[PID_NAMESPACE_KEY] === true;
}

export function ProcessSpaceSetting({ configAnswer }: { configAnswer: Record<string, unknown> | null }) {
  const t = useTranslate();
  // The value switched to here, then the one the engine reports holding after the change.
  const [changed, setChanged] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const [feedback, show] = useFeedback();
  const current = changed ?? pidNamespaceFrom(configAnswer);

  const change = async (on: boolean) => {
    const before = current;
    setChanged(on);
    setSaving(true);
    try {
      await invokeCommand("set_config", { key: PID_NAMESPACE_KEY, value: on, traceId: createTraceId() });
    } catch (error) {
      setChanged(before);
      setSaving(false);
      show(error instanceof Error ? error.message : String(error), true);
      return;
    }
    // The engine takes settings in order, so its answer now tells whether it took this one.
    const held = pidNamespaceFrom(await invokeCommand("get_config", {}).catch(() => null));
    setSaving(false);
    if (held === null || held === on) return show(t("settings.pidNamespace.saved"));
    setChanged(held);
    show(t("settings.pidNamespace.refused"), true);
  };

  const label = t("settings.pidNamespace.label");
  return (
    <>
      <Row
        label={label}
        testId="settings-pid-namespace"
        desc={
          <>
            {t("settings.pidNamespace.off")}
            <span className="settings-explain">{t("settings.pidNamespace.on")}</span>
            <span className="settings-explain">{t("settings.pidNamespace.when")}</span>
          </>
        }
      >
        <Toggle
          checked={current === true}
          disabled={current === null || saving}
          onChange={(on) => void change(on)}
          label={label}
          testId="settings-toggle-pidNamespace"
        />
      </Row>
      <Feedback text={feedback?.text ?? null} error={feedback?.error} />
    </>
  );
}
