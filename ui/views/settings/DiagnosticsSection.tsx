// "Diagnostics Logs": developer mode, the recorded log level and the log folder.
import { useState } from "react";
import { setShareTurnInput, shareTurnInput } from "../../sync/analytics";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { LOG_LEVELS } from "./engineKeys";
import { Row, Toggle } from "./parts";
import type { SettingsFormApi } from "./useSettingsForm";
import { FeedbackForm } from "../feedback/FeedbackForm";

export function DiagnosticsSection({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  const { form, update } = api;
  const [share, setShare] = useState(shareTurnInput);
  return (
    <>
      <h2>{t("settings.section.diagnostics")}</h2>
      <FeedbackForm />
      <Row label={t("settings.analytics.shareInput")} desc={t("settings.analytics.shareInput.desc")}>
        <Toggle
          checked={share}
          onChange={(v) => {
            setShareTurnInput(v);
            setShare(v);
          }}
          label={t("settings.analytics.shareInput")}
          testId="settings-share-input"
        />
      </Row>
      <Row label={t("settings.developerMode")} desc={t("settings.developerMode.desc")}>
        <Toggle
          checked={form.developerMode}
          onChange={(v) => update({ developerMode: v })}
          label={t("settings.developerMode")}
          testId="settings-developer-mode"
        />
      </Row>
      {form.developerMode && (
        <>
          <Row label={t("settings.diagnostics.logLevel")}>
            <div className="settings-levels" role="radiogroup">
              {LOG_LEVELS.map((l) => (
                <button
                  key={l}
                  type="button"
                  role="radio"
                  aria-checked={form.logLevel === l}
                  className={"secondary-button small" + (form.logLevel === l ? " selected" : "")}
                  data-testid={"settings-log-" + l}
                  onClick={() => update({ logLevel: l })}
                >
                  {l.toUpperCase()}
                </button>
              ))}
            </div>
          </Row>
          <Row label={t("settings.diagnostics.path")} desc={api.logDir ?? t("settings.diagnostics.pathUnavailable")}>
            <button
              type="button"
              className="secondary-button"
              onClick={() => void invokeCommand("open_log_folder", {}).catch(() => undefined)}
            >
              {t("settings.diagnostics.openFolder")}
            </button>
          </Row>
        </>
      )}
    </>
  );
}
