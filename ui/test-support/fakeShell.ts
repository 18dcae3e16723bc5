// A stand-in for window.halvonShell in unit tests: records invokes, answers from a table.
import { resetLogBridgeForTests } from "../app/logger";
import { resetShellForTests } from "../bridge/shell";

export interface Invoke { cmd: string; args: Record<string, unknown> }

export function installFakeShell(responders: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const invokes: Invoke[] = [];
  const listeners = new Map<string, ((e: { event: string; payload: unknown }) => void)[]>();
  (window as unknown as { halvonShell: unknown }).halvonShell = {
    invoke: (cmd: string, args: Record<string, unknown> = {}) => {
      invokes.push({ cmd, args });
      const r = responders[cmd];
      try {
        return Promise.resolve(r ? r(args) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return Promise.resolve(() => undefined);
    },
  };
  resetShellForTests();
  resetLogBridgeForTests();
  return {
    invokes,
    responders,
    calls: (cmd: string) => invokes.filter((i) => i.cmd === cmd),
    logEvents: () => invokes.filter((i) => i.cmd === "append_log").map((i) => (i.args.entry as { event: string; data?: unknown })),
    emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h({ event, payload })),
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
