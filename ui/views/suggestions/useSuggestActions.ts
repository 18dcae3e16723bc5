// Asks the engine for suggested actions for the current workspace, at most one request at a
// time per workspace; the answer arrives as an engine event (see bridge/suggestionRoutes).
import { useCallback, useEffect, useRef } from "react";
import { suggestActions } from "../../sync/commands";
import { useSessionStore } from "../../stores/session";
import { currentWorkspaceDir } from "../../stores/suggestionWorkspace";
import {
  EMPTY_ENTRY,
  makeRequestId,
  useSuggestionStore,
  workspaceKey,
  type SuggestMode,
} from "../../stores/suggestions";
import { useUIStore } from "../../stores/ui";

export function requestSuggestions(mode: SuggestMode, count: number, force: boolean): void {
  const dir = currentWorkspaceDir(mode);
  const key = workspaceKey(dir, mode);
  const store = useSuggestionStore.getState();
  const entry = store.byWorkspace[key] ?? EMPTY_ENTRY;
  if (entry.loading || (!force && entry.suggestions.length > 0)) return;
  const requestId = makeRequestId("sa");
  store.setLoading(key, requestId);
  const ui = useUIStore.getState();
  suggestActions({
    workspace: dir ?? "",
    profession: ui.userProfile,
    lang: ui.language,
    count,
    requestId,
    force,
    mode,
    sessionId: useSessionStore.getState().activeSessionId[mode] ?? null,
  }).catch((error: unknown) => {
    console.warn("[useSuggestActions] invoke failed:", error);
    useSuggestionStore.getState().setError(key, requestId, error instanceof Error ? error.message : String(error));
  });
}

export function useSuggestActions({
  auto,
  count = 5,
  mode = "cowork",
}: {
  auto: boolean;
  count?: number;
  mode?: SuggestMode;
}) {
  const activeSession = useSessionStore((s) => s.activeSessionId[mode]);
  const sessionDir = useSessionStore((s) => {
    const id = s.activeSessionId[mode];
    return id ? (s.sessions[mode].find((r) => r.id === id)?.workDir ?? null) : null;
  });
  const uiDir = useUIStore((s) => s.workDir);
  const onboardingDir = useUIStore((s) => s.workspace?.path ?? null);
  const profession = useUIStore((s) => s.userProfile);
  const language = useUIStore((s) => s.language);
  const workspace = sessionDir || uiDir || onboardingDir || null;
  const key = workspaceKey(workspace, mode);
  const entry = useSuggestionStore((s) => s.byWorkspace[key] ?? EMPTY_ENTRY);
  const refreshCounter = useSuggestionStore((s) => s.refreshCounter);

  useEffect(() => {
    if (auto) requestSuggestions(mode, count, false);
  }, [auto, key, profession, language, count, activeSession, mode]);

  const firstCounter = useRef(refreshCounter);
  useEffect(() => {
    if (refreshCounter !== firstCounter.current) requestSuggestions(mode, count, true);
  }, [refreshCounter, mode, count]);

  const refresh = useCallback(() => requestSuggestions(mode, count, true), [mode, count]);
  return { suggestions: entry.suggestions, loading: entry.loading, error: entry.error, refresh, workspace, entry, key };
}
