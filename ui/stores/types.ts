import type { Mode } from "../transport/generated/records";

export type { Mode };
export const MODES: Mode[] = ["chat", "cowork", "code", "cua"];
export function isMode(v: unknown): v is Mode {
  return typeof v === "string" && (MODES as string[]).includes(v);
}
export interface Usage {
  estimatedTokens: number;
  contextWindow: number;
  [k: string]: unknown;
}
export const ZERO_USAGE: Usage = Object.freeze({ estimatedTokens: 0, contextWindow: 196000 }) as Usage;
export function perMode<T>(make: () => T): Record<Mode, T> {
  return { chat: make(), cowork: make(), code: make(), cua: make() };
}
