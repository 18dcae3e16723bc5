// Builds the engine's handler table from the parts each area exports. Its type is every part's
// handlers together, so a method of the schema left without a handler fails to compile where the
// table is declared; a name given twice (which a type cannot see), a method without a handler or
// a handler for no method also stops the engine at start-up instead of one handler silently
// replacing another.
import { ENGINE_METHODS } from "../protocol/methods";
import type { AreaHandlers, DispatchedHandler, HandlerContext, MethodTable } from "./context";

/** The handlers of all `Parts` in one type. */
type Joined<Parts extends readonly unknown[]> = Parts extends readonly [infer First, ...infer Rest]
  ? First & Joined<Rest>
  : unknown;

export function handlerTable<const Parts extends readonly AreaHandlers<HandlerContext>[]>(
  parts: Parts,
  methods: readonly string[] = ENGINE_METHODS,
): Joined<Parts> {
  const table = new Map<string, unknown>();
  for (const part of parts) {
    for (const [name, handler] of Object.entries(part)) {
      if (table.has(name)) throw new Error(`Engine method "${name}" has two handlers`);
      table.set(name, handler);
    }
  }
  const missing = methods.filter((m) => !table.has(m));
  const unknown = [...table.keys()].filter((name) => !methods.includes(name));
  if (missing.length) throw new Error(`Engine methods without a handler: ${missing.join(", ")}`);
  if (unknown.length) throw new Error(`Handlers for no engine method: ${unknown.join(", ")}`);
  return Object.freeze(Object.assign(Object.create(null) as object, Object.fromEntries(table))) as Joined<Parts>;
}

/** The handler of `method`, or undefined; names of the object prototype ("constructor") are no method. */
export function handlerOf(table: MethodTable, method: string): DispatchedHandler | undefined {
  return Object.hasOwn(table, method) ? table[method as keyof MethodTable] : undefined;
}
