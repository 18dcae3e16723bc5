// The composer's keys: the slash menu's first, then recalling sent messages in the plain area, and
// Enter to send. An input method's own Enter never sends.
import { useCallback, useEffect, useRef, type Dispatch, type KeyboardEvent, type SetStateAction } from "react";
import { useSessionStore } from "../../stores/session";
import type { SlashMenu } from "./useSlashMenu";

const COMPOSITION_END_GRACE_MS = 50;

export interface ComposerKeysInput {
  text: string;
  setText: Dispatch<SetStateAction<string>>;
  draftKey: string;
  sessionId: string | null;
  queued: number;
  compacting: boolean;
  menu: SlashMenu;
  isComposing(): boolean;
  submit(): Promise<void>;
}

export function useComposerKeys(input: ComposerKeysInput) {
  const { text, setText, draftKey, sessionId, queued, compacting, menu, isComposing, submit } = input;
  // History recall: -1 is the text being written; 0 the newest sent message, and so on.
  const recall = useRef({ index: -1, saved: "" });
  useEffect(() => {
    recall.current = { index: -1, saved: "" };
  }, [draftKey]);
  const resetRecall = () => {
    recall.current = { index: -1, saved: "" };
  };

  // Answers true when the key moved through the sent messages.
  const recallKey = (e: KeyboardEvent<HTMLTextAreaElement>, el: HTMLTextAreaElement, session: string) => {
    const history = (useSessionStore.getState().messages[session] ?? [])
      .filter((m) => m.role === "user" && !m.uiOnly && m.content.trim())
      .map((m) => m.content.trim())
      .reverse();
    const r = recall.current;
    if (e.key === "ArrowUp" && el.selectionStart === 0 && el.selectionEnd === 0 && r.index + 1 < history.length) {
      e.preventDefault();
      if (r.index === -1) r.saved = text;
      r.index++;
      setText(history[r.index]);
      return true;
    }
    if (e.key === "ArrowDown" && r.index >= 0 && el.selectionStart === el.value.length) {
      e.preventDefault();
      r.index--;
      setText(r.index === -1 ? r.saved : history[r.index]);
      return true;
    }
    return false;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement | HTMLDivElement>) => {
    if (compacting) return;
    if (menu.onKey(e)) return;
    const el = e.currentTarget;
    // History recall belongs to the plain area, where the caret position is known exactly.
    if (
      el instanceof HTMLTextAreaElement &&
      (e.key === "ArrowUp" || e.key === "ArrowDown") &&
      sessionId &&
      !queued &&
      recallKey(e as KeyboardEvent<HTMLTextAreaElement>, el, sessionId)
    )
      return;
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing && !isComposing()) {
      e.preventDefault();
      void submit();
    }
  };

  return { onKeyDown, resetRecall };
}

/** Whether an input method is composing; its Enter that ends a composition arrives just after it and must not send. */
export function useComposition() {
  const composing = useRef(false);
  const isComposing = useCallback(() => composing.current, []);
  const handlers = {
    onCompositionStart: () => {
      composing.current = true;
    },
    onCompositionEnd: () => {
      setTimeout(() => {
        composing.current = false;
      }, COMPOSITION_END_GRACE_MS);
    },
  };
  return { isComposing, handlers };
}
