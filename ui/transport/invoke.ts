// The one wrapper through which engine-bound commands pass. A closed engine channel turns a call
// into a silent no-op, and a failed send/steer/abort starts the recovery the sync layer registers
// (this file sits below the stores and cannot clean up the conversation view itself).
import { appLogger } from "../platform/logger";
import { shellErrorCode } from "./shellError";
import type { CommandAnswer, CommandArgs, CommandArgsParam, CommandName } from "./commandTable";
import { loadShellApi } from "./shell";
import { resetSharedReadsForTests, sharedRead } from "./sharedReads";

const log = appLogger.child({ component: "useSidecar" });
const RECOVERY_COMMANDS = new Set<CommandName>(["send_message", "steer", "abort", "abort_cua"]);

/** What runs when a send/steer/abort finds the engine channel closed. */
export interface ChannelLostHandler {
  recover(source: string): void;
  reset(): void;
}

let channelClosedLogged = false;
let channelLost: ChannelLostHandler | null = null;

export function setChannelLostHandler(handler: ChannelLostHandler): void {
  channelLost = handler;
}

export function rearmChannelClosedWarning(): void {
  channelClosedLogged = false;
}
export function resetBridgeForTests(): void {
  channelClosedLogged = false;
  resetSharedReadsForTests();
  channelLost?.reset();
}

export function errorText(error: unknown): string {
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

// The shell's errors are told apart by their code: its bridge gives every failure one, so an error
// without a code did not come from the shell and never counts as a closed channel.
export function isChannelClosedError(error: unknown): boolean {
  return shellErrorCode(error) === "channel_closed";
}

export function isUnknownCommandError(error: unknown): boolean {
  return shellErrorCode(error) === "unknown_command";
}

/**
 * The command's answer, typed as the schema declares it; undefined when there is no shell or engine
 * channel. Callers of the same read at the same time share one request (see sharedReads).
 */
export function invokeCommand<C extends CommandName>(
  command: C,
  ...[args = {} as CommandArgs<C>]: CommandArgsParam<C>
): Promise<CommandAnswer<C> | undefined> {
  return sharedRead(command, args, () => invokeOnce(command, args));
}

async function invokeOnce<C extends CommandName>(
  command: C,
  args: CommandArgs<C>,
): Promise<CommandAnswer<C> | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  try {
    // The bridge hands back whatever the native body answered; the schema is where its shape is declared.
    return (await api.invoke<CommandName>(command, args)) as CommandAnswer<C>;
  } catch (error) {
    if (isChannelClosedError(error)) {
      const recoverTriggered = RECOVERY_COMMANDS.has(command);
      if (recoverTriggered) channelLost?.recover("invoke:" + command);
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
