// The one wrapper through which engine-bound commands pass. A closed engine channel turns a call
// into a silent no-op, and a failed send/steer/abort cleans up the conversation view once.
import { appLogger } from "../app/logger";
import { endAllTurns } from "../app/analytics";
import { translate } from "../i18n";
import { useAgentStore } from "../stores/agents";
import { useApprovalStore } from "../stores/approvals";
import { useSessionStore } from "../stores/session";
import { useToolsStore } from "../stores/tools";
import { ZERO_USAGE } from "../stores/types";
import { useUIStore } from "../stores/ui";
import { shellErrorCode } from "./shellError";
import type { CommandArgs, CommandName } from "./commandTable";
import { loadShellApi } from "./shell";
import { turnState } from "./turnState";

const log = appLogger.child({ component: "useSidecar" });
const RECOVERY_COMMANDS = new Set<CommandName>(["send_message", "steer", "abort", "abort_cua"]);
const RECOVERY_INTERVAL_MS = 1200;

let channelClosedLogged = false;
let lastRecoveryAt = 0;

export function rearmChannelClosedWarning(): void {
  channelClosedLogged = false;
}
export function resetBridgeForTests(): void {
  channelClosedLogged = false;
  lastRecoveryAt = 0;
}

export function errorText(error: unknown): string {
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

// The shell's errors are told apart by their code. An error that carries none did not come through
// the shell's bridge; only for those does the closed-channel wording still count, so that a stand-in
// shell that reports a lost engine by its text is still understood.
export function isChannelClosedError(error: unknown): boolean {
  const code = shellErrorCode(error);
  if (code) return code === "channel_closed";
  const text = errorText(error).toLowerCase();
  return text.includes("channel closed") || text.includes("ipc channel is closed");
}

export function isUnknownCommandError(error: unknown): boolean {
  return shellErrorCode(error) === "unknown_command";
}

export async function invokeCommand<C extends CommandName, T = unknown>(
  command: C,
  args: CommandArgs<C> = {} as CommandArgs<C>,
): Promise<T | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  try {
    return (await api.invoke<CommandName>(command, args)) as T;
  } catch (error) {
    if (isChannelClosedError(error)) {
      const recoverTriggered = RECOVERY_COMMANDS.has(command);
      if (recoverTriggered) recoverFromBackendDisconnect("invoke:" + command);
      if (!channelClosedLogged) {
        const key = (args as { key?: unknown }).key;
        const extra = command === "set_config" && typeof key === "string" ? "key=" + key : "";
        log.warn("sidecar.invoke.channel_closed", "Engine channel is closed; call skipped", {
          data: { command, extra, recoverTriggered },
        });
        channelClosedLogged = true;
      }
      return undefined;
    }
    log.error("sidecar.invoke.failed", "Command failed", { data: { command, error: errorText(error) } });
    throw error;
  }
}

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
    log.error("sidecar.recovery.failed", "Disconnect recovery failed", { data: { source, error: errorText(error) } });
  }
}
