import type {
  ChangeRecord as SentChange,
  Mode,
  SessionMessage as SentMessage,
  ToolResultRecord as SentToolResult,
} from "../protocol/generated/records";

export type { Mode, ToolCallRecord } from "../protocol/generated/records";

export interface ToolResultRecord extends SentToolResult {
  /** A screenshot or other image the model should see; never shown as text, never sent to the page. */
  image?: string;
}

export interface ChangeRecord extends SentChange {
  reverted?: boolean;
}

/** A message as the session file keeps it; the page gets it without the tool results' images. */
export interface SessionMessage extends Omit<SentMessage, "toolResults" | "changes"> {
  toolResults?: ToolResultRecord[];
}

export interface Session {
  version: 1;
  id: string;
  mode: Mode;
  title: string;
  workDir: string | null;
  createdAt: number;
  updatedAt: number;
  planningMode: boolean;
  messages: SessionMessage[];
  changes: ChangeRecord[];
}

export const MODES: readonly Mode[] = ["chat", "cowork", "code", "cua"];

export function asMode(value: unknown, fallback: Mode = "cowork"): Mode {
  return typeof value === "string" && (MODES as readonly string[]).includes(value) ? (value as Mode) : fallback;
}
