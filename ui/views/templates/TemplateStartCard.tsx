// How the conversation shows a message that started a template, and the selection of turns that
// become a new template.
import { useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import type { Message } from "../../stores/messages";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { AttachmentChip } from "../composer/AttachmentChips";
import type { ComposerAttachment } from "../../stores/attachments";
import { extractTemplateFromMessages, type ExtractMessage } from "./extract";
import type { StartRecord } from "./fill";
import { runHiddenModelCall } from "./start";
import { useTemplateStore } from "./store";
import "./templates.css";

export function hasTemplateStart(m: Message): boolean {
  const s = m.templateStart as StartRecord | undefined;
  return m.role === "user" && !!s && typeof s === "object" && typeof s.title === "string";
}

function Section({ title, text }: { title: string; text: string }) {
  const t = useTranslate();
  return (
    <div className="template-start-section">
      <h4>{title}</h4>
      <p className={text ? "template-pre" : "muted"}>{text || t("template.section.empty.placeholder")}</p>
    </div>
  );
}

export function TemplateStartCard({ message }: { message: Message }) {
  const t = useTranslate();
  const s = message.templateStart as StartRecord;
  const [open, setOpen] = useState(true);
  const [raw, setRaw] = useState(false);
  const attachments = (message.attachments ?? []) as ComposerAttachment[];
  return (
    <div className="message user template-start" data-testid="template-start-card" data-message-id={message.id}>
      {attachments.length > 0 && (
        <div className="attachment-chips">
          {attachments.map((a, i) => (
            <AttachmentChip key={a.id ?? i} a={{ ...a, name: a.name ?? "file", size: a.size ?? 0 }} />
          ))}
        </div>
      )}
      <button type="button" className="template-start-head" onClick={() => setOpen(!open)} aria-expanded={open}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <strong>
          {s.title}
          {t("template.start.kickoffSuffix")}
        </strong>
        <span className="muted">{[s.department, s.description].filter(Boolean).join(" · ")}</span>
      </button>
      {open && (
        <div className="template-start-body">
          <div className="template-start-section">
            <h4>{t("template.detail.section.input")}</h4>
            {s.attachments?.length > 0 && (
              <div>
                {t("template.start.attachments.label")}: {s.attachments.map((a) => a.name).join(", ")}
              </div>
            )}
            {s.inputs?.length > 0 && (
              <div data-testid="template-start-inputs">
                <div>{t("template.start.providedInputs")}</div>
                {s.inputs.map((i, n) => (
                  <div key={n} className="template-start-input">
                    <span>{i.label}:</span> <span className="template-pre">{i.value}</span>
                  </div>
                ))}
              </div>
            )}
            {!s.attachments?.length && !s.inputs?.length && (
              <p className={s.sections?.input ? "template-pre" : "muted"}>
                {s.sections?.input || t("template.section.empty.placeholder")}
              </p>
            )}
          </div>
          <Section title={t("template.detail.section.process")} text={s.sections?.process ?? ""} />
          <Section title={t("template.detail.section.output")} text={s.sections?.output ?? ""} />
          <button type="button" className="link-button" onClick={() => setRaw(!raw)}>
            {t(raw ? "template.start.viewRawPrompt.expanded" : "template.start.viewRawPrompt.collapsed")}
          </button>
          {raw && <pre className="template-pre">{message.content}</pre>}
        </div>
      )}
    </div>
  );
}

/** A message of the conversation, with a check box while turns are being picked for a template. */
export function CreationSelectable({
  sessionId,
  message,
  children,
}: {
  sessionId: string;
  message: Message;
  children: ReactNode;
}) {
  const selecting = useTemplateStore((s) => s.creationMode === "selecting" && s.creationSessionId === sessionId);
  const selected = useTemplateStore((s) => s.creationSelectedIds.includes(message.id));
  if (!selecting || message.uiOnly) return <>{children}</>;
  return (
    <div
      className={selected ? "template-selectable selected" : "template-selectable"}
      data-testid="template-selectable"
    >
      <input
        type="checkbox"
        checked={selected}
        aria-label={message.role}
        onChange={() => useTemplateStore.getState().toggleCreationMessage(message.id)}
      />
      <div className="template-selectable-body">{children}</div>
    </div>
  );
}

function selectionSummary(messages: Message[], ids: string[]): { count: number; attachments: number } {
  let count = 0;
  let attachments = 0;
  let turn: Message[] = [];
  const flush = () => {
    if (!turn.length) return;
    const user = turn.find((m) => m.role === "user");
    if (user && ids.includes(user.id)) count++;
    const assistants = turn.filter((m) => m.role === "assistant");
    if (assistants.length && assistants.every((m) => ids.includes(m.id))) count++;
    turn = [];
  };
  for (const m of messages) {
    if (m.role === "user") flush();
    turn.push(m);
    if (ids.includes(m.id)) attachments += (m.attachments ?? []).length;
  }
  flush();
  return { count, attachments };
}

export function CreationBar({ sessionId }: { sessionId: string | null }) {
  const t = useTranslate();
  const mode = useTemplateStore((s) => s.creationMode);
  const owner = useTemplateStore((s) => s.creationSessionId);
  const ids = useTemplateStore((s) => s.creationSelectedIds);
  const error = useTemplateStore((s) => s.creationError);
  const messages = useSessionStore((s) => (sessionId ? s.messages[sessionId] : undefined));
  if (!sessionId) return null;
  if (mode === "idle")
    return error ? (
      <div className="template-error" data-testid="template-creation-error">
        {error}
      </div>
    ) : null;
  if (owner !== sessionId) return null;
  const { count, attachments } = selectionSummary(messages ?? [], ids);
  const generate = async () => {
    const store = useTemplateStore.getState();
    store.beginCreationGenerating();
    try {
      const chosen = (messages ?? []).filter((m) => ids.includes(m.id));
      const prefill = await extractTemplateFromMessages(
        chosen.map((m): ExtractMessage => ({
          role: m.role,
          content: typeof m.content === "string" ? m.content : "",
          thinking: m.thinking,
          toolCalls: m.toolCalls,
          attachments: m.attachments,
        })),
        (prompt) => runHiddenModelCall(prompt),
      );
      useTemplateStore.getState().finishCreationGenerating(null);
      // Said plainly, and kept in the editor while the user reviews it: the form holds a rough
      // start, not the model's draft.
      const { draftFailed, ...fields } = prefill;
      if (draftFailed) useUIStore.getState().showToast(t("template.create.draftFailed"));
      useTemplateStore.getState().openCreateEditor(fields, draftFailed ? "template.create.draftFailed" : null);
    } catch (e) {
      useTemplateStore
        .getState()
        .finishCreationGenerating((e instanceof Error && e.message) || t("template.create.error.generic"));
    }
  };
  return (
    <div className="template-creation-bar" data-testid="template-creation-bar">
      {mode === "generating" ? (
        <span>{t("template.create.generating")}</span>
      ) : (
        <>
          <strong>{t("template.create.bar.title")}</strong>
          <span className="muted">{t("template.create.bar.summary", { count, attachments })}</span>
          <span className="spacer" />
          <button
            type="button"
            className="secondary-button"
            onClick={() => useTemplateStore.getState().cancelCreationSelection()}
          >
            {t("template.create.bar.cancel")}
          </button>
          <button
            type="button"
            className="send-button"
            data-testid="template-creation-confirm"
            disabled={!ids.length}
            onClick={() => void generate()}
          >
            {t("template.create.bar.confirm")}
          </button>
        </>
      )}
    </div>
  );
}
