// Types and checks over the generated command list (schema/commands.mjs): the page names only
// commands of the native table and sends only the argument keys the native side reads, each of
// the type its body decodes.
import { COMMANDS, SHELL_BUILTINS, type CommandAnswerTypes, type CommandArgTypes } from "./generated/commands";

export { COMMANDS, SHELL_BUILTINS };
export type CommandName = keyof typeof COMMANDS;
/** The argument object of a command: only its own keys, the required ones required, each of its type. */
export type CommandArgs<C extends CommandName> = CommandArgTypes[C];
/** The arguments as a parameter list: left out entirely only when no argument is required. */
export type CommandArgsParam<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
/** The answer of a command, where the schema declares it. */
export type CommandAnswer<C extends CommandName> = C extends keyof CommandAnswerTypes ? CommandAnswerTypes[C] : unknown;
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
