// The window shell's script interface (window.halvonShell), obtained once and cached.
import { appLogger } from "../platform/logger";
import type { CommandAnswer, CommandArgs, CommandArgsParam, CommandName, ShellBuiltinName } from "./commandTable";
import { shellError } from "./shellError";

export type ShellEvent<T = unknown> = { event: string; payload: T };
export type Unlisten = () => void;
/** The arguments of a program command or of a shell built-in. */
export type InvokeArgs<C extends CommandName | ShellBuiltinName> = C extends CommandName
  ? CommandArgs<C>
  : Record<string, unknown>;
/** The arguments as a parameter list: a command's may be left out only when none is required. */
export type InvokeArgsParam<C extends CommandName | ShellBuiltinName> = C extends CommandName
  ? CommandArgsParam<C>
  : [args?: Record<string, unknown>];
/** A program command's declared answer; a shell built-in's answer is not declared. */
export type InvokeAnswer<C extends CommandName | ShellBuiltinName> = C extends CommandName ? CommandAnswer<C> : unknown;
export interface ShellApi {
  invoke: <C extends CommandName | ShellBuiltinName>(cmd: C, args?: InvokeArgs<C>) => Promise<unknown>;
  listen: (event: string, handler: (e: ShellEvent) => void) => Promise<Unlisten>;
}

interface HalvonShell extends ShellApi {
  window?: Record<string, (...a: unknown[]) => Promise<unknown>>;
  opener?: { openUrl?: (url: string) => Promise<unknown>; openPath?: (p: string) => Promise<unknown> };
  dialog?: Record<string, (...a: unknown[]) => Promise<unknown>>;
  app?: Record<string, () => Promise<unknown>>;
}

declare global {
  interface Window {
    halvonShell?: HalvonShell;
  }
}

let cached: ShellApi | null = null;
let shellAvailable = true;

export function loadShellApi(): ShellApi | null {
  if (cached) return cached;
  if (!shellAvailable) return null;
  const shell = typeof window !== "undefined" ? window.halvonShell : undefined;
  if (!shell || typeof shell.invoke !== "function" || typeof shell.listen !== "function") {
    shellAvailable = false;
    appLogger
      .child({ component: "useSidecar" })
      .warn("engine.shell.unavailable", "Window shell interface is unavailable");
    return null;
  }
  cached = { invoke: shell.invoke.bind(shell), listen: shell.listen.bind(shell) };
  return cached;
}

export function shellHelpers(): HalvonShell | null {
  return (typeof window !== "undefined" && window.halvonShell) || null;
}

/** Tests install a new stub shell between cases. */
export function resetShellForTests(): void {
  cached = null;
  shellAvailable = true;
}

/** Calls the shell directly, for commands that handle their own failures. */
export async function shellInvoke<C extends CommandName | ShellBuiltinName>(
  cmd: C,
  ...[args]: InvokeArgsParam<C>
): Promise<InvokeAnswer<C>> {
  const api = loadShellApi();
  if (!api) throw shellError("not_available", "Window shell is unavailable");
  return (await api.invoke(cmd, (args ?? {}) as InvokeArgs<C>)) as InvokeAnswer<C>;
}
