// "Connectors (MCP)": the MCP servers panel, with where the engine keeps their configuration.
import { useTranslate } from "../../stores/texts";
import { McpServersPanel } from "../mcp/McpServersDialog";
import type { SettingsFormApi } from "./useSettingsForm";

export function ConnectorsPanel({ api }: { api: SettingsFormApi }) {
  const t = useTranslate();
  const path = (api.appHome ? api.appHome.replace(/\/+$/, "") : "<app-home>") + "/mcp.json";
  return (
    <>
      <h2>{t("settings.section.connectors")}</h2>
      <p className="settings-row-desc">
        {t("settings.connectors.desc")} <code data-testid="settings-mcp-path">{path}</code>
      </p>
      <div className="settings-mcp">
        <McpServersPanel />
      </div>
    </>
  );
}
