// "Execution Control": permission level, computer-use options and the tool-access toggles.
import { appLogger, createTraceId } from "../../platform/logger";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { BUILD_CUA_PROFILE } from "../../stores/flags";
import { currentWorkspaceKey, suggestModeOf } from "../../stores/suggestionWorkspace";
import { useUIStore } from "../../stores/ui";
import type { PermissionLevel } from "./engineKeys";
import { Cards, Row, Toggle } from "./parts";
import type { SettingsFormApi } from "./useSettingsForm";

const log = appLogger.child({ component: "settings" });

export function AssistantSection({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  const { form, update } = api;
  const showToolCalls = useUIStore((s) => s.showToolCalls);
  const toolAccess = useUIStore((s) => s.toolAccess);
  const scanCloud = useUIStore((s) => s.scanCloudFolders);
  const byWorkspace = useUIStore((s) => s.autoSuggestionsByWorkspace);
  const mode = useUIStore((s) => s.activeMode);
  const wsKey = currentWorkspaceKey(suggestModeOf(mode));
  const resetPermissions = async () => {
    update({ permissionLevel: "ask" });
    try {
      await invokeCommand("set_config", { key: "resetPermissions", value: "true", traceId: createTraceId() });
      useUIStore.getState().showToast(t("settings.permission.resetDone"));
    } catch (error) {
      log.warn("settings.permission.reset.failed", "Resetting permissions failed", { data: { error: String(error) } });
      useUIStore.getState().showToast(t("settings.permission.resetFailed"));
    }
  };
  const toggle = (key: string, checked: boolean, onChange: (v: boolean) => void) => (
    <Row key={key} label={t(key)} desc={t(key + ".desc")}>
      <Toggle checked={checked} onChange={onChange} label={t(key)} testId={"settings-toggle-" + key.slice(9)} />
    </Row>
  );
  return (
    <>
      <h2>{t("settings.section.assistant")}</h2>
      <p className="settings-row-desc">{t("settings.assistant.desc")}</p>
      <h3>{t("settings.permission")}</h3>
      <Cards<PermissionLevel>
        testId="settings-permission"
        value={form.permissionLevel}
        onChange={(v) => update({ permissionLevel: v })}
        options={[
          { value: "ask", title: t("settings.permission.ask"), desc: t("settings.permission.ask.desc") },
          {
            value: "auto-safe",
            title: t("settings.permission.autoSafe"),
            desc: t("settings.permission.autoSafe.desc"),
          },
          { value: "bypass", title: t("settings.permission.trustAll"), desc: t("settings.permission.trustAll.desc") },
        ]}
      />
      <div className="settings-actions">
        <button
          type="button"
          className="secondary-button"
          title={t("settings.permission.reset")}
          onClick={() => void resetPermissions()}
        >
          {t("settings.permission.resetButton")}
        </button>
      </div>
      {BUILD_CUA_PROFILE === "dual" && (
        <>
          <h3>{t("settings.cuaProvider")}</h3>
          <Cards
            testId="settings-cua-provider"
            value={form.cuaProvider}
            onChange={(v) => update({ cuaProvider: v })}
            options={[
              { value: "local", title: t("settings.cuaProvider.local"), desc: t("settings.cuaProvider.local.desc") },
              { value: "saas", title: t("settings.cuaProvider.saas"), desc: t("settings.cuaProvider.saas.desc") },
            ]}
          />
        </>
      )}
      {form.cuaProvider === "local" && (
        <>
          <h3>{t("settings.cuaMode")}</h3>
          <Cards
            testId="settings-cua-mode"
            value={form.cuaMode}
            onChange={(v) => update({ cuaMode: v })}
            options={[
              { value: "fast", title: t("settings.cuaMode.fast"), desc: t("settings.cuaMode.fast.desc") },
              {
                value: "general",
                title: t("settings.cuaMode.general"),
                desc: t("settings.cuaMode.general.desc"),
                badge: t("settings.cuaMode.general.notRecommended"),
              },
            ]}
          />
        </>
      )}
      {toggle("settings.cuaAutoMinimize", form.cuaAutoMinimize, (v) => update({ cuaAutoMinimize: v }))}
      {toggle("settings.showThinking", form.showThinking, (v) => update({ showThinking: v }))}
      {toggle("settings.showToolCalls", showToolCalls, (v) => useUIStore.getState().setShowToolCalls(v))}
      {toggle("settings.toolAccess.cua", toolAccess.computer_use === true, (v) =>
        useUIStore.getState().setToolAccess({ computer_use: v }),
      )}
      {toggle("settings.toolAccess.webSearch", toolAccess.web_search !== false, (v) =>
        useUIStore.getState().setToolAccess({ web_search: v }),
      )}
      {toggle("settings.scanCloud", scanCloud, (v) => useUIStore.getState().setScanCloudFolders(v))}
      {toggle("settings.autoSuggestions", byWorkspace[wsKey] === true, (v) =>
        useUIStore.getState().setAutoSuggestions(v, wsKey),
      )}
    </>
  );
}
