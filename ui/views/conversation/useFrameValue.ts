// Follows the streaming turn of a session at most once per animation frame, so a burst of
// streamed tokens costs one render per frame instead of one per token. The end of the stream
// applies at once, in the same render as the finished messages.
import { useMemo, useSyncExternalStore } from "react";
import { useSessionStore } from "../../stores/session";
import type { StreamRecord } from "../../stores/messages";

export function useStreamPerFrame(sessionId: string): StreamRecord | undefined {
  const source = useMemo(() => streamPerFrame(sessionId), [sessionId]);
  return useSyncExternalStore(source.subscribe, source.current);
}

/** The session's streaming record as the view is told of it. */
function streamPerFrame(sessionId: string) {
  const read = (): StreamRecord | undefined => useSessionStore.getState().streaming[sessionId];
  let shown = read();
  return {
    current: () => shown,
    subscribe(notify: () => void): () => void {
      let frame: number | null = null;
      // A change between the render and the subscription shows at once.
      shown = read();
      const unsubscribe = useSessionStore.subscribe((s) => {
        const next = s.streaming[sessionId];
        if (!next) {
          if (frame !== null) cancelAnimationFrame(frame);
          frame = null;
          if (shown === undefined) return;
          shown = undefined;
          notify();
          return;
        }
        if (next === shown || frame !== null) return;
        frame = requestAnimationFrame(() => {
          frame = null;
          shown = read();
          notify();
        });
      });
      return () => {
        unsubscribe();
        if (frame !== null) cancelAnimationFrame(frame);
      };
    },
  };
}

/** Markdown blocks split at blank lines outside code fences: finished blocks are not re-parsed. */
export function splitMarkdownBlocks(text: string): string[] {
  const blocks: string[] = [];
  let start = 0;
  let inFence = false;
  let i = 0;
  while (i < text.length) {
    const nl = text.indexOf("\n", i);
    const lineEnd = nl < 0 ? text.length : nl;
    const line = text.slice(i, lineEnd);
    if (/^\s{0,3}(```|~~~)/.test(line)) inFence = !inFence;
    if (!inFence && nl >= 0 && text[nl + 1] === "\n") {
      blocks.push(text.slice(start, nl));
      let j = nl + 1;
      while (text[j] === "\n") j++;
      start = j;
      i = j;
      continue;
    }
    i = nl < 0 ? text.length : nl + 1;
  }
  if (start < text.length) blocks.push(text.slice(start));
  return blocks;
}
