// The update dialog: the new version, its compatibility notice, its notes, and the choices.
import { X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useUpdateStore } from "../../stores/updates";

/** The upgrade button's words: downloading until the download is complete, then upgrading. */
export function upgradeLabelKey(upgrading: boolean, percent: number | null | undefined): string {
  if (!upgrading) return "update.dialog.upgrade";
  return typeof percent === "number" && percent < 100 ? "update.dialog.downloading" : "update.dialog.upgrading";
}

export function UpdateDialog() {
  const t = useTranslate();
  const open = useUpdateStore((s) => s.dialogOpen);
  const release = useUpdateStore((s) => s.latestRelease);
  const upgrading = useUpdateStore((s) => s.upgrading);
  const percent = useUpdateStore((s) => s.upgradeDownloadPercent);
  if (!open || !release) return null;
  const { cancelDialog, ignoreThisVersion, startUpgrade } = useUpdateStore.getState();
  const risk = release.compatibilityRisk;
  const cancelLabel = t(risk ? "update.dialog.dismissCompatibility" : "update.dialog.cancel");
  const upgradeLabel = t(upgradeLabelKey(upgrading, percent));
  return (
    <div
      className="update-dialog-backdrop"
      data-testid="update-dialog"
      onClick={(e) => {
        if (e.target === e.currentTarget) cancelDialog();
      }}
    >
      <div className="update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-dialog-title">
        <div className="update-dialog-head">
          <div>
            <h2 id="update-dialog-title">{t("update.dialog.title", { version: release.version })}</h2>
            <p className="muted">{t("update.dialog.subtitle")}</p>
          </div>
          <button type="button" className="icon-button" aria-label={cancelLabel} onClick={cancelDialog}>
            <X size={16} />
          </button>
        </div>
        {risk && (
          <div className="update-dialog-compat" data-testid="update-compat">
            <strong>{t("update.dialog.compatibility.title")}</strong>
            <p>{release.compatibility.notice || t("update.dialog.compatibility.desc")}</p>
          </div>
        )}
        <div className="update-dialog-notes">
          <strong>{t("update.dialog.notes.title")}</strong>
          <p style={{ whiteSpace: "pre-wrap" }}>{release.notes || t("update.dialog.notes.empty")}</p>
        </div>
        <div className="update-dialog-actions">
          <button type="button" className="secondary-button" onClick={cancelDialog}>
            {cancelLabel}
          </button>
          {!risk && (
            <button type="button" className="secondary-button" onClick={ignoreThisVersion}>
              {t("update.dialog.ignore")}
            </button>
          )}
          <button
            type="button"
            className="primary-button"
            data-testid="update-upgrade"
            disabled={upgrading}
            onClick={() => void startUpgrade()}
          >
            {upgradeLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
