// The question bar: the engine's questions to the user, answered one by one, then submitted.
import { useState } from "react";
import { MessageCircleQuestion } from "lucide-react";
import { randomBase36 } from "../../platform/storage";
import { questionResponse } from "../../sync/commands";
import { translate, useTranslate } from "../../stores/texts";
import { useApprovalStore, type QuestionRequest } from "../../stores/approvals";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { buildAnswer, displayOptions, isAnswered, showHeader, type Selection } from "./answers";

export function pickQuestion(
  list: QuestionRequest[],
  sessionId: string | null,
): { request: QuestionRequest; others: number } | null {
  const own = list.filter((q) => sessionId && q.sessionId === sessionId);
  const scope = own.length ? own : list.filter((q) => !q.sessionId);
  return scope.length ? { request: scope[0], others: scope.length - 1 } : null;
}

const EMPTY: Selection = { labels: [], other: false, otherText: "" };

/** The answers join the conversation as the user's message. */
function showAnswer(sessionId: string, answerText: string, answerItems: ReturnType<typeof buildAnswer>["answerItems"]) {
  const title = translate("question.summaryTitle");
  useSessionStore.getState().appendUserMessage(sessionId, {
    id: `question_answer_${Date.now()}_${randomBase36(8)}`,
    role: "user",
    timestamp: Date.now(),
    content: answerText ? title + "\n" + answerText : title,
    interaction: {
      kind: "agent_question_response",
      title: title.replace(/[:：]\s*$/, ""),
      answerText,
      answerItems,
    } as never,
  });
}

function Bar({ request, others, sessionId }: { request: QuestionRequest; others: number; sessionId: string | null }) {
  const t = useTranslate();
  const [step, setStep] = useState(0);
  const [selections, setSelections] = useState<Selection[]>(() => request.questions.map(() => ({ ...EMPTY })));
  const [sending, setSending] = useState(false);
  const q = request.questions[step];
  const sel = selections[step] ?? EMPTY;
  const { options, otherLabel } = displayOptions(q, t("question.other"));
  const last = step === request.questions.length - 1;
  const update = (next: Selection) => setSelections(selections.map((s, i) => (i === step ? next : s)));
  const choose = (label: string) =>
    update(
      q.multiSelect
        ? {
            ...sel,
            labels: sel.labels.includes(label) ? sel.labels.filter((l) => l !== label) : [...sel.labels, label],
          }
        : { labels: [label], other: false, otherText: sel.otherText },
    );
  const chooseOther = () =>
    update(q.multiSelect ? { ...sel, other: !sel.other } : { labels: [], other: true, otherText: sel.otherText });

  const submit = async (all: Selection[]) => {
    if (!all.every(isAnswered)) return;
    setSending(true);
    const { answers, answerText, answerItems } = buildAnswer(request.questions, all);
    try {
      await questionResponse(request.id, answerText, answers, request.questions);
      const target = request.sessionId ?? sessionId;
      if (target) showAnswer(target, answerText, answerItems);
      useApprovalStore.setState((s) => ({ pendingQuestions: s.pendingQuestions.filter((x) => x.id !== request.id) }));
    } catch (error) {
      console.warn("[QuestionBar] failed to submit question response:", error);
      useUIStore.getState().showToast(translate("question.submitFailed"));
    } finally {
      setSending(false);
    }
  };
  const next = () => (last ? void submit(selections) : setStep(step + 1));
  const skip = () => {
    const first = options[0]?.label;
    const all = first
      ? selections.map((s, i) => (i === step ? { labels: [first], other: false, otherText: "" } : s))
      : selections;
    setSelections(all);
    if (last) void submit(all);
    else setStep(step + 1);
  };
  return (
    <div className="approval-bar question-bar" data-testid="question-bar">
      <MessageCircleQuestion size={16} />
      <div className="approval-text">
        <div className="muted">
          {t("question.title")} · {t("question.waiting", { count: request.questions.length })}
          {request.questions.length > 1 && (
            <> · {t("question.progress", { current: step + 1, total: request.questions.length })}</>
          )}
          {others > 0 && <> · {t("question.more", { count: others })}</>}
        </div>
        {showHeader(q.header) && <strong>{q.header}</strong>}
        <div>{q.question}</div>
        <div className="question-options">
          {options.map((o, i) => (
            <button
              key={o.label}
              type="button"
              aria-pressed={sel.labels.includes(o.label)}
              title={o.description}
              className={sel.labels.includes(o.label) ? "chip-button active" : "chip-button"}
              onClick={() => choose(o.label)}
            >
              {i + 1}. {o.label}
            </button>
          ))}
          <button
            type="button"
            aria-pressed={sel.other}
            className={sel.other ? "chip-button active" : "chip-button"}
            onClick={chooseOther}
          >
            {options.length + 1}. {otherLabel}
          </button>
        </div>
        {sel.other && (
          <input
            className="menu-search"
            autoFocus
            placeholder={t("question.otherPlaceholder")}
            value={sel.otherText}
            onChange={(e) => update({ ...sel, otherText: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && isAnswered(sel)) next();
            }}
          />
        )}
      </div>
      <div className="approval-actions">
        {step > 0 && (
          <button type="button" className="secondary-button" onClick={() => setStep(step - 1)}>
            {t("question.back")}
          </button>
        )}
        <button type="button" className="secondary-button" disabled={sending} onClick={skip}>
          {t("question.skip")}
        </button>
        <button
          type="button"
          className="send-button"
          disabled={sending || !isAnswered(sel) || (last && !selections.every(isAnswered))}
          onClick={next}
        >
          {sending ? t("question.submitting") : last ? t("question.submit") : t("question.next")}
        </button>
      </div>
    </div>
  );
}

export function QuestionBar({ sessionId }: { sessionId: string | null }) {
  const pending = useApprovalStore((s) => s.pendingQuestions);
  const picked = pickQuestion(pending, sessionId);
  if (!picked) return null;
  return <Bar key={picked.request.id} request={picked.request} others={picked.others} sessionId={sessionId} />;
}
