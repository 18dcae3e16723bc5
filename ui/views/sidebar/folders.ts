// Project folders of the workspace modes: making one current and removing one with its sessions.
import { setWorkDir } from "../../sync/commands";
import { deleteSessionBothSides, markRecentlyDeleted, openSession, projectRoot } from "../../sync/sessionLoad";
import { readJson, writeStorage } from "../../platform/storage";
import { findSession, useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";

export const RETAINED_KEY = "halvon_sidebar_retained_workspaces_v1";
export type WorkspaceMode = "cowork" | "code";

export function readRetained(): Record<WorkspaceMode, string[]> {
  const d = readJson<Record<string, unknown>>(RETAINED_KEY);
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return { cowork: list(d?.cowork), code: list(d?.code) };
}

export function writeRetained(all: Record<WorkspaceMode, string[]>): void {
  writeStorage(RETAINED_KEY, JSON.stringify(all));
}

/** The folder a session of this work folder is listed under: its project's root, or none. */
export const folderOf = (dir: string | null | undefined) =>
  dir ? projectRoot(dir.trim().replace(/[\\/]+$/, "")) : null;

/** Clicking a project header: the folder becomes current and no session is active. */
export async function selectFolder(mode: WorkspaceMode, folder: string): Promise<void> {
  const active = useSessionStore.getState().activeSessionId[mode];
  if (active) markRecentlyDeleted(active); // its late load answers must not take the view back
  useSessionStore.getState().setActiveSession(mode, null);
  useUIStore.getState().setWorkDir(folder, null);
  await setWorkDir(folder).catch((e) => console.warn("[LeftSidebar] set selected work dir failed:", e));
}

/** Removing a project folder deletes every session of the mode in it, on both sides. */
export async function removeFolder(mode: WorkspaceMode, folder: string): Promise<void> {
  const retained = readRetained();
  const rest = retained[mode].filter((f) => f !== folder);
  writeRetained({ ...retained, [mode]: rest });
  for (const s of useSessionStore.getState().sessions[mode].filter((x) => folderOf(x.workDir) === folder)) {
    await deleteSessionBothSides(mode, s.id).catch((e) =>
      console.warn("[LeftSidebar] remove workspace sidecar delete session failed:", e),
    );
  }
  const ui = useUIStore.getState();
  if (folderOf(ui.workDir) === folder) {
    const next = rest[0] ?? null;
    ui.setWorkDir(next, null);
    if (next)
      await setWorkDir(next).catch((e) => console.warn("[LeftSidebar] set fallback work dir after remove failed:", e));
  }
  const activeId = useSessionStore.getState().activeSessionId[mode];
  const active = activeId ? findSession(activeId) : null;
  if (active) {
    await openSession(mode, active.id, active.workDir, { gitBranch: active.gitBranch }).catch((e) =>
      console.warn("[LeftSidebar] sync active session after workspace remove failed:", e),
    );
  }
}
