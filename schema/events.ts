// Every event the engine writes ({"event": name, "data": payload}), with its payload: the engine's
// emitter accepts only these names and payloads, and the page's routes read only these fields.
// The emitter adds "_appInstanceId" and "_sidecarPid" to a session event's payload
// (`EngineStamps`); reply events carry the "requestId" of the request they answer. Payloads are
// type aliases rather than interfaces so that the page may hand one on as a plain JSON object.
import type {
  BackgroundTask,
  ChangeRecord,
  CompactMeta,
  Job,
  LineStats,
  ListedJob,
  MemoryEntry,
  MemoryHit,
  MemoryProposal,
  Mode,
  RollupProposal,
  SessionMessage,
  Skill,
  SuggestedAction,
} from "./records";

/** The stamps that tell which engine instance wrote a session event. */
export type EngineStamps = {
  _appInstanceId?: string;
  _sidecarPid?: number;
};

/** Fields of every event a running turn writes. */
export type TurnFields = {
  sessionId: string;
  turnId: string;
};

/** A turn's question to the user that a sub-agent asked: the parent's session, and the sub-agent. */
export type ForwardedFields = {
  agentId?: string;
};

export type LogLevel = "audit" | "error" | "warn" | "info" | "debug";

/** A record for the support log; never shown in a conversation. */
export type LogRecord = {
  level: LogLevel;
  source: string;
  component: string;
  event: string;
  message: string;
  sessionId?: string;
  traceId?: string;
  requestId?: string;
  mode?: string;
  workspace?: string;
  data?: unknown;
};

/**
 * What a status line is, for the page to decide by rather than by its wording: "bookkeeping"
 * confirms a setting or a housekeeping step and is not shown as progress; a compaction line tells
 * how a compaction went ("started", "failed", "skipped"; a finished one is "compactSummary").
 */
export type StatusMark = { kind: "bookkeeping" } | { compaction: "started" | "failed" | "skipped" };

export type StatusEvent = {
  sessionId?: string;
  turnId?: string;
  message: string;
  /** The session could not be saved; the message says why. */
  saveFailed?: boolean;
  kind?: "bookkeeping";
  compaction?: "started" | "failed" | "skipped";
};

export type TurnUsage = {
  estimatedTokens: number;
  contextWindow: number;
  iterations: number;
  promptTokens: number;
  completionTokens: number;
  totalTokens: number;
};

export type QuestionInput = {
  question: string;
  header: string;
  options: { label: string; description?: string }[];
  multiSelect: boolean;
};

/** The answer of an MCP request that changes one server. */
export type McpServerResult = {
  ok: boolean;
  name: string | null;
  error: string | null;
  toolCount?: number;
  needsAuth?: boolean;
};

export type McpTransport = "stdio" | "http";

/**
 * What the user is asked before a server's command first runs (or its address is first reached);
 * environment values of secret-like names are hidden.
 */
export type McpApprovalRequest = {
  name: string;
  transport: McpTransport;
  command: string;
  args: string[];
  env: Record<string, string>;
  configHash: string;
  sessionId: string | null;
  toolName: string | null;
};

/** An MCP server as the servers dialog shows it; held values of its environment and headers are hidden. */
export type McpServerStatus = {
  name: string;
  transport: McpTransport;
  status: string;
  error: string | null;
  errorCode?: string;
  pid: number | null;
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  headers?: Record<string, string>;
  instructions?: string;
  toolTimeoutMs?: number;
  tools: { name: string; description: string; inputSchema: unknown }[];
  toolCount: number;
  configHash: string;
  approved: boolean;
  /** While the server waits for the user's approval: the question, so that it can be shown again. */
  approvalRequest?: McpApprovalRequest;
};

export type SessionSummary = {
  id: string;
  mode: Mode;
  title: string;
  workDir: string | null;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
};

export type SuggestionsAnswer = {
  ok: boolean;
  suggestions: SuggestedAction[];
  mode: string;
  workspace: string | null;
  dossierMtime: number | null;
  error?: string | null;
};

export type RuntimeDepsAnswer = {
  ok: boolean;
  lane?: string;
  removed?: number;
  removedEnvs?: string[];
  freedBytes?: number;
  traceId?: string | null;
  envPath?: string;
  error?: string | null;
  requestId?: string;
  [status: string]: unknown;
};

export interface EngineEvents {
  // The engine's own announcement and its records for the support log.
  sidecarStarted: { appInstanceId: string; sidecarPid: number; appBundleId: string };
  __halvonLog: LogRecord;
  pong: { requestId: string | null };

  // Answers the native host waits for (each with the requestId of its request).
  config: { requestId?: string; [setting: string]: unknown };
  pythonRuntimeStatus: { error?: string; requestId?: string; [field: string]: unknown };
  runtimeDepsResponse: RuntimeDepsAnswer;
  runScriptResponse: { ok?: boolean; error?: string; requestId?: string; [field: string]: unknown };
  cuaAction: { action: string; requestId: string; params: Record<string, unknown> };

