// Every method the engine answers. The forwarded ones come from the native command table (the
// generated list); the few the native host sends by itself, for its own commands and its
// liveness check, are listed here. The handler table must match this list exactly.
import { FORWARDED_METHODS, type ForwardedMethod } from "./generated/methods";

/** Methods the native host sends on its own, not through an engine forwarding command. */
export const HOST_METHODS = [
  "ping",
  "getConfig",
  "setConfig",
  "installGit",
  "pythonRuntimeStatus",
  "pythonRuntimeWarmup",
  "runtimeDepsStatus",
  "runtimeDepsGC",
  "runtimeDepsEnsure",
  "runScript",
  "abortCua",
  "cuaWaitDecision",
] as const;

export type HostMethod = (typeof HOST_METHODS)[number];
export type EngineMethod = ForwardedMethod | HostMethod;

export const ENGINE_METHODS: readonly EngineMethod[] = [
  ...(Object.keys(FORWARDED_METHODS) as ForwardedMethod[]),
  ...HOST_METHODS,
];
