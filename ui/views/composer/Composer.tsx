// The input under the conversation: send, queue while streaming, steer queued items, stop.
import { useMemo, useRef, useState } from "react";
import { AttachmentChips } from "./AttachmentChips";
import { useComposerAttachments } from "./useComposerAttachments";
import {
  useCaretCarry,
  useComposerWindowEvents,
  usePrefillPrompt,
  useQueueDrain,
  useSessionDrafts,
  useUnsentWorkGuard,
} from "./useComposerEffects";
import { ContextWarning } from "./ContextMeter";
import { useTranslate } from "../../stores/texts";
import { useAgentStore } from "../../stores/agents";
import { useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { CommandPalette } from "../slash/CommandPalette";
import { chipParts } from "../slash/commands";
import { useToolsStore } from "../../stores/tools";
import { stopSession } from "./send";
import { useSlashMenu } from "./useSlashMenu";
import { useComposerSend } from "./useComposerSend";
import { useComposerKeys, useComposition } from "./useComposerKeys";
import { AttachError, ComposerInput, QueuePanel } from "./ComposerParts";
import { ComposerToolbar } from "./ComposerToolbar";
import { useLatest } from "../hooks";
import { draftKeyOf } from "./draftKeys";

const EMPTY: QueuedMessage[] = [];

const NO_SKILLS: unknown[] = [];

export function Composer() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const compacting = useUIStore((s) => s.compacting);
  const sessionId = useSessionStore((s) => s.activeSessionId[mode]);
  const streaming = useSessionStore((s) => (sessionId ? !!s.streaming[sessionId] : false));
  const stopping = useAgentStore((s) => (sessionId ? s.stopState[sessionId] === "stopping" : false));
  const queue = useMessageQueueStore((s) => (sessionId ? (s.queuedMessagesBySession[sessionId] ?? EMPTY) : EMPTY));
  const [text, setText] = useState("");
  // Where the caret was when the input changed between the plain area and the chip field.
  const carryCaret = useRef<number | null>(null);
  const field = useRef<HTMLDivElement | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const textNow = useLatest(text);
  const forgetCaret = () => {
    carryCaret.current = null;
  };
  const menu = useSlashMenu(text, setText, area, forgetCaret);
  const skills = useToolsStore((s) => s.skills[mode] ?? NO_SKILLS);
  const chips = useMemo(() => chipParts(text, skills), [text, skills]);
  const hasChips = chips.some((p) => "chip" in p);
  const [paused, setPaused] = useState(false);
  const composition = useComposition();
  const draftKey = draftKeyOf(mode, sessionId, workDir);
  const root = useRef<HTMLDivElement>(null);
  const attach = useComposerAttachments(mode, draftKey, root);
  useUnsentWorkGuard(mode, area, attach.items.length);
  const drafts = useSessionDrafts(draftKey, textNow, setText, area);
  useComposerWindowEvents(field, area, textNow, setPaused);
  useQueueDrain(sessionId, streaming, paused, queue);
  usePrefillPrompt(setText);
  const { sending, submit, steerQueued } = useComposerSend({
    mode,
    sessionId,
    text,
    setText,
    draftKey,
    drafts,
    attach,
    queue,
    blocked: () => composition.isComposing() || stopping || compacting,
    setPaused,
  });
  const keys = useComposerKeys({
    text,
    setText,
    draftKey,
    sessionId,
    queued: queue.length,
    compacting,
    menu,
    isComposing: composition.isComposing,
    submit,
  });
  useCaretCarry(hasChips, area, carryCaret);

  const modeName = mode === "chat" ? "" : " " + t("mode." + mode);
  const placeholder = compacting
    ? t("composer.placeholder.compacting")
    : attach.dropActive
      ? t("composer.dropHere")
      : streaming
        ? t(queue.length ? "queue.placeholderQueued" : "queue.placeholder")
        : t("composer.placeholder.message", { mode: modeName });

  return (
    <div
      className={attach.dropActive ? "composer drop-active" : "composer"}
      data-testid="composer"
      ref={root}
      onDragOver={attach.onPageDragOver}
      onDrop={attach.onPageDrop}
    >
      {queue.length > 0 && (
        <QueuePanel
          queue={queue}
          sessionId={sessionId}
          canSteer={streaming && !stopping}
          onSteer={() => void steerQueued()}
        />
      )}
      {menu.open && (
        <CommandPalette rows={menu.rows} active={menu.index} onSelect={menu.choose} onHover={menu.setIndex} />
      )}
      <ContextWarning sessionId={sessionId} mode={mode} />
      <AttachmentChips items={attach.items} onRemove={attach.remove} />
      {attach.errorText && <AttachError text={attach.errorText} onClose={attach.clearError} />}
      <ComposerInput
        text={text}
        chips={chips}
        hasChips={hasChips}
        field={field}
        area={area}
        carryCaret={carryCaret}
        placeholder={placeholder}
        disabled={compacting}
        onText={(next, caret) => {
          carryCaret.current = caret;
          keys.resetRecall();
          setText(next);
        }}
        onKeyDown={keys.onKeyDown}
        onPaste={attach.onPaste}
        composition={composition.handlers}
      />
      <ComposerToolbar
        mode={mode}
        sessionId={sessionId}
        send={{
          compacting,
          stopping,
          showStop: streaming && (!text.trim() || sending),
          streaming,
          canSend: !!text.trim() || !!attach.items.length,
        }}
        onAttach={() => void attach.pick()}
        onStop={() => sessionId && void stopSession(sessionId)}
        onSubmit={() => void submit()}
      />
      {mode === "chat" && <div className="composer-notice">{t("composer.aiGeneratedNotice")}</div>}
    </div>
  );
}
