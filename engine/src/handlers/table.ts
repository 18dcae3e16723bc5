// Builds the engine's handler table from the parts each area exports. A name given twice, a method
// without a handler or a handler for no method stops the engine at start-up instead of one
// handler silently replacing another.
import { ENGINE_METHODS, type EngineMethod } from "../protocol/methods";
import type { Handler } from "./common";

export type HandlerTable = Readonly<Record<EngineMethod, Handler>>;

export function handlerTable(
  parts: readonly Record<string, Handler>[],
  methods: readonly string[] = ENGINE_METHODS,
): HandlerTable {
  const table = new Map<string, Handler>();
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
  return Object.freeze(Object.assign(Object.create(null) as object, Object.fromEntries(table))) as HandlerTable;
}

/** The handler of `method`, or undefined; names of the object prototype ("constructor") are no method. */
export function handlerOf(table: HandlerTable, method: string): Handler | undefined {
  return Object.hasOwn(table, method) ? table[method as EngineMethod] : undefined;
}