  // A turn: its stream, its tools and its end.
  status: StatusEvent;
  token: TurnFields & { text: string };
  thinking: TurnFields & { text: string };
  streamAttemptStart: TurnFields;
  streamReset: TurnFields;
  contextUsage: TurnFields & { usage: { estimatedTokens: number; contextWindow: number } };
  sessionTitle: TurnFields & { title: string };
  toolCall: TurnFields & { id: string; name: string; args: Record<string, unknown>; status: "running" };
  toolResult: TurnFields & {
    id: string;
    name: string;
    output: string;
    isError: boolean;
    durationMs: number;
    metadata: Record<string, unknown>;
    streaming: boolean;
  };
  cuaScreenshot: TurnFields & { toolCallId: string; image: string };
  changeRecorded: TurnFields & ForwardedFields & ChangeRecord;
  permissionRequest: TurnFields &
    ForwardedFields & {
      id: string;
      toolName: string;
      description: string;
      args: Record<string, unknown>;
      traceId: string | null;
      createdAt: number;
      /** A question asked before every such call (a file in the program's own home): no "Always". */
      oneTime?: boolean;
    };
  questionRequest: TurnFields &
    ForwardedFields & { id: string; questions: QuestionInput[]; createdAt: number; allowFreeText: boolean };
  /** A plan waiting for the user, or `clear` once it is answered. */
  planProposal: TurnFields &
    ForwardedFields & { id?: string; plan?: string; steps?: string[]; taskId?: string; clear?: boolean };
  error: TurnFields & { traceId: string | null; message: string; statusCode: string; errorCode: string | null };
  complete: TurnFields & {
    traceId: string | null;
    taskId: string;
    usage: TurnUsage;
    reason: string;
    statusCode?: string;
    errorCode?: string | null;
    errorMessage?: string;
    /** With reason "incomplete_todos": the todos still open, as the page lists them in its banner. */
    unfinishedTodos?: { status?: string; content?: string }[];
    /** With reason "incomplete_office_images": how far the paged image reads got. */
    officeImagePagination?: { totalImages?: number; start?: number; end?: number };
  };
  abortRequested: { sessionId: string; runningAgentIds: string[] };
  abortSettled: { sessionId: string; confirmed: boolean; stoppedAgentIds: string[]; unresolvedAgentIds: string[] };
  cuaAbortResult: { sessionId: string | null; aborted: boolean };
  compactSummary: {
    sessionId: string;
    summary: string;
    tokensFreed: number;
    startedAtMs: number;
    endedAtMs: number;
  } & CompactMeta;

  // Sub-agents a turn started.
  agentSpawned: {
    sessionId: string;
    id: string;
    name: string;
    description: string;
    task: string;
    background: boolean;
    parentToolCallId: string;
  };
  agentProgress: {
    sessionId: string;
    id: string;
    progressId: string;
    timestamp: number;
    kind: "tool_call" | "tool_result" | "status";
    text?: string;
    toolCallId?: string;
    toolName?: string;
    args?: Record<string, unknown>;
    output?: string;
    isError?: boolean;
  };
  agentComplete: {
    sessionId: string;
    id: string;
    result: string | null;
    error: string | null;
    finalStatus: "aborted" | "failed" | "completed";
  };

  // Sessions.
  sessionList: { sessions: SessionSummary[]; scopeWorkDir: string | null; includeAll: boolean };
  sessionLoaded: {
    sessionId: string;
    mode: Mode | null;
    title: string;
    workDir: string | null;
    messages: SessionMessage[];
    artifacts: unknown[];
    error?: string;
    notFound?: boolean;
    skippedEntries?: { messages: number; changes: number };
  };
  sessionReverted: { sessionId: string; messageIndex: number; messageCount: number };
  planningModeChanged: { sessionId: string; enabled: boolean };
  workDirChanged: { path: string; git: { branch: string | null }; sessionId: string | null };
  changeReverted: {
    sessionId: string;
    filePath: string;
    /** As the request named it: "change" unless it said otherwise. */
    revertScope: string;
    type: ChangeRecord["type"];
    timestamp: number;
    toolCallId: string;
    turnId: string;
    before: string | null;
    after: string;
    stats: LineStats;
  };
  methodError: { method: string; code: string; message: string; sessionId?: string; [detail: string]: unknown };

  // Worktrees and git.
  worktreeChanged: {
    sessionId: string;
    active: boolean;
    branchName: string | null;
    baseBranch: string | null;
    worktreePath: string | null;
  };
  gitWarning: {
    sessionId: string;
    type: "no-git" | "not-a-repo" | "worktree-failed";
    path: string | null;
    message: string;
  };
  mergeWorktreeState: { sessionId: string; inProgress: boolean; error?: string; conflicts?: string[] };
  sessionMerged: {
    sessionId: string;
    branchName: string;
    baseBranch: string;
    cleanup: { clearChanges: boolean; completeInProgressTodos: boolean };
  };
  gitRepoInitialized: { path: string; ok: boolean };

