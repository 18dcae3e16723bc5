// The input under the conversation: send, queue while streaming, steer queued items, stop.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { registerWorkInProgress } from "../../stores/restartGuard";
import { ArrowUp, ListPlus, Loader2, Paperclip, Square, Trash2, Zap } from "lucide-react";
import { AttachmentChips } from "./AttachmentChips";
import { useComposerAttachments } from "./useComposerAttachments";
import { useComposerWindowEvents, useQueueDrain, useSessionDrafts } from "./useComposerEffects";
import { ModelButton, ResearchSwitch, WorkDirMenu } from "./Controls";
import { WorktreeControl } from "./Worktree";
import { SkillChipField } from "./SkillChipField";
import { SuggestButton } from "../suggestions/SuggestButton";
import { ContextMeter, ContextWarning } from "./ContextMeter";
import { appLogger } from "../../platform/logger";
import { steer } from "../../sync/commands";
import { invokeCommand } from "../../transport/invoke";
import { useTranslate } from "../../stores/texts";
import { useAgentStore } from "../../stores/agents";
import { steerTextOf, useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { CommandPalette, paletteQuery, usePaletteRows } from "../slash/CommandPalette";
import { chipParts, findCommandForMode, type SlashCommand } from "../slash/commands";
import { runSlashCommand } from "../slash/runSlash";
import { CuaComposerControls } from "../cua/CuaComposerControls";
import { useToolsStore } from "../../stores/tools";
import { runResumeCommand, sendComposerMessage, stopSession } from "./send";
import { TemplatePickerButton } from "../templates/TemplatePicker";

const log = appLogger.child({ component: "composer" });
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
  const [menuIndex, setMenuIndex] = useState(0);
  const [menuClosedFor, setMenuClosedFor] = useState<string | null>(null);
  const query = paletteQuery(text);
  const menuRows = usePaletteRows(query);
  const menuOpen = query !== null && !/\s/.test(query) && menuClosedFor !== text;
  const skills = useToolsStore((s) => s.skills[mode] ?? NO_SKILLS);
  // A skill folder added while the app runs shows the next time the menu opens.
  useEffect(() => {
    if (menuOpen) void invokeCommand("list_skills", {}).catch(() => undefined);
  }, [menuOpen]);
  const chips = useMemo(() => chipParts(text, skills), [text, skills]);
  const hasChips = chips.some((p) => "chip" in p);
  // Where the caret was when the input changed between the plain area and the chip field.
  const carryCaret = useRef<number | null>(null);
  const field = useRef<HTMLDivElement | null>(null);
  const textNow = useRef(text);
  textNow.current = text;
  const [sending, setSending] = useState(false);
  const [paused, setPaused] = useState(false);
  const composing = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const draftKey = sessionId
    ? `${mode}::session::${sessionId}`
    : `${mode}::workspace::${(workDir ?? "").replace(/[\\/]+$/, "") || "__no_workdir__"}`;
  const attach = useComposerAttachments(mode, draftKey);
  // Unsent text or attachments hold back an automatic upgrade, which would restart the app.
  const attachCount = useRef(0);
  attachCount.current = attach.items.length;
  useEffect(
    () =>
      registerWorkInProgress(
        "composer:" + mode,
        () => (area.current?.value ?? "").trim() !== "" || attachCount.current > 0,
      ),
    [mode],
  );
  // History recall: -1 is the text being written; 0 the newest sent message, and so on.
  const recall = useRef({ index: -1, saved: "" });
  useEffect(() => {
    recall.current = { index: -1, saved: "" };
  }, [draftKey]);

  const drafts = useSessionDrafts(draftKey, textNow, setText, area);

  useComposerWindowEvents(field, area, textNow, setPaused);

  useQueueDrain(sessionId, streaming, paused, queue);

  const prefill = useUIStore((s) => s.prefillPrompt);
  useEffect(() => {
    if (!prefill) return;
    useUIStore.getState().setPrefillPrompt(null);
    if (prefill.autoSend) void sendComposerMessage(prefill.text, [], prefill.displayAs);
    else setText(prefill.text);
  }, [prefill]);

  const submit = async () => {
    if (composing.current || stopping || compacting) return;
    const value = text.trim();
    const files = attach.items;
    if (!value && !files.length) return;
    if (!files.length && /^\/resume(\s|$)/i.test(value)) {
      setText("");
      await runResumeCommand(value.slice("/resume".length).trim());
      return;
    }
    // With files attached the text goes out as a message, so that no attachment is dropped.
    const slash = files.length ? null : /^\/([^\s/]+)(?:\s+([\s\S]*))?$/.exec(value);
    const command = slash ? findCommandForMode(mode, slash[1], useToolsStore.getState().skills[mode] ?? []) : undefined;
    if (command) {
      setText("");
      if (!(await runSlashCommand(command, slash![2] ?? "", value))) setText(`/${command.name} `);
      return;
    }
    setSending(true);
    // The first message of a workspace creates its session, which switches the draft under way.
    const startKey = draftKey;
    try {
      await sendComposerMessage(value, files, undefined, null, {
        clearComposerDraft: () => {
          setText("");
          drafts.current.delete(startKey);
          attach.clear(startKey);
        },
      });
    } finally {
      setSending(false);
    }
  };

  const chooseCommand = (c: SlashCommand) => {
    setMenuIndex(0);
    if (c.selectionBehavior === "insert") {
      setText(`/${c.name} `);
      carryCaret.current = null;
      area.current?.focus();
      return;
    }
    setText("");
    void runSlashCommand(c, "").then((ok) => !ok && setText(`/${c.name} `));
  };

  const steerQueued = async () => {
    if (!sessionId || !queue.length) return;
    setPaused(true);
    const message = steerTextOf(queue);
    try {
      await steer(message, mode, sessionId);
      useSessionStore.getState().addSteeredMessage(message, sessionId);
      useMessageQueueStore.getState().clearSessionQueue(sessionId);
    } catch (error) {
      log.warn("composer.steer.failed", "Steering the running turn failed", { data: { error: String(error) } });
    } finally {
      setPaused(false);
    }
  };

  const showStop = streaming && (!text.trim() || sending);
  const modeName = mode === "chat" ? "" : " " + t("mode." + mode);
  const placeholder = compacting
    ? t("composer.placeholder.compacting")
    : attach.dropActive
      ? t("composer.dropHere")
      : streaming
        ? t(queue.length ? "queue.placeholderQueued" : "queue.placeholder")
        : t("composer.placeholder.message", { mode: modeName });

  // An input method's Enter that ends a composition arrives just after it; it must not send.
  const composition = {
    onCompositionStart: () => {
      composing.current = true;
    },
    onCompositionEnd: () => {
      setTimeout(() => {
        composing.current = false;
      }, 50);
    },
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement | HTMLDivElement>) => {
    if (compacting) return;
    if (menuOpen && !e.nativeEvent.isComposing) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const last = Math.max(0, menuRows.length - 1);
        setMenuIndex((i) => Math.min(last, Math.max(0, i + (e.key === "ArrowDown" ? 1 : -1))));
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        setMenuClosedFor(text);
        return;
      }
      if ((e.key === "Tab" || e.key === "Enter") && !e.shiftKey) {
        e.preventDefault();
        if (!menuRows.length) {
          setMenuClosedFor(text);
          return;
        }
        const exact = menuRows.filter((c) => c.name.toLowerCase() === (query ?? "").trim().toLowerCase());
        chooseCommand(exact.length === 1 ? exact[0] : menuRows[Math.min(menuIndex, menuRows.length - 1)]);
        return;
      }
    }
    const el = e.currentTarget;
    // History recall belongs to the plain area, where the caret position is known exactly.
    if (
      el instanceof HTMLTextAreaElement &&
      (e.key === "ArrowUp" || e.key === "ArrowDown") &&
      sessionId &&
      !queue.length
    ) {
      const history = (useSessionStore.getState().messages[sessionId] ?? [])
        .filter((m) => m.role === "user" && !m.uiOnly && m.content.trim())
        .map((m) => m.content.trim())
        .reverse();
      const r = recall.current;
      if (e.key === "ArrowUp" && el.selectionStart === 0 && el.selectionEnd === 0 && r.index + 1 < history.length) {
        e.preventDefault();
        if (r.index === -1) r.saved = text;
        r.index++;
        setText(history[r.index]);
        return;
      }
      if (e.key === "ArrowDown" && r.index >= 0 && el.selectionStart === el.value.length) {
        e.preventDefault();
        r.index--;
        setText(r.index === -1 ? r.saved : history[r.index]);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing && !composing.current) {
      e.preventDefault();
      void submit();
    }
  };

  // Back from the chip field to the plain area: the caret stays where it was in the text.
  useLayoutEffect(() => {
    if (hasChips) return;
    const el = area.current;
    const caret = carryCaret.current;
    if (!el || caret === null || document.activeElement === el) return;
    el.focus();
    el.setSelectionRange(caret, caret);
  }, [hasChips]);

  return (
    <div
      className={attach.dropActive ? "composer drop-active" : "composer"}
      data-testid="composer"
      ref={attach.rootRef}
      onDragOver={attach.onPageDragOver}
      onDrop={attach.onPageDrop}
    >
      {queue.length > 0 && (
        <div className="queue-panel" data-testid="queue-panel">
          <div className="queue-title">{t("queue.willSend")}</div>
          {queue.map((q, i) => (
            <div key={q.id} className="queue-item">{`${i + 1}. ${q.text || t("queue.attachmentOnly")}`}</div>
          ))}
          <div className="queue-actions">
            {streaming && !stopping && (
              <button
                type="button"
                className="secondary-button"
                title={t("queue.steerTip")}
                onClick={() => void steerQueued()}
              >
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
      )}
      {menuOpen && (
        <CommandPalette rows={menuRows} active={menuIndex} onSelect={chooseCommand} onHover={setMenuIndex} />
      )}
      <ContextWarning sessionId={sessionId} mode={mode} />
      <AttachmentChips items={attach.items} onRemove={attach.remove} />
      {attach.errorText && (
        <div className="attach-error" data-testid="attach-error">
          <span>{attach.errorText}</span>
          <button
            type="button"
            className="icon-button"
            aria-label={t("composer.attachError.close")}
            onClick={attach.clearError}
          >
            ×
          </button>
        </div>
      )}
      {hasChips ? (
        <SkillChipField
          ref={field}
          text={text}
          parts={chips}
          initialCaret={carryCaret.current}
          disabled={compacting}
          onText={(next, caret) => {
            recall.current = { index: -1, saved: "" };
            carryCaret.current = caret;
            setText(next);
          }}
          onKeyDown={onKeyDown}
          onPaste={attach.onPaste}
          {...composition}
        />
      ) : (
        <textarea
          ref={area}
          onPaste={attach.onPaste}
          data-testid="composer-input"
          value={text}
          rows={1}
          placeholder={placeholder}
          disabled={compacting}
          onChange={(e) => {
            recall.current = { index: -1, saved: "" };
            carryCaret.current = e.target.selectionStart;
            setText(e.target.value);
          }}
          {...composition}
          onKeyDown={onKeyDown}
        />
      )}
      <div className="composer-toolbar">
        {mode !== "cua" && (
          <button
            type="button"
            className="icon-button"
            data-testid="attach-button"
            aria-label={t("composer.attach")}
            title={t("composer.attach")}
            onClick={() => void attach.pick()}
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
        <span className="spacer" />
        {mode !== "cua" && <ContextMeter sessionId={sessionId} compacting={compacting} />}
        {compacting ? (
          <button type="button" className="send-button" disabled>
            <Loader2 size={16} className="spin" /> {t("composer.compacting")}
          </button>
        ) : stopping ? (
          <button type="button" className="send-button" disabled data-testid="stopping-button">
            <Loader2 size={16} className="spin" /> {t("composer.stopping")}
          </button>
        ) : showStop ? (
          <button
            type="button"
            className="send-button stop"
            data-testid="stop-button"
            aria-label={t("composer.stop")}
            onClick={() => sessionId && void stopSession(sessionId)}
          >
            <Square size={14} /> {t("composer.stop")}
          </button>
        ) : streaming ? (
          <button type="button" className="send-button" data-testid="queue-button" onClick={() => void submit()}>
            <ListPlus size={16} /> {t("composer.queue")}
          </button>
        ) : (
          <button
            type="button"
            className="send-button"
            data-testid="send-button"
            aria-label={t("composer.send")}
            disabled={!text.trim() && !attach.items.length}
            onClick={() => void submit()}
          >
            <ArrowUp size={16} /> {t("composer.send")}
          </button>
        )}
      </div>
      {mode === "chat" && <div className="composer-notice">{t("composer.aiGeneratedNotice")}</div>}
    </div>
  );
}
