// The engine's answers a settings section waits for while it is mounted, as the sync routes store
// them.
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { onEngineAnswers, type AnswerPayload } from "../../stores/engineAnswers";
import { useLatest } from "../hooks";

export function useEngineAnswers(handlers: Record<string, (payload: AnswerPayload) => void>): void {
  const ref = useLatest(handlers);
  const names = Object.keys(handlers).sort().join(",");
  useEffect(() => onEngineAnswers(names.split(","), (name, payload) => ref.current[name]?.(payload)), [names, ref]);
}

/** A feedback line that clears itself after `ms`. */
export function useFeedback(
  ms = 5000,
): [{ text: string; error: boolean } | null, (text: string | null, error?: boolean) => void] {
  const [state, setState] = useState<{ text: string; error: boolean } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = (text: string | null, error = false) => {
    if (timer.current) clearTimeout(timer.current);
    setState(text ? { text, error } : null);
    if (text) timer.current = setTimeout(() => setState(null), ms);
  };
  return [state, show];
}

/** The opening reads of the screen still unanswered; the screen is complete when none is left. */
export const OPENING_READS = ["config", "paths", "memoryList", "soul", "rollups"] as const;
export const useOpeningReads = create<{ pending: string[] }>()(() => ({ pending: [...OPENING_READS] }));
export const resetOpeningReads = () => useOpeningReads.setState({ pending: [...OPENING_READS] });
export const readAnswered = (name: string) => {
  const pending = useOpeningReads.getState().pending;
  if (pending.includes(name)) useOpeningReads.setState({ pending: pending.filter((n) => n !== name) });
};
