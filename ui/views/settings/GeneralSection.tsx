// "General": nickname, account, theme, language, sign-out, version and update, contact.
import { useEffect, useState } from "react";
import { buildSetting } from "../../platform/buildSettings";
import { shellHelpers } from "../../transport/shell";
import { appLogger } from "../../platform/logger";
import { useTranslate } from "../../stores/texts";
import { useAuthStore } from "../../stores/auth";
import { useUIStore } from "../../stores/ui";
import { useUpdateStore } from "../../stores/updates";
import { upgradeLabelKey } from "../update/UpdateDialog";
import { saveNickname } from "./nickname";
import { Row } from "./parts";
import type { SettingsFormApi } from "./useSettingsForm";
import { useResetOn } from "../hooks";
import { ConfirmDialog } from "../dialogs/ConfirmDialog";

const log = appLogger.child({ component: "settings" });
const SUPPORT_EMAIL = buildSetting("SUPPORT_EMAIL").trim();

function NicknameRow() {
  const t = useTranslate();
  const user = useAuthStore((s) => s.user);
  const signedIn = useAuthStore((s) => s.phase === "authenticated");
  const current = user?.nickname ?? "";
  const [value, setValue] = useState(current);
  useResetOn([current], () => setValue(current));
  const commit = async () => {
    const next = value.trim();
    if (!next) {
      useUIStore.getState().showToast(t("settings.nickname.empty"));
      setValue(current);
      return;
    }
    if (next === current) return;
    if (await saveNickname(next)) useUIStore.getState().showToast(t("settings.nickname.updated"));
    else {
      setValue(current);
      useUIStore.getState().showToast(t("settings.nickname.failed"));
    }
  };
  return (
    <Row label={t("settings.nickname")} desc={t("settings.nickname.desc")}>
      <input
        className="settings-input"
        data-testid="settings-nickname"
        placeholder={t("settings.nickname.placeholder")}
        value={value}
        disabled={!signedIn}
        maxLength={32}
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => void commit()}
        onKeyDown={(e) => {
          if (e.key === "Enter") (e.target as HTMLInputElement).blur();
        }}
      />
    </Row>
  );
}

function VersionRow() {
  const t = useTranslate();
  const [version, setVersion] = useState("0.0.0");
  const update = useUpdateStore((s) => (s.hasUpdate ? (s.latestRelease?.version ?? null) : null));
  const [checking, setChecking] = useState(false);
  const upgrading = useUpdateStore((s) => s.upgrading);
  const percent = useUpdateStore((s) => s.upgradeDownloadPercent);
  useEffect(() => {
    let live = true;
    const v = shellHelpers()?.app?.version?.();
    void Promise.resolve(v)
      .then((x) => live && typeof x === "string" && x.trim() && setVersion(x.trim()))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const check = async () => {
    setChecking(true);
    try {
      await useUpdateStore.getState().checkNow({ openDialogOnUpdate: true });
      if (!useUpdateStore.getState().hasUpdate) useUIStore.getState().showToast(t("settings.update.none"));
    } finally {
      setChecking(false);
    }
  };
  return (
    <Row
      label={
        <>
          {t("settings.version")} {update && <span className="settings-badge">{t("settings.updateFound")}</span>}
        </>
      }
      desc={"v" + version}
    >
      {upgrading ? (
        <button type="button" className="secondary-button" disabled data-testid="settings-upgrade">
          {t(upgradeLabelKey(true, percent))}
        </button>
      ) : update ? (
        <button
          type="button"
          className="secondary-button"
          data-testid="settings-upgrade"
          onClick={() => useUpdateStore.getState().openDialog()}
        >
          {t("settings.update.upgrade")}
        </button>
      ) : (
        <button type="button" className="secondary-button" disabled={checking} onClick={() => void check()}>
          {t(checking ? "settings.update.checking" : "settings.update.check")}
        </button>
      )}
    </Row>
  );
}

export function GeneralSection({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  const user = useAuthStore((s) => s.user);
  const account = user?.email || user?.username || "";
  const [confirmingSignOut, setConfirmingSignOut] = useState(false);
  const signOut = async () => {
    setConfirmingSignOut(false);
    try {
      await useAuthStore.getState().logout({ continueOnServerError: true });
    } catch (error) {
      log.warn("settings.profile.logout_failed", "Sign out failed", { data: { error: String(error) } });
      useUIStore.getState().showToast(t("settings.signOut.failed"));
    }
  };
  return (
    <>
      <h2>{t("settings.section.appearance")}</h2>
      <NicknameRow />
      <Row label={t("settings.account.name")} desc={t("settings.account.readonly")}>
        <span className="settings-value" data-testid="settings-account">
          {account || t("settings.account.signedOut")}
        </span>
      </Row>
      <Row label={t("settings.theme")} desc={t("settings.theme.desc")}>
        <select
          className="settings-input"
          data-testid="settings-theme"
          value={api.form.theme}
          onChange={(e) => api.update({ theme: e.target.value })}
        >
          {["light", "dark", "system"].map((v) => (
            <option key={v} value={v}>
              {t("settings.theme." + v)}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t("settings.language")} desc={t("settings.language.switch")}>
        <select
          className="settings-input"
          data-testid="settings-language"
          value={api.form.language}
          onChange={(e) => api.update({ language: e.target.value })}
        >
          <option value="zh">{t("settings.language.zh")}</option>
          <option value="en">{t("settings.language.en")}</option>
        </select>
      </Row>
      {/* Shown signed out too (the button off), so that signing in or out while the screen is
          open moves no button into the place of another. */}
      <Row label={t("settings.signOut.label")} desc={t("settings.signOut.desc")}>
        <button
          type="button"
          className="secondary-button"
          data-testid="settings-signout"
          disabled={!user}
          onClick={() => setConfirmingSignOut(true)}
        >
          {t("settings.signOut.button")}
        </button>
      </Row>
      {confirmingSignOut && user && (
        <ConfirmDialog
          title={t("settings.signOut.confirm.title")}
          description={t("settings.signOut.confirm.desc")}
          confirmLabel={t("settings.signOut.button")}
          cancelLabel={t("settings.signOut.confirm.cancel")}
          testId="settings-signout-confirm"
          onCancel={() => setConfirmingSignOut(false)}
          onConfirm={() => void signOut()}
        />
      )}
      <VersionRow />
      {SUPPORT_EMAIL && (
        <Row label={t("settings.contact")} desc={t("settings.contact.desc")}>
          <span className="settings-value">{SUPPORT_EMAIL}</span>
          <button
            type="button"
            className="secondary-button"
            onClick={() =>
              void navigator.clipboard
                ?.writeText(SUPPORT_EMAIL)
                .then(() => useUIStore.getState().showToast(t("settings.contact.copied")))
                .catch(() => undefined)
            }
          >
            {t("settings.contact.copy")}
          </button>
        </Row>
      )}
    </>
  );
}
