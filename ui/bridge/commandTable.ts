// Types and checks over the generated command list: the page names only commands of the native
// table and sends only the argument keys the native side reads.
import { COMMANDS, SHELL_BUILTINS } from "../transport/generated/commands";

export { COMMANDS, SHELL_BUILTINS };
export type CommandName = keyof typeof COMMANDS;
export type CommandKey<C extends CommandName> = (typeof COMMANDS)[C]["keys"][number];
/** The argument object of a command: only its own keys, each optional here (the native side checks types). */
export type CommandArgs<C extends CommandName> = [CommandKey<C>] extends [never]
  ? Record<string, never>
  : { [K in CommandKey<C>]?: unknown };
export type ShellBuiltinName = (typeof SHELL_BUILTINS)[number];
/** An engine method the page reaches through its forwarding command (as named in engine events). */
export type EngineMethodName = NonNullable<(typeof COMMANDS)[CommandName]["engineMethod"]>;

export function isCommandName(name: string): name is CommandName {
  return Object.hasOwn(COMMANDS, name);
}

export function isShellBuiltin(name: string): name is ShellBuiltinName {
  return (SHELL_BUILTINS as readonly string[]).includes(name);
}

/** Why the native side would not take this call as sent (an unknown name, a key it drops), or null. */
export function callProblem(cmd: string, args: unknown): string | null {
  if (isShellBuiltin(cmd)) return null;
  if (!isCommandName(cmd)) return `"${cmd}" is not a command of the native table`;
  const keys: readonly string[] = COMMANDS[cmd].keys;
  const sent = args && typeof args === "object" ? Object.keys(args) : [];
  const dropped = sent.filter((k) => !keys.includes(k));
  if (dropped.length) return `command "${cmd}" does not read ${dropped.map((k) => `"${k}"`).join(", ")}`;
  return null;
}
