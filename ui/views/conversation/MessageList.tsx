// The conversation of the active session: stored messages, then the streaming turn.
import { CuaLiveProgress, LiveCuaTimeline, StoredCuaTimeline } from "../cua/CuaTimeline";
import {
  Fragment,
  memo,
  startTransition,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
} from "react";
import { ArrowDown, Check, Copy, Layers, Clock } from "lucide-react";
import { forceAnswer } from "../../sync/commands";
import { useTranslate } from "../../stores/texts";
import { contentText, isHiddenMessage, type Message, type StreamRecord } from "../../stores/messages";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { copyText } from "../copy";
import { MessageItem } from "./MessageItem";
import { CreationSelectable, hasTemplateStart, TemplateStartCard } from "../templates/TemplateStartCard";
import { stripSystemNotes } from "./textParts";
import { useStreamPerFrame } from "./useFrameValue";
import { AttachmentChip } from "../composer/AttachmentChips";
import type { ComposerAttachment } from "../../stores/attachments";
import { useResetOn } from "../hooks";

const UserBubble = memo(function UserBubble({
  message,
}: {
  message: Pick<Message, "id" | "content" | "displayAs" | "attachments">;
}) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  const text = message.displayAs || message.content;
  const attachments = (message.attachments ?? []) as ComposerAttachment[];
  return (
    <div className="message user" data-testid="user-message" data-message-id={message.id}>
      <div className="user-bubble">{text}</div>
      {attachments.length > 0 && (
        <div className="attachment-chips">
          {attachments.map((a, i) => (
            <AttachmentChip key={a.id ?? i} a={{ ...a, name: a.name ?? "file", size: a.size ?? 0 }} />
          ))}
        </div>
      )}
      <button
        type="button"
        className="icon-button message-copy"
        aria-label={t("message.copy")}
        onClick={() =>
          void copyText(text).then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          })
        }
      >
        {copied ? <Check size={14} /> : <Copy size={14} />}
      </button>
    </div>
  );
});

function CompactCard({ message }: { message: Message }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const m = message.compactMeta ?? {};
  const freed =
    typeof m.tokensBefore === "number" && typeof m.tokensAfter === "number" ? m.tokensBefore - m.tokensAfter : null;
  return (
    <div className="card compact-card" data-testid="compact-card">
      <button type="button" className="link-button" onClick={() => setOpen(!open)}>
        <Layers size={14} /> {t("compact.title")}
      </button>
      {(m.messagesSummarized ?? 0) > 0 && <span> · {t("compact.messages", { count: m.messagesSummarized! })}</span>}
      {freed !== null && (
        <span> · {t("compact.tokensFreed", { tokens: freed > 1000 ? Math.round(freed / 1000) + "k" : freed })}</span>
      )}
      {open && <div className="compact-summary">{message.content}</div>}
    </div>
  );
}

function NoticeCard({ message }: { message: Message }) {
  const t = useTranslate();
  if (message.notice?.kind !== "turn_budget_reached") return null;
  return (
    <div className="card notice-card" title={t("notice.turnBudget.detail")}>
      <Clock size={14} /> {t("notice.turnBudget.title", { minutes: message.notice.durationMinutes ?? 5 })}
    </div>
  );
}

/** Answers the user gave to the engine's questions, from the recorded items or the answer block. */
export function answerItemsOf(message: Message): { question: string; values: string[] }[] {
  const interaction = (message.interaction ?? {}) as {
    answerItems?: { question: string; values?: string[]; answer?: string }[];
    answerText?: string;
  };
  if (Array.isArray(interaction.answerItems) && interaction.answerItems.length) {
    return interaction.answerItems.map((a) => ({
      question: a.question,
      values:
        a.values ??
        (a.answer ?? "")
          .split(/[，,]/)
          .map((v) => v.trim())
          .filter(Boolean),
    }));
  }
  const items: { question: string; values: string[] }[] = [];
  const unquote = (v: string) => {
    try {
      return JSON.parse(v) as string;
    } catch {
      return v;
    }
  };
  for (const line of (interaction.answerText ?? "").split("\n")) {
    const q = /^\s*- question:\s*(.*)$/.exec(line);
    const a = /^\s*answer:\s*(.+)$/.exec(line);
    const v = /^\s{6,}- (.*)$/.exec(line);
    if (q) items.push({ question: unquote(q[1]), values: [] });
    else if (a && items.length) items[items.length - 1].values.push(unquote(a[1]));
    else if (v && items.length) items[items.length - 1].values.push(unquote(v[1]));
  }
  return items;
}

