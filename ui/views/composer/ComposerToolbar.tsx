// The row under the composer's input: the attach button and the mode's own controls on the left,
// the context meter and the one send, queue, stop or busy button on the right. The controls wrap
// among themselves when the row is narrow; the right end never leaves the first line.
import { ArrowUp, ListPlus, Loader2, Paperclip, Square } from "lucide-react";
import type { Mode } from "../../stores/types";
import { useTranslate } from "../../stores/texts";
import { CuaComposerControls } from "../cua/CuaComposerControls";
import { SuggestButton } from "../suggestions/SuggestButton";
import { TemplatePickerButton } from "../templates/TemplatePicker";
import { ContextMeter } from "./ContextMeter";
import { ModelButton, ResearchSwitch, WorkDirMenu } from "./Controls";
import { WorktreeControl } from "./Worktree";

export interface SendState {
  compacting: boolean;
  stopping: boolean;
  showStop: boolean;
  streaming: boolean;
  canSend: boolean;
}

export function ComposerToolbar(props: {
  mode: Mode;
  sessionId: string | null;
  send: SendState;
  onAttach(): void;
  onStop(): void;
  onSubmit(): void;
}) {
  const t = useTranslate();
  const { mode, sessionId } = props;
  return (
    <div className="composer-toolbar">
      <div className="composer-controls">
        {mode !== "cua" && (
          <button
            type="button"
            className="icon-button"
            data-testid="attach-button"
            aria-label={t("composer.attach")}
            title={t("composer.attach")}
            onClick={props.onAttach}
          >
            <Paperclip size={16} />
          </button>
        )}
        {(mode === "cowork" || mode === "code") && <WorkDirMenu />}
        {mode === "code" && <WorktreeControl sessionId={sessionId} />}
        {mode !== "cua" && <ModelButton />}
        {mode === "chat" && <ResearchSwitch />}
        {(mode === "cowork" || mode === "code") && <SuggestButton />}
        {mode === "cua" && <CuaComposerControls />}
        {mode === "cowork" && <TemplatePickerButton />}
      </div>
      <div className="composer-actions">
        {mode !== "cua" && <ContextMeter sessionId={sessionId} compacting={props.send.compacting} />}
        <SendButton state={props.send} onStop={props.onStop} onSubmit={props.onSubmit} />
      </div>
    </div>
  );
}

function SendButton({ state, onStop, onSubmit }: { state: SendState; onStop(): void; onSubmit(): void }) {
  const t = useTranslate();
  if (state.compacting)
    return (
      <button type="button" className="send-button" disabled>
        <Loader2 size={16} className="spin" /> {t("composer.compacting")}
      </button>
    );
  if (state.stopping)
    return (
      <button type="button" className="send-button" disabled data-testid="stopping-button">
        <Loader2 size={16} className="spin" /> {t("composer.stopping")}
      </button>
    );
  if (state.showStop)
    return (
      <button
        type="button"
        className="send-button stop"
        data-testid="stop-button"
        aria-label={t("composer.stop")}
        onClick={onStop}
      >
        <Square size={14} /> {t("composer.stop")}
      </button>
    );
  if (state.streaming)
    return (
      <button type="button" className="send-button" data-testid="queue-button" onClick={onSubmit}>
        <ListPlus size={16} /> {t("composer.queue")}
      </button>
    );
  return (
    <button
      type="button"
      className="send-button"
      data-testid="send-button"
      aria-label={t("composer.send")}
      disabled={!state.canSend}
      onClick={onSubmit}
    >
      <ArrowUp size={16} /> {t("composer.send")}
    </button>
  );
}
