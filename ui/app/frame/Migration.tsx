// The storage-migration overlay: shown while the one-time migration runs, for at most 15 s.
import { useEffect, useState } from "react";
import { translate, useTranslate } from "../../stores/texts";
import { needsStorageMigration, runStorageMigration } from "../../stores/migration";
import { useUIStore } from "../../stores/ui";

let started = false;

export function StorageMigrationOverlay() {
  const t = useTranslate();
  // Only the first overlay runs the migration; one shown later has nothing to wait for.
  const [visible, setVisible] = useState(() => !started && needsStorageMigration());
  useEffect(() => {
    if (started || !visible) return;
    started = true;
    let done = false;
    const timer = setTimeout(() => {
      if (done) return;
      setVisible(false);
      useUIStore.getState().showToast(translate("storageMigration.background"));
    }, 15000);
    runStorageMigration()
      .catch((error) => {
        console.warn("[StorageMigration] bootstrap failed:", error);
        useUIStore.getState().showToast(translate("storageMigration.failed"));
      })
      .finally(() => {
        done = true;
        clearTimeout(timer);
        setVisible(false);
      });
  }, [visible]);
  if (!visible) return null;
  return (
    <div className="migration-overlay" role="status">
      <div className="gate-card">
        <h2>{t("storageMigration.title")}</h2>
        <p>{t("storageMigration.desc")}</p>
      </div>
    </div>
  );
}
