// The sub-agents of the active session that are running (or stopping while the session stops).
import { Loader2 } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import { useAgentStore, type SubAgent } from "../../stores/agents";

const NONE: SubAgent[] = [];

export function AgentStatusLine({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const agents = useAgentStore((s) => (sessionId ? (s.agents[sessionId] ?? NONE) : NONE));
  const stopping = useAgentStore((s) => (sessionId ? s.stopState[sessionId] === "stopping" : false));
  const shown = agents.filter((a) => a.status === "running" || (stopping && a.status === "stopping"));
  if (!shown.length) return null;
  const count = shown.length;
  const label = t(stopping ? "agents.stopping" : "agents.running", { count, s: count === 1 ? "" : "s" });
  return (
    <div className="agent-line" data-testid="agent-status">
      <Loader2 size={12} className="spin" /> {label}: {shown.map((a) => a.description || a.name).join(", ")}
    </div>
  );
}
