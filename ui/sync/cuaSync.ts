// The computer-use timeline goes back to the engine whenever the page's copy of a run changes.
import { appLogger } from "../platform/logger";
import { findSession, findSessionMode, useSessionStore } from "../stores/session";
import { restoreSession } from "./commands";
import { engineMessageFilter } from "../stores/messageConvert";

const log = appLogger.child({ component: "useSidecar" });

/** Sends a computer-use session's messages, timelines included, back to the engine. */
export async function syncCuaTimeline(sessionId: string): Promise<void> {
  if (findSessionMode(sessionId) !== "cua") return;
  const messages = useSessionStore.getState().messages[sessionId] ?? [];
  if (!engineMessageFilter(messages).length) return;
  try {
    await restoreSession("cua", sessionId, messages, findSession(sessionId)?.workDir ?? null);
  } catch (error) {
    log.warn("cua.timeline.sync.failed", "Computer-use timeline sync failed", {
      sessionId,
      data: { error: String(error) },
    });
  }
}
