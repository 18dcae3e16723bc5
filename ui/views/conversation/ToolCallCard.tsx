// One tool call with its state, arguments and result.
import { memo, useEffect, useState } from "react";
import {
  Check,
  ChevronDown,
  ChevronRight,
  CircleX,
  FileText,
  Globe,
  Loader2,
  Search,
  SquareTerminal,
  Wrench,
  Pencil,
  Monitor,
  Bot,
} from "lucide-react";
import { resultIsError } from "../../stores/messageConvert";
import { useTranslate } from "../../stores/texts";
import type { ToolCall, ToolResult } from "../../stores/messages";
import { CuaScreenshot, CuaStepPanel } from "../cua/CuaPanel";
import { useCuaShotStore } from "../../stores/cuaShots";

const ICONS: Record<string, typeof Wrench> = {
  Read: FileText,
  Write: Pencil,
  Edit: Pencil,
  Bash: SquareTerminal,
  Glob: Search,
  Grep: Search,
  WebFetch: Globe,
  WebSearch: Globe,
  ComputerUse: Monitor,
  Agent: Bot,
  SpawnAgent: Bot,
  ReadPDF: FileText,
};

const lastComponent = (p: unknown) => (typeof p === "string" ? (p.split(/[\\/]/).pop() ?? p) : "");
const first = (v: unknown, n: number) => (typeof v === "string" ? v.slice(0, n) : "");

export function toolSummary(call: ToolCall): string {
  const a = call.args ?? {};
  switch (call.name) {
    case "Read":
    case "Write":
    case "Edit":
    case "ReadPDF":
      return lastComponent(a.file_path);
    case "Bash":
      return first(a.command, 60);
    case "Glob":
    case "Grep":
      return typeof a.pattern === "string" ? a.pattern : "";
    case "WebFetch":
      return first(a.url, 50);
    case "WebSearch":
      return typeof a.query === "string" ? a.query : "";
    case "Agent":
      return first(a.description, 50);
    case "ComputerUse":
      return first(a.task, 60);
    case "SpawnAgent":
      return first(a.name ?? a.task, 50);
    default:
      return "";
  }
}

export type CardState = "running" | "stopped" | "error" | "complete" | "pending";
export function cardState(call: ToolCall, result?: ToolResult): CardState {
  if (call.status === "running" && !result) return "running";
  if (call.status === "stopped") return "stopped";
  if ((result && resultIsError(result)) || call.status === "error") return "error";
  if (result || call.status === "complete") return "complete";
  return call.status === "running" ? "running" : "pending";
}

function Elapsed({ since }: { since: number }) {
  const t = useTranslate();
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  return (
    <span className="tool-elapsed">
      {t("tool.runningElapsed", { seconds: Math.max(0, Math.floor((now - since) / 1000)) })}
    </span>
  );
}

export const ToolCallCard = memo(function ToolCallCard({ call, result }: { call: ToolCall; result?: ToolResult }) {
  const t = useTranslate();
  const [open, setOpen] = useState(call.name === "ComputerUse");
  const state = cardState(call, result);
  const Icon = ICONS[call.name] ?? Wrench;
  const output = result?.output ?? "";
  const shot = useCuaShotStore((s) => s.byCall[call.id]);
  return (
    <div className={`tool-card tool-${state}`} data-testid="tool-card" data-tool-id={call.id} data-state={state}>
      <button type="button" className="tool-card-header" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <Icon size={14} />
        <span className="tool-name">{call.name}</span>
        <span className="tool-summary">{toolSummary(call)}</span>
        <span className="tool-state">
          {state === "running" && (
            <>
              <Loader2 size={14} className="spin" />
              <Elapsed since={call.startedAt ?? call.timestamp} />
              {call.lastStatusText && <span className="tool-last-status">{call.lastStatusText}</span>}
            </>
          )}
          {state === "stopped" && <span>{t("tool.stopped")}</span>}
          {state === "complete" && <Check size={14} aria-label="complete" />}
          {state === "error" && <CircleX size={14} aria-label="error" />}
        </span>
      </button>
      {open && (
        <div className="tool-card-body">
          <div className="tool-section-title">{t("tool.arguments")}</div>
          <pre className="tool-pre">{JSON.stringify(call.args ?? {}, null, 2)}</pre>
          {state === "running" && (
            <div className="tool-status">
              {t("tool.status")}: {call.lastStatusText || t("tool.waitingForResult")}
            </div>
          )}
          {state === "stopped" && <div className="tool-status">{t("tool.stoppedByUser")}</div>}
          {result && call.name === "ComputerUse" && state !== "error" && (
            <>
              <CuaStepPanel output={output} metadata={result.metadata} />
              <CuaScreenshot src={shot ?? result.metadata?.screenshot} />
            </>
          )}
          {result && (
            <>
              <div className="tool-section-title">{state === "error" ? t("tool.error") : t("tool.output")}</div>
              <pre className="tool-pre">{output.slice(0, 2000)}</pre>
              {output.length > 2000 && <div className="tool-truncated">{t("tool.truncated")}</div>}
            </>
          )}
        </div>
      )}
    </div>
  );
});
