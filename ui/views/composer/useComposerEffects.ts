// The composer's effects that need only its refs and a few values: the unsent text kept per
// session, the window events that reach it, the drain of queued messages, the guard that holds an
// upgrade back, a prompt handed over from elsewhere, and the caret between the two inputs.
import { useEffect, useLayoutEffect, useRef, type Dispatch, type RefObject, type SetStateAction } from "react";
import { setCaretOffset } from "./chipField";
import { useMessageQueueStore, type QueuedMessage } from "../../stores/queue";
import { registerWorkInProgress } from "../../stores/restartGuard";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { dispatching, sendComposerMessage, sendQueuedMessage } from "./send";
import { useLatest } from "../hooks";
import { draftMovesAlong } from "./draftKeys";

const QUEUE_DRAIN_DELAY_MS = 120;

/**
 * Each session and workspace keeps its own unsent text; answers the kept texts by key. Text written
 * before a folder was chosen goes along to the folder's draft when that one holds nothing.
 */
export function useSessionDrafts(
  draftKey: string,
  textNow: RefObject<string>,
  setText: Dispatch<SetStateAction<string>>,
  area: RefObject<HTMLTextAreaElement | null>,
): RefObject<Map<string, string>> {
  const drafts = useRef(new Map<string, string>());
  const lastKey = useRef(draftKey);
  useEffect(() => {
    const from = lastKey.current;
    if (from === draftKey) return;
    lastKey.current = draftKey;
    const waiting = drafts.current.get(draftKey) ?? "";
    if (draftMovesAlong(from, draftKey) && !waiting.trim()) {
      drafts.current.delete(from);
      drafts.current.delete(draftKey);
    } else {
      drafts.current.set(from, textNow.current);
      setText(waiting);
    }
    area.current?.focus();
  }, [draftKey, textNow, setText, area]);
  return drafts;
}

/** The window asks for the composer's focus; a lost engine drops every queue. */
export function useComposerWindowEvents(
  field: RefObject<HTMLDivElement | null>,
  area: RefObject<HTMLTextAreaElement | null>,
  textNow: RefObject<string>,
  setPaused: Dispatch<SetStateAction<boolean>>,
): void {
  useEffect(() => {
    const focus = () => {
      if (field.current) {
        field.current.focus();
        setCaretOffset(field.current, textNow.current.length);
        return;
      }
      const el = area.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    };
    const disconnected = () => {
      useMessageQueueStore.getState().clearAllQueues();
      setPaused(false);
    };
    window.addEventListener("halvon:focus-composer", focus);
    window.addEventListener("halvon:sidecar-disconnected", disconnected);
    return () => {
      window.removeEventListener("halvon:focus-composer", focus);
      window.removeEventListener("halvon:sidecar-disconnected", disconnected);
    };
  }, [field, area, textNow, setPaused]);
}

/** The first queued item goes out 120 ms after the session stops streaming. */
export function useQueueDrain(
  sessionId: string | null | undefined,
  streaming: boolean,
  paused: boolean,
  queue: QueuedMessage[],
): void {
  useEffect(() => {
    if (!sessionId || streaming || paused || dispatching.active || !queue.length) return;
    const timer = setTimeout(() => {
      const first = useMessageQueueStore.getState().queuedMessagesBySession[sessionId]?.[0];
      if (!first) return;
      if (!first.sessionId) {
        useMessageQueueStore.getState().clearAllQueues();
        return;
      }
      void sendQueuedMessage(first);
    }, QUEUE_DRAIN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [sessionId, streaming, paused, queue]);
}

/** Unsent text or attachments hold back an automatic upgrade, which would restart the app. */
export function useUnsentWorkGuard(mode: Mode, area: RefObject<HTMLTextAreaElement | null>, attachments: number): void {
  const attachCount = useLatest(attachments);
  useEffect(
    () =>
      registerWorkInProgress(
        "composer:" + mode,
        () => (area.current?.value ?? "").trim() !== "" || attachCount.current > 0,
      ),
    [mode, area, attachCount],
  );
}

/** A prompt another view hands over: sent at once, or left in the input to edit. */
export function usePrefillPrompt(setText: Dispatch<SetStateAction<string>>): void {
  const prefill = useUIStore((s) => s.prefillPrompt);
  useEffect(() => {
    if (!prefill) return;
    useUIStore.getState().setPrefillPrompt(null);
    if (prefill.autoSend) void sendComposerMessage(prefill.text, [], prefill.displayAs);
    else setText(prefill.text);
  }, [prefill, setText]);
}

/** Back from the chip field to the plain area: the caret stays where it was in the text. */
export function useCaretCarry(
  hasChips: boolean,
  area: RefObject<HTMLTextAreaElement | null>,
  carryCaret: RefObject<number | null>,
): void {
  useLayoutEffect(() => {
    if (hasChips) return;
    const el = area.current;
    const caret = carryCaret.current;
    if (!el || caret === null || document.activeElement === el) return;
    el.focus();
    el.setSelectionRange(caret, caret);
  }, [hasChips, area, carryCaret]);
}
