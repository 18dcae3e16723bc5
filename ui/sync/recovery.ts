// Recovery from a lost engine: every open stream ends with the error line, the waiting approvals
// and live computer-use state go, and the analytics turns end. Runs at most once per 1200 ms,
// whether a closed channel or a crash event started it.
import { endAllTurns } from "./analytics";
import { appLogger } from "../platform/logger";
import { translate } from "../stores/texts";
import { useAgentStore } from "../stores/agents";
import { useApprovalStore } from "../stores/approvals";
import { useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { ZERO_USAGE } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { errorText, setChannelLostHandler } from "../transport/invoke";
import { turnState } from "./turnState";

const log = appLogger.child({ component: "useSidecar" });
const RECOVERY_INTERVAL_MS = 1200;
let lastRecoveryAt = 0;

export function recoverFromBackendDisconnect(source: string): void {
  const now = Date.now();
  if (now - lastRecoveryAt < RECOVERY_INTERVAL_MS) return;
  lastRecoveryAt = now;
  try {
    const text = translate("backend.disconnected");
    const ui = useUIStore.getState();
    ui.setCompacting(false);
    ui.setPythonRuntime({ loading: false, ready: false, activity: "error", error: text });
    useApprovalStore.getState().clearAll();
    const tools = useToolsStore.getState();
    tools.setCuaProgress(null);
    tools.clearCuaLiveStates();
    tools.clearPlanProposals();
    turnState.stepProgressLines.clear();
    const sessions = useSessionStore.getState();
    for (const sessionId of Object.keys(sessions.streaming)) {
      sessions.appendStreamToken("\n\n**Error:** " + text, sessionId);
      sessions.finalizeStream(ZERO_USAGE, sessionId);
      turnState.pendingAbortFinalize.delete(sessionId);
      useAgentStore.getState().setStopState(sessionId, "idle");
    }
    try {
      endAllTurns();
      window.dispatchEvent(new CustomEvent("halvon:sidecar-disconnected", { detail: { source, message: text } }));
    } catch {
      /* ignored */
    }
  } catch (error) {
    log.error("engine.recovery.failed", "Disconnect recovery failed", { data: { source, error: errorText(error) } });
  }
}

setChannelLostHandler({
  recover: recoverFromBackendDisconnect,
  reset: () => {
    lastRecoveryAt = 0;
  },
});
