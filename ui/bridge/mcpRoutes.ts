// Answers of the engine to the MCP servers dialog's requests.
import { translate } from "../i18n";
import { useMcpSettings } from "../stores/mcpSettings";
import { str, type Payload, type Route } from "./routeTypes";

const NOTICE_MS = 5000;

function result(doneKey: string, fallback: string): Route {
  return {
    run: (p: Payload) => {
      const name = str(p.name);
      const s = useMcpSettings.getState();
      s.setBusy(null);
      s.setNotice(
        p.ok === true
          ? { ok: true, text: translate(doneKey, { name }) }
          : { ok: false, text: str(p.error) || fallback },
      );
      setTimeout(() => {
        const n = useMcpSettings.getState().notice;
        if (n && Date.now() - n.at >= NOTICE_MS - 10) useMcpSettings.getState().setNotice(null);
      }, NOTICE_MS);
    },
  };
}

export const MCP_ROUTES: Record<string, Route> = {
  mcpAddResult: result("mcp.settings.added", "Add failed"),
  mcpRemoveResult: result("mcp.settings.removed", "Remove failed"),
  mcpReconnectResult: result("mcp.settings.reconnected", "Reconnect failed"),
  mcpGetStderrResult: {
    run: (p) => {
      const lines = Array.isArray(p.lines) ? p.lines.filter((l): l is string => typeof l === "string") : [];
      useMcpSettings.getState().setLogs({ name: str(p.name), lines });
    },
  },
};
