// Every method the engine answers: the forwarded ones and the few the native host sends by itself,
// for its own commands and its liveness check, both generated from the one schema (schema/). The
// handler table must match this list exactly.
import {
  FORWARDED_METHODS,
  HOST_METHODS,
  type ForwardedMethod,
  type HostMethod,
  type MethodParamTypes,
} from "./generated/methods";

export { HOST_METHODS, type HostMethod };
export type { MethodParams, MethodParamTypes } from "./generated/methods";
export type EngineMethod = keyof MethodParamTypes;

export const ENGINE_METHODS: readonly EngineMethod[] = [
  ...(Object.keys(FORWARDED_METHODS) as ForwardedMethod[]),
  ...HOST_METHODS,
];
