// Listening to engine events while a settings section is mounted.
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { loadShellApi, type Unlisten } from "../../transport/shell";

export function useEngineEvents(handlers: Record<string, (payload: Record<string, unknown>) => void>): void {
  const ref = useRef(handlers);
  ref.current = handlers;
  const names = Object.keys(handlers).sort().join(",");
  useEffect(() => {
    const api = loadShellApi();
    if (!api) return;
    let closed = false;
    const offs: Unlisten[] = [];
    for (const name of names.split(",")) {
      void api
        .listen("sidecar:" + name, (e) => {
          const p = e.payload && typeof e.payload === "object" ? (e.payload as Record<string, unknown>) : {};
          ref.current[name]?.(p);
        })
        .then((off) => (closed ? off() : offs.push(off)))
        .catch(() => undefined);
    }
    return () => {
      closed = true;
      for (const off of offs) off();
    };
  }, [names]);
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
