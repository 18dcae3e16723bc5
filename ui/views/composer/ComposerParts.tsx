// The parts of the composer above its toolbar: the queued messages, the attachment error, and the
// input (the plain area, or the chip field once the text names a skill).
import type { ClipboardEvent, KeyboardEvent, RefObject } from "react";
import { Trash2, Zap } from "lucide-react";
import type { ChipPart } from "./chipField";
import { useTranslate } from "../../stores/texts";
import { useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import { SkillChipField } from "./SkillChipField";

export function QueuePanel(props: {
  queue: QueuedMessage[];
  sessionId: string | null;
  canSteer: boolean;
  onSteer(): void;
}) {
  const t = useTranslate();
  const { queue, sessionId } = props;
  return (
    <div className="queue-panel" data-testid="queue-panel">
      <div className="queue-title">{t("queue.willSend")}</div>
      {queue.map((q, i) => (
        <div key={q.id} className="queue-item">{`${i + 1}. ${q.text || t("queue.attachmentOnly")}`}</div>
      ))}
      <div className="queue-actions">
        {props.canSteer && (
          <button type="button" className="secondary-button" title={t("queue.steerTip")} onClick={props.onSteer}>
            <Zap size={14} /> {t("queue.steer")}
          </button>
        )}
        <button
          type="button"
          className="secondary-button"
          onClick={() => sessionId && useMessageQueueStore.getState().clearSessionQueue(sessionId)}
        >
          <Trash2 size={14} /> {t("queue.discard")}
        </button>
      </div>
    </div>
  );
}

export function AttachError(props: { text: string; onClose(): void }) {
  const t = useTranslate();
  return (
    <div className="attach-error" data-testid="attach-error">
      <span>{props.text}</span>
      <button
        type="button"
        className="icon-button"
        aria-label={t("composer.attachError.close")}
        onClick={props.onClose}
      >
        ×
      </button>
    </div>
  );
}

export interface ComposerInputProps {
  text: string;
  chips: ChipPart[];
  hasChips: boolean;
  field: RefObject<HTMLDivElement | null>;
  area: RefObject<HTMLTextAreaElement | null>;
  carryCaret: RefObject<number | null>;
  placeholder: string;
  disabled: boolean;
  /** The new text, and where the caret stands in it (null when unknown). */
  onText(text: string, caret: number | null): void;
  onKeyDown(e: KeyboardEvent<HTMLTextAreaElement | HTMLDivElement>): void;
  onPaste(e: ClipboardEvent<HTMLTextAreaElement | HTMLDivElement>): void;
  composition: { onCompositionStart(): void; onCompositionEnd(): void };
}

// The props are taken apart: the refs among them must stay apart from the values read in render.
export function ComposerInput({ field, area, carryCaret, ...p }: ComposerInputProps) {
  if (p.hasChips)
    return (
      <SkillChipField
        ref={field}
        text={p.text}
        parts={p.chips}
        initialCaret={carryCaret}
        disabled={p.disabled}
        onText={p.onText}
        onKeyDown={p.onKeyDown}
        onPaste={p.onPaste}
        {...p.composition}
      />
    );
  return (
    <textarea
      ref={area}
      onPaste={p.onPaste}
      data-testid="composer-input"
      value={p.text}
      rows={1}
      placeholder={p.placeholder}
      disabled={p.disabled}
      onChange={(e) => p.onText(e.target.value, e.target.selectionStart)}
      {...p.composition}
      onKeyDown={p.onKeyDown}
    />
  );
}
