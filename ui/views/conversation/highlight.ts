// Syntax highlighting for code blocks, loaded on first need so that the first paint does not
// carry highlight.js. Until it has loaded, code blocks show plain text.
import { useSyncExternalStore } from "react";
import type { Options } from "react-markdown";

type PluggableList = NonNullable<Options["rehypePlugins"]>;

let plugins: PluggableList | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

/** Starts loading the highlighter (once); every Markdown view re-renders when it is ready. */
export function loadHighlighter(): Promise<void> {
  loading ??= import("rehype-highlight")
    .then((m) => {
      // Only fenced blocks that name their language; guessing costs time and often guesses wrong.
      plugins = [[m.default, { detect: false }]];
      for (const l of listeners) l();
    })
    .catch((e) => {
      loading = null;
      console.warn("[Markdown] syntax highlighting unavailable:", e);
    });
  return loading;
}

export function useHighlightPlugins(wanted: boolean): PluggableList | undefined {
  const current = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => plugins,
  );
  if (wanted && !current) void loadHighlighter();
  return current ?? undefined;
}
