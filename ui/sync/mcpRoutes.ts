// Answers of the engine to the MCP servers dialog's requests.
import { translate } from "../stores/texts";
import { useMcpSettings } from "../stores/mcpSettings";
import { str, type Route, type RouteTable } from "./routeTypes";

const NOTICE_MS = 5000;

/** An error-output line as the engine reports it (plain text, or with its time), with HH:MM:SS in UTC. */
export function stderrLine(l: unknown): { time: string; line: string } | null {
  if (typeof l === "string") return { time: "", line: l };
  if (!l || typeof l !== "object") return null;
  const o = l as { ts?: unknown; line?: unknown };
  if (typeof o.line !== "string") return null;
  const d = typeof o.ts === "number" || typeof o.ts === "string" ? new Date(o.ts) : null;
  const time = d && !Number.isNaN(d.getTime()) ? d.toISOString().slice(11, 19) : "";
  return { time, line: o.line };
}

function result(doneKey: string, fallback: string): Route<"mcpAddResult" | "mcpRemoveResult" | "mcpReconnectResult"> {
  return {
    run: (p) => {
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

export const MCP_ROUTES = {
  mcpAddResult: result("mcp.settings.added", "Add failed"),
  mcpRemoveResult: result("mcp.settings.removed", "Remove failed"),
  mcpReconnectResult: result("mcp.settings.reconnected", "Reconnect failed"),
  mcpGetStderrResult: {
    run: (p) => {
      const lines = (Array.isArray(p.lines) ? p.lines : [])
        .map(stderrLine)
        .flatMap((l) => (l ? [l.time ? `${l.time} ${l.line}` : l.line] : []));
      useMcpSettings.getState().setLogs({ name: str(p.name), lines });
    },
  },
} satisfies RouteTable;