  // Background tasks.
  backgroundTaskSnapshot: { sessionId: string; tasks: BackgroundTask[] };
  backgroundTaskStarted: { sessionId: string; task: BackgroundTask };
  backgroundTaskCompleted: { sessionId: string; task: BackgroundTask };
  backgroundTaskStopped: { sessionId: string; task: BackgroundTask };
  backgroundTaskOutput: { sessionId: string; task: BackgroundTask };

  // Scheduled jobs.
  jobList: { jobs: ListedJob[] };
  jobCreated: { ok: boolean; job: Job | null; error?: string };
  jobDeleted: { id: string };
  jobToggled: { id: string; enabled: boolean };
  jobRun: { jobId: string; name: string; sessionId: string; job: Job };

  // MCP servers.
  mcpStatus: { servers: McpServerStatus[] };
  mcpConfigError: { scope: "user"; path: string; error: string; line: number | null; col: number | null };
  mcpAddResult: McpServerResult;
  mcpRemoveResult: McpServerResult;
  mcpReconnectResult: McpServerResult;
  mcpApprovalRequest: McpApprovalRequest;
  mcpApprovalResult: { name: string; ok: boolean; approved: boolean; scope?: string; waiting: boolean };
  mcpGetStderrResult: { name: string; lines: string[] };
  mcpOAuthStart: { name: string; authorizationUrl: string; redirectUri: string };
  mcpOAuthComplete: { name: string };
  mcpOAuthResult: { name: string; ok: boolean; cancelled: boolean; error: string | null };
  mcpOAuthFailed: { name: string; error: string };
  mcpDryRunResult: {
    requestId: string | null;
    ok: boolean;
    error: string | null;
    tools: { name: string; description: string }[];
    stderr: string[];
  };
  mcpWhichCommandResult: { requestId: string | null; command: string | null; found: boolean; path: string | null };
  mcpTestConfigResult: { ok: boolean; error: string | null; config: unknown };

  // Memory, the soul text and the daily rollup.
  memoryList: { memories: MemoryEntry[] };
  memorySearchResult: { query: string; results: MemoryHit[] };
  memoryWriteResult: { ok: boolean; name: string | null; slug?: string; error?: string };
  memoryDeleteResult: { ok: boolean; slug: string; error?: string };
  memoryDistillResult: { ok: boolean; proposals: MemoryProposal[]; error: string | null };
  soul: { soul: string };
  soulWriteResult: { ok: boolean };
  rollupProposals: { proposals: RollupProposal[]; lastRunDate: string | null };
  dailyRollupReady: { date: string; count: number };
  rollupProposalApplyResult: {
    ok: boolean;
    id: string;
    type?: RollupProposal["type"];
    rejected?: boolean;
    slug?: string;
    skill?: string;
    error?: string;
  };
  rollupRunResult: {
    ok: boolean;
    date: string;
    skipped?: boolean;
    reason?: string;
    count?: number;
    error?: string;
  };
  skillList: { skills: Skill[] };

  // Suggestions, the demo tour and the user's profile.
  actionsSuggested: SuggestionsAnswer & { requestId: string | null; deep: boolean };
  deepSuggestionsReady: SuggestionsAnswer;
  tourTasksSuggested: { requestId: string | null; ok: boolean; tasks: SuggestedAction[]; error?: string };
  workspaceFoldersSelected: { results: { path: string; why: string }[]; source: "model" | "fallback" };
  userProfileEnriched: { ok: boolean; error: string | null };
}

export type EngineEventName = keyof EngineEvents;

/** The native host's own events about the engine process, on the same channel as the engine's. */
export interface HostEvents {
  crashed: { message: string };
  restarting: { attempt: number; delayMs: number; reason: string };
  restarted: { attempts: number };
  restartFailed: { attempts: number; message: string; reason: string };
}

/**
 * Events the page has a route for that no process writes today. They are kept declared so that
 * their routes stay typed; a writer that starts sending one moves it to `EngineEvents`.
 */
export interface UnsentEvents {
  artifactRecorded: { sessionId?: string; id: string; path: string; turnId?: string; [field: string]: unknown };
  modelEscalated: { sessionId?: string };
  turnBudgetReached: { sessionId?: string; durationMinutes?: number; durationMs?: number };
  cuaBrainUpdate: { sessionId?: string; update: string; raw: Record<string, unknown> };
  corvaneHistoryBound: { sessionId: string; mode: Mode; chatHistoryId: string };
  "tool-access-changed": { tool: "computer_use" | "auto_suggestions"; enabled: boolean };
  todosUpdated: { sessionId?: string; todos: unknown[] };
  backgroundTaskComplete: BackgroundTask;
  cuaWaitIntervention: {
    sessionId: string;
    requestId: string;
    step: number;
    max_steps: number;
    consecutive_waits: number;
    threshold: number;
    next_goal?: string;
    mode: "fast" | "general";
    reason: "wait" | "secure_desktop";
  };
}

/** Every event that reaches the page from the engine's channel. */
export type ChannelEvents = EngineEvents & HostEvents & UnsentEvents;
export type ChannelEventName = keyof ChannelEvents;
