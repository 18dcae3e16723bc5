// Records that the engine writes and the page reads: the one declaration both sides build on.
// A field is optional here only when the engine leaves it out of some lines. Type aliases rather
// than interfaces, so that the page may hand a record on as a plain JSON object.

/** The four kinds of conversation. */
export type Mode = "chat" | "cowork" | "code" | "cua";

/** Added and removed line counts of a recorded change. */
export type LineStats = {
  additions: number;
  deletions: number;
};

/** What a written file is to the user: the thing asked for, a scratch file, or a copy of an input. */
export type FileRole = "final_output" | "intermediate" | "input_copy";

export type ToolCallRecord = {
  id: string;
  name: string;
  args: Record<string, unknown>;
  status: "running" | "complete" | "error" | "stopped";
};

export type ToolResultRecord = {
  id: string;
  name: string;
  output: string;
  isError: boolean;
  durationMs: number;
  metadata?: Record<string, unknown>;
};

/** A file the agent wrote, as the session's change log keeps it. */
export type ChangeRecord = {
  filePath: string;
  type: "create" | "edit" | "delete";
  before: string | null;
  after: string;
  timestamp: number;
  toolCallId: string;
  turnId: string;
  stats: LineStats;
  fileRole?: FileRole;
};

/** A message of a conversation as the engine keeps and sends it. */
export type SessionMessage = {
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
  /** The changes of this answer's tool calls that are not undone (sent with a loaded session). */
  changes?: ChangeRecord[];
  isCompactSummary?: boolean;
  compactMeta?: CompactMeta;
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
};

export type CompactMeta = {
  messagesSummarized: number;
  tokensBefore: number;
  tokensAfter: number;
};

/** A scheduled job as the engine keeps it. */
export type Job = {
  id: string;
  name: string;
  cron: string;
  mode: Mode;
  prompt: string;
  enabled: boolean;
  createdAt: number;
  lastRunAt: number | null;
  lastSessionId: string | null;
  runCount: number;
};

/** A job in the list the engine sends, with the time of its next run. */
export type ListedJob = Job & {
  /** Sent when the list is asked for; the list the scheduler sends after a change lacks it. */
  nextRunAt?: number | null;
};

/** A next action the engine suggests for a workspace (or a task of the demo tour). */
export type SuggestedAction = {
  id: string;
  icon: string;
  title: string;
  description: string;
  prompt: string;
  capability_tags: string[];
};

export type BackgroundTaskStatus = "running" | "completed" | "failed" | "stopped";

/** A shell command the agent left running in the background. */
export type BackgroundTask = {
  id: string;
  sessionId: string;
  command: string;
  cwd: string;
  pid: number | null;
  status: BackgroundTaskStatus;
  startedAt: number;
  completedAt: number | null;
  exitCode: number | null;
  stdout: string;
  stderr: string;
};

export type Skill = {
  name: string;
  description: string;
  source: "user" | "project";
  path: string;
};

export type MemoryEntry = {
  slug: string;
  name: string;
  type: string;
  description: string;
  body: string;
  createdAt: number;
  updatedAt: number;
};

export type MemoryHit = MemoryEntry & {
  score: number;
};

/** A memory the engine proposes to keep after reading recent conversations. */
export type MemoryProposal = {
  name: string;
  type: string;
  body: string;
  reason: string;
};

export type RollupProposal = {
  id: string;
  type: "memory" | "skill";
  date: string;
  name: string;
  body: string;
  reason: string;
  memoryType?: string;
  status: "pending" | "applied" | "rejected";
  createdAt: number;
};
