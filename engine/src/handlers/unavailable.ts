import type { Engine } from "../engine";
import { RequestError } from "../util/requestError";
import { str, type Params } from "../util/params";
import type { Handler } from "./common";

// Subsystems that this engine does not have yet. Each request is refused with a
// "methodError" event; where the page waits for an answering event, that event is sent
// too (as a failure or an empty list) so that no screen waits forever.
type Companion = (params: Params, error: string) => [string, Record<string, unknown>];

const failedFor =
  (event: string, keys: string[]): Companion =>
  (params, error) => {
    const data: Record<string, unknown> = { ok: false, error };
    for (const k of keys) data[k] = params[k] ?? null;
    return [event, data];
  };

const COMPANIONS: Record<string, Companion | null> = {
  mcpList: () => ["mcpStatus", { servers: [] }],
  mcpAdd: failedFor("mcpAddResult", ["name"]),
  mcpRemove: failedFor("mcpRemoveResult", ["name"]),
  mcpReconnect: failedFor("mcpReconnectResult", ["name"]),
  mcpApprove: (p) => ["mcpApprovalResult", { name: p.name ?? null, ok: false }],
  mcpDeny: (p) => ["mcpApprovalResult", { name: p.name ?? null, ok: false }],
  mcpOAuthStart: failedFor("mcpOAuthFailed", ["name"]),
  mcpOAuthCancel: null,
  mcpGetStderr: (p) => ["mcpGetStderrResult", { name: p.name ?? null, lines: [] }],
  mcpDryRun: null,
  mcpWhichCommand: null,
  mcpTestConfig: null,
  createJob: null,
  deleteJob: null,
  toggleJob: null,
  listJobs: null,
  listSkills: () => ["skillList", { skills: [] }],
  getWorktreeStatus: null,
  mergeWorktree: null,
  initGitRepo: null,
  stopBackgroundTask: null,
  removeBackgroundTask: null,
};

const AREA: [RegExp, string][] = [
  [/^mcp/, "MCP servers"],
  [/Job/, "scheduled jobs"],
  [/Skill/, "skills"],
  [/Worktree|GitRepo/, "worktrees"],
  [/BackgroundTask/, "background tasks"],
  [/^memory|^soul|Distill/, "memory"],
  [/^rollup/, "rollups"],
];

function areaOf(method: string): string {
  return AREA.find(([re]) => re.test(method))?.[1] ?? "suggestions";
}

function unavailable(method: string): Handler {
  return (engine: Engine, params: Params) => {
    const error = `This engine does not support ${areaOf(method)} yet (${method})`;
    const companion = COMPANIONS[method];
    if (companion) {
      const [event, data] = companion(params, error);
      const sessionId = str(params, "sessionId");
      engine.emitter.emit(event, sessionId ? { sessionId, ...data } : data);
    }
    throw new RequestError(error, { unavailable: true });
  };
}

export const UNAVAILABLE_HANDLERS: Record<string, Handler> = Object.fromEntries(
  Object.keys(COMPANIONS).map((m) => [m, unavailable(m)]),
);
