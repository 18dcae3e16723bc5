// Understanding the user: the engine reads the names of the user's folders and writes a profile
// of their work. The overlay shows while it runs; "userProfileEnriched" ends it.
import { invokeCommand } from "../../transport/invoke";
import { translate } from "../../stores/texts";
import { useSessionStore, findSession } from "../../stores/session";
import { useUIStore } from "../../stores/ui";

/** The folder the run looks at: the onboarding workspace, else (from the composer) the work folder. */
export function understandUserWorkspace(fromComposer: boolean): string | null {
  const ui = useUIStore.getState();
  if (ui.workspace?.path) return ui.workspace.path;
  if (!fromComposer) return null;
  const sessionId = useSessionStore.getState().activeSessionId[ui.activeMode];
  const session = sessionId ? findSession(sessionId) : null;
  return session?.workDir || ui.workDir || null;
}

export async function startUnderstandUserRun(fromComposer: boolean): Promise<void> {
  const ui = useUIStore.getState();
  ui.startUnderstandUser();
  try {
    await invokeCommand("run_understand_user", {
      profession: ui.userProfile ?? null,
      workspace: understandUserWorkspace(fromComposer),
      scanRoots: [],
      allowCopy: true,
      scanCloud: ui.scanCloudFolders,
    });
  } catch (error) {
    // The engine never took the request, so no "userProfileEnriched" will end the overlay.
    console.warn("[understandUser] run_understand_user failed:", error);
    useUIStore.getState().stopUnderstandUser();
    useUIStore.getState().showToast(translate("understandUser.failed"));
  }
}
