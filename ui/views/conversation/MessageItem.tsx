// One assistant message (stored or streaming): thinking, text segments and tool cards in order.
import { memo, useState, type ReactElement } from "react";
import { Brain, Check, Copy, Eye, ChevronDown, ChevronRight } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import type { ChangeRecord, ToolCall, ToolResult } from "../../stores/messages";
import { ChangedFilesCard } from "./ChangedFiles";
import { useUIStore } from "../../stores/ui";
import { copyText } from "../copy";
import { Markdown } from "./Markdown";
import { ToolCallCard, cardState } from "./ToolCallCard";
import { cleanAssistantContent, interleave, type Part } from "./textParts";
import { splitMarkdownBlocks } from "./useFrameValue";
import { isComputerUseName } from "../../stores/messages";

export interface ItemData {
  id: string;
  text: string;
  thinking?: string;
  thinkingDurationMs?: number;
  statusText?: string;
  toolCalls?: ToolCall[];
  toolResults?: ToolResult[];
  visionEscalated?: boolean;
  changes?: ChangeRecord[];
}

function Thinking({ text, durationMs, live }: { text: string; durationMs?: number; live: boolean }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  return (
    <div className="thinking" data-testid="thinking">
      <button type="button" className="thinking-header" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <Brain size={14} />
        <span>
          {live
            ? t("thinking.inProgress")
            : durationMs
              ? t("thinking.duration", { seconds: Math.max(1, Math.round(durationMs / 1000)) })
              : t("thinking.title")}
        </span>
      </button>
      {(open || live) && <div className="thinking-body">{text}</div>}
    </div>
  );
}

function CopyButton({ text }: { text: string }) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  return (
    <button
      type="button"
      className="icon-button message-copy"
      aria-label={t("message.copy")}
      title={t("message.copy")}
      onClick={() =>
        void copyText(text).then(() => {
          setCopied(true);
          setTimeout(() => setCopied(false), 2000);
        })
      }
    >
      {copied ? <Check size={14} /> : <Copy size={14} />}
    </button>
  );
}

const WRITE_PROGRESS = /^Preparing (Write|Edit)(?:\.\.\.|…)?\s+(.+?)\s+\+(\d+)\s+-(\d+)$/;

export const MessageItem = memo(function MessageItem({ data, streaming }: { data: ItemData; streaming: boolean }) {
  const t = useTranslate();
  const showThinking = useUIStore((s) => s.showThinking);
  const showToolCalls = useUIStore((s) => s.showToolCalls);
  const results = new Map((data.toolResults ?? []).map((r) => [r.id, r]));
  const calls = (data.toolCalls ?? []).filter(
    (c) => showToolCalls || isComputerUseName(c.name) || cardState(c, results.get(c.id)) === "error",
  );
  const text = cleanAssistantContent(data.text);
  const parts: Part[] = interleave(text, calls);
  const lastTextIndex = parts.map((p) => p.kind).lastIndexOf("text");
  const writeProgress = data.statusText ? WRITE_PROGRESS.exec(data.statusText) : null;
  const empty = !text && !data.thinking && !calls.length && !data.statusText;
  // Runs of more than 3 tool cards show only the latest 3 until expanded.
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const rendered: ReactElement[] = [];
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    if (p.kind === "text") {
      rendered.push(
        <div key={p.key} className="message-text" data-testid="assistant-text">
          {streaming && i === lastTextIndex ? (
            splitMarkdownBlocks(p.text).map((block, b) => <Markdown key={b} text={block} />)
          ) : (
            <Markdown text={p.text} />
          )}
          {streaming && i === lastTextIndex && <span className="cursor" aria-hidden="true" />}
        </div>,
      );
      continue;
    }
    let j = i;
    while (j < parts.length && parts[j].kind === "tool") j++;
    const group = parts.slice(i, j) as Extract<Part, { kind: "tool" }>[];
    const gKey = group[0].key;
    const hidden = group.length > 3 && !expanded[gKey] ? group.length - 3 : 0;
    if (group.length > 3) {
      rendered.push(
        <button
          key={gKey + "-toggle"}
          type="button"
          className="link-button tool-group-toggle"
          onClick={() => setExpanded({ ...expanded, [gKey]: !expanded[gKey] })}
        >
          {expanded[gKey]
            ? t("message.toolGroup.collapseAction")
            : `${t("message.toolGroup.expandAction")} (${group.length})`}
        </button>,
      );
    }
    for (const g of group.slice(hidden))
      rendered.push(<ToolCallCard key={g.key} call={g.call} result={results.get(g.call.id)} />);
    i = j - 1;
  }
  return (
    <div
      className="message assistant"
      data-testid={streaming ? "streaming-message" : "assistant-message"}
      data-message-id={data.id}
    >
      {data.visionEscalated && (
        <div className="badge">
          <Eye size={12} /> {t("message.visionThinking")}
        </div>
      )}
      {showThinking && data.thinking && (
        <Thinking text={data.thinking} durationMs={data.thinkingDurationMs} live={streaming && !text} />
      )}
      {rendered}
      {!streaming && <ChangedFilesCard changes={data.changes} text={data.text} />}
      {streaming && data.statusText && (
        <div className="stream-status" data-testid="stream-status">
          {writeProgress
            ? `${t(writeProgress[1] === "Write" ? "message.streamingWriteProgress.creating" : "message.streamingWriteProgress.editing")} ${writeProgress[2]} +${writeProgress[3]} -${writeProgress[4]}`
            : data.statusText}
        </div>
      )}
      {streaming && empty && (
        <div className="dots" aria-label="…">
          <span />
          <span />
          <span />
        </div>
      )}
      {!streaming && text && <CopyButton text={text} />}
    </div>
  );
});
