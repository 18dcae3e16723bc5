// "Lab Features": get to know my work, running the setup wizard again, and whether commands run in
// a process space of their own.
import { useState } from "react";
import { appLogger } from "../../platform/logger";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useUIStore } from "../../stores/ui";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";
import { Row } from "./parts";
import { ProcessSpaceSetting } from "./ProcessSpaceSetting";
import type { SettingsFormApi } from "./useSettingsForm";

const log = appLogger.child({ component: "settings" });

export function AdvancedSection({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  // Both are asked and told in the app's own dialogs.
  const [needProfileShown, setNeedProfileShown] = useState(false);
  const [confirmingReset, setConfirmingReset] = useState(false);
  const understand = async () => {
    const ui = useUIStore.getState();
    if (!ui.userProfile) {
      setNeedProfileShown(true);
      return;
    }
    ui.startUnderstandUser();
    ui.closeSettings();
    try {
      await invokeCommand("run_understand_user", {
        profession: ui.userProfile,
        workspace: ui.workspace?.path ?? null,
        scanRoots: [],
        allowCopy: true,
        scanCloud: ui.scanCloudFolders,
      });
    } catch (error) {
      log.warn("settings.understand_user.failed", "Failed to start understand-user flow from settings", {
        data: { error: String(error) },
      });
      useUIStore.getState().stopUnderstandUser();
    }
  };
  const resetOnboarding = () => {
    setConfirmingReset(false);
    const ui = useUIStore.getState();
    ui.resetOnboarding();
    ui.closeSettings();
  };
  return (
    <>
      <h2>{t("settings.section.advanced")}</h2>
      <p className="settings-row-desc">{t("settings.advanced.desc")}</p>
      <Row label={t("settings.understandUser.label")} desc={t("settings.understandUser.desc")}>
        <button type="button" className="secondary-button" onClick={() => void understand()}>
          {t("settings.understandUser.button")}
        </button>
      </Row>
      <Row label={t("settings.resetOnboarding.label")} desc={t("settings.resetOnboarding.desc")}>
        <button type="button" className="secondary-button" onClick={() => setConfirmingReset(true)}>
          {t("settings.resetOnboarding.button")}
        </button>
      </Row>
      <ProcessSpaceSetting configAnswer={api.configAnswer} />
      {needProfileShown && (
        <ConfirmDialog
          title={t("settings.understandUser.needProfile")}
          confirmLabel={t("dialog.ok")}
          danger={false}
          testId="settings-need-profile"
          onConfirm={() => setNeedProfileShown(false)}
          onCancel={() => setNeedProfileShown(false)}
        />
      )}
      {confirmingReset && (
        <ConfirmDialog
          title={t("settings.resetOnboarding.confirm")}
          confirmLabel={t("settings.resetOnboarding.button")}
          cancelLabel={t("dialog.cancel")}
          testId="settings-reset-onboarding-confirm"
          onCancel={() => setConfirmingReset(false)}
          onConfirm={resetOnboarding}
        />
      )}
    </>
  );
}
