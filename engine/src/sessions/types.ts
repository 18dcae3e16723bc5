export type Mode = "chat" | "cowork" | "code" | "cua";

export interface ToolCallRecord {
  id: string;
  name: string;
  args: Record<string, unknown>;
  status: "running" | "complete" | "error" | "stopped";
}

export interface ToolResultRecord {
  id: string;
  name: string;
  output: string;
  isError: boolean;
  durationMs: number;
  metadata?: Record<string, unknown>;
  /** A screenshot or other image the model should see; never shown as text. */
  image?: string;
}

export interface ChangeStats {
  additions: number;
  deletions: number;
}

export interface ChangeRecord {
  filePath: string;
  type: "create" | "edit" | "delete";
  before: string | null;
  after: string;
  timestamp: number;
  toolCallId: string;
  turnId: string;
  stats: ChangeStats;
  reverted?: boolean;
}

export interface SessionMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: number;
  turnId?: string;
  displayAs?: string;
  attachments?: unknown[];
  thinking?: string;
  toolCalls?: ToolCallRecord[];
  toolResults?: ToolResultRecord[];
  isCompactSummary?: boolean;
  compactMeta?: { messagesSummarized: number; tokensBefore: number; tokensAfter: number };
  /** The failure the user was shown in place of (or after) this answer; never sent to the model. */
  error?: string;
  /** An answer saved while it was still streaming: the turn ended before it did. */
  interrupted?: boolean;
  /** The user stopped the turn this message ended: the page shows its stop note after it. */
  stoppedByUser?: boolean;
  /** A note of the page's own (such as "stopped by the user"): shown, but not a message to the model. */
  note?: boolean;
  /** A computer-use run's timeline as the page drew it; kept for the page, never sent to the model. */
  cuaTimeline?: Record<string, unknown>;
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
