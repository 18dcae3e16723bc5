// Which workspace the suggestions are about: the active session's work folder, else the
// page's work folder, else the folder chosen during onboarding.
import { useSessionStore } from "./session";
import { workspaceKey, type SuggestMode } from "./suggestions";
import { useUIStore } from "./ui";

export function suggestModeOf(mode: string): SuggestMode {
  return mode === "code" ? "code" : "cowork";
}

export function currentWorkspaceDir(mode: SuggestMode): string | null {
  const sessions = useSessionStore.getState();
  const ui = useUIStore.getState();
  const active = sessions.activeSessionId[mode];
  const record = active ? sessions.sessions[mode].find((r) => r.id === active) : undefined;
  const dir = record?.workDir || ui.workDir || ui.workspace?.path || null;
  return dir && dir.trim() ? dir : null;
}

export function currentWorkspaceKey(mode: SuggestMode): string {
  return workspaceKey(currentWorkspaceDir(mode), mode);
}