function QuestionResponseCard({ message }: { message: Message }) {
  const t = useTranslate();
  const items = answerItemsOf(message);
  return (
    <div className="message user" data-testid="question-response" data-message-id={message.id}>
      <div className="card question-card">
        <strong>{t("question.responseCardTitle")}</strong>
        <span className="muted">{t("question.responseCardSubtitle")}</span>
        <ol>
          {items.map((it, i) => (
            <li key={i}>
              <span className="muted">{it.question}</span> {it.values.join(", ")}
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}

const StoredMessage = memo(function StoredMessage({ message }: { message: Message }) {
  if (message.notice) return <NoticeCard message={message} />;
  if (message.interaction?.kind === "agent_question_response") return <QuestionResponseCard message={message} />;
  if (message.isCompactSummary) return <CompactCard message={message} />;
  if (hasTemplateStart(message)) return <TemplateStartCard message={message} />;
  if (message.role === "user") return <UserBubble message={message} />;
  return (
    <MessageItem
      streaming={false}
      data={{
        id: message.id,
        text: typeof message.content === "string" ? message.content : "",
        thinking: message.thinking,
        thinkingDurationMs: message.thinkingDurationMs,
        toolCalls: message.toolCalls,
        toolResults: message.toolResults,
        visionEscalated: message.visionEscalated,
        changes: message.changes,
      }}
    />
  );
});

const StreamingTurn = memo(function StreamingTurn({
  stream: shown,
  sessionId,
}: {
  stream: StreamRecord;
  sessionId: string;
}) {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const [forced, setForced] = useState(false);
  const canForce =
    mode !== "cua" &&
    shown.toolCalls.length >= 10 &&
    !/generating final answer|正在生成最终回答/i.test(shown.statusText);
  const text = stripSystemNotes(shown.text);
  const elements: ReactElement[] = [];
  if (!shown.steeredMessages.length) {
    elements.push(
      <MessageItem
        key="streaming"
        streaming
        data={{
          id: "streaming",
          text,
          thinking: shown.thinking,
          statusText: shown.statusText,
          toolCalls: shown.toolCalls,
          toolResults: shown.toolResults,
          visionEscalated: shown.visionEscalated,
        }}
      />,
    );
  } else {
    let from = 0;
    shown.steeredMessages.forEach((s, i) => {
      const calls = shown.toolCalls.slice(from, Math.max(from, s.afterToolIndex));
      from = Math.max(from, s.afterToolIndex);
      if (calls.length || (i === 0 && shown.thinking)) {
        elements.push(
          <MessageItem
            key={"seg" + i}
            streaming={false}
            data={{
              id: "streaming_seg_" + i,
              text: "",
              thinking: i === 0 ? shown.thinking : undefined,
              toolCalls: calls,
              toolResults: shown.toolResults,
              visionEscalated: i === 0 && shown.visionEscalated,
            }}
          />,
        );
      }
      elements.push(<UserBubble key={"steer" + i} message={{ id: "steer_" + i, content: s.text }} />);
    });
    elements.push(
      <MessageItem
        key="tail"
        streaming
        data={{
          id: "streaming_tail",
          text,
          statusText: shown.statusText,
          toolCalls: shown.toolCalls.slice(from),
          toolResults: shown.toolResults,
        }}
      />,
    );
  }
  return (
    <>
      {elements}
      {canForce && !forced && (
        <button
          type="button"
          className="secondary-button"
          title={t("message.forceAnswerTooltip")}
          onClick={() => {
            setForced(true);
            forceAnswer(mode, sessionId).catch((e) => {
              console.warn("[MessageList] forceAnswer failed:", e);
              setForced(false);
            });
          }}
        >
          {t("message.forceAnswer")}
        </button>
      )}
    </>
  );
});

let historyPainted = false;
/** How many of a long history's latest messages the first render tries; more when they do not fill the list. */
export const FIRST_RENDER_MESSAGES = 8;

/**
 * Whether the rendered part of a list, scrolled to its end, covers the whole view: its first
 * element starts above the view's top, so messages rendered above it later stay out of sight.
 */
export function fillsView(list: HTMLElement, content: Element | null): boolean {
  const first = content?.firstElementChild;
  if (!first) return false;
  const top = first.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
  return top < list.scrollHeight - list.clientHeight;
}

export function MessageList({ sessionId }: { sessionId: string }) {
  const t = useTranslate();
  const messages = useSessionStore((s) => s.messages[sessionId]);
  const stream = useStreamPerFrame(sessionId);
  const scroller = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const lastTop = useRef(0);
  const [showJump, setShowJump] = useState(false);
  const visible = (messages ?? []).filter((m) => !isHiddenMessage(m));
  // A long history first renders only its latest messages, as many as fill the list at its end
  // (what the user sees), and the earlier ones a moment later, so the conversation appears
  // without waiting for all: each message's markdown costs its share of the first frame.
  const [renderAll, setRenderAll] = useState(false);
  const [firstCount, setFirstCount] = useState(FIRST_RENDER_MESSAGES);
  useResetOn([sessionId], () => {
    setRenderAll(false);
    setFirstCount(FIRST_RENDER_MESSAGES);
  });
  const partial = !renderAll && visible.length > firstCount;
  useLayoutEffect(() => {
    // Before the frame is painted: a part that leaves room at the top grows until it fills it.
    const el = scroller.current;
    if (partial && el && !fillsView(el, el.firstElementChild)) setFirstCount((n) => n * 2);
  }, [partial, firstCount]);
  useEffect(() => {
    if (!partial) return;
    // After the next paint (a timer set from the frame callback runs once the frame is out), and
    // as a transition, so that rendering the rest of a long history gives way to the user's input.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => startTransition(() => setRenderAll(true)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [partial]);
  const rendered = partial ? visible.slice(-firstCount) : visible;
  const counter = stream
    ? stream.text.length +
      stream.thinking.length +
      stream.statusText.length +
      stream.toolCalls.length * 7 +
      stream.toolResults.length * 13 +
      stream.steeredMessages.length
    : visible.length;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
    atBottom.current = true;
  }, [sessionId]);
  useEffect(() => {
    // Start-up timing (bench/): the first frame that shows a conversation's history.
    if (!visible.length || historyPainted) return;
    historyPainted = true;
    requestAnimationFrame(() => performance.mark("halvon:history-painted", { detail: { messages: visible.length } }));
  }, [visible.length]);
  const lastVisible = visible[visible.length - 1];
  const lastUserId = lastVisible?.role === "user" ? lastVisible.id : null;
  const seenUserId = useRef(lastUserId);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // The user's own new message always comes into view, and the list follows from there.
    if (lastUserId && lastUserId !== seenUserId.current) atBottom.current = true;
    seenUserId.current = lastUserId;
    if (atBottom.current) {
      el.scrollTop = el.scrollHeight;
      setShowJump(false);
    }
  }, [counter, visible.length, lastUserId]);
  useEffect(() => {
    // The list shrinks when a bar opens under it (an error banner, a permission request) and its
    // content grows when late markdown (highlighting) settles: a list that was following the end
    // keeps the end in view instead of leaving it behind the bar.
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const follow = () => {
      if (atBottom.current) el.scrollTop = el.scrollHeight;
    };
    const ro = new ResizeObserver(follow);
    ro.observe(el);
    const content = el.querySelector(".message-list-content");
    if (content) ro.observe(content);
    return () => ro.disconnect();
  }, []);

  return (
    <div className="message-list-wrap">
      <div
        className="message-list"
        ref={scroller}
        data-testid="message-list"
        onScroll={(e) => {
          // Only the user scrolling up leaves the end: content that grew after the list jumped
          // to the end (the scroll event comes a frame later) must not count as leaving it.
          const el = e.currentTarget;
          const top = el.scrollTop;
          if (el.scrollHeight - top - el.clientHeight <= 2) atBottom.current = true;
          else if (top < lastTop.current - 1) atBottom.current = false;
          lastTop.current = top;
          setShowJump(!atBottom.current);
        }}
      >
        <div className="message-list-content">
          {rendered.map((m) =>
            m.cuaTimeline ? (
              <Fragment key={m.id}>
                <StoredCuaTimeline snapshot={m.cuaTimeline} />
                {contentText(m.content).trim() && (
                  <CreationSelectable sessionId={sessionId} message={m}>
                    <StoredMessage message={m} />
                  </CreationSelectable>
                )}
              </Fragment>
            ) : (
              <CreationSelectable key={m.id} sessionId={sessionId} message={m}>
                <StoredMessage message={m} />
              </CreationSelectable>
            ),
          )}
          {stream && <StreamingTurn stream={stream} sessionId={sessionId} />}
          <LiveCuaTimeline sessionId={sessionId} />
          <CuaLiveProgress sessionId={sessionId} />
          <div className="list-end" tabIndex={-1} />
        </div>
      </div>
      {showJump && (
        <button
          type="button"
          className="jump-bottom"
          aria-label={t("messages.scrollToBottom")}
          onClick={() => scroller.current?.scrollTo({ top: scroller.current.scrollHeight, behavior: "smooth" })}
        >
          <ArrowDown size={16} />
        </button>
      )}
    </div>
  );
}
