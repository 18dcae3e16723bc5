// Follows the streaming turn of a session at most once per animation frame, so a burst of
// streamed tokens costs one render per frame instead of one per token. The end of the stream
// applies at once, in the same render as the finished messages.
import { useEffect, useState } from "react";
import { useSessionStore } from "../../stores/session";
import type { StreamRecord } from "../../stores/messages";

export function useStreamPerFrame(sessionId: string): StreamRecord | undefined {
  const [stream, setStream] = useState<StreamRecord | undefined>(() => useSessionStore.getState().streaming[sessionId]);
  useEffect(() => {
    let last = useSessionStore.getState().streaming[sessionId];
    let frame: number | null = null;
    setStream(last);
    const unsubscribe = useSessionStore.subscribe((s) => {
      const next = s.streaming[sessionId];
      if (next === last) return;
      last = next;
      if (!next) {
        if (frame !== null) cancelAnimationFrame(frame);
        frame = null;
        setStream(undefined);
        return;
      }
      if (frame === null) {
        frame = requestAnimationFrame(() => {
          frame = null;
          setStream(last);
        });
      }
    });
    return () => {
      unsubscribe();
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [sessionId]);
  return stream;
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
