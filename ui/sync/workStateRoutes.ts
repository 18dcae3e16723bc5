// Engine events that keep the working state (sub-agents, worktrees, background tasks, MCP,
// skills, todos) in the stores that the side panels read.
import { useMcpSettings } from "../stores/mcpSettings";
import { appLogger } from "../platform/logger";
import { translate } from "../stores/texts";
import { useAgentStore } from "../stores/agents";
import { useChangeStore } from "../stores/changes";
import { findSession, findSessionMode, useSessionStore } from "../stores/session";
import { mcpApprovalFrom, todoFrom, useToolsStore, type BackgroundTask, type Todo } from "../stores/tools";
import { useUIStore } from "../stores/ui";
import { currentWorkspaceKey, suggestModeOf } from "../stores/suggestionWorkspace";
import { safeExternalUrl } from "../transport/checks";
import { invokeCommand } from "../transport/invoke";
import { recordAnswer } from "./answerRoutes";
import { str, type Payload, type Received, type RouteTable } from "./routeTypes";
import type { McpServerStatus } from "../transport/generated/events";
import { finiteNumber, objectOrNull } from "../platform/json";
import { normalizeUsage } from "./turn";

const log = appLogger.child({ component: "useSidecar" });
const tools = () => useToolsStore.getState();

export function worktreeBranchOf(sessionId: string): string {
  return ("halvon-session-" + sessionId.replace(/[^A-Za-z0-9]/g, "-")).slice(0, 30);
}

const closeTimers = new Map<string, ReturnType<typeof setTimeout>>();

function handleWorktreeChanged(p: Received<"worktreeChanged">): void {
  const sid = str(p.sessionId);
  if (!sid || findSessionMode(sid) !== "code") return;
  const own = worktreeBranchOf(sid);
  const ui = useUIStore.getState();
  const activeCode = useSessionStore.getState().activeSessionId.code === sid;
  const merging = !!tools().mergeWorktreeInProgress[sid];
  if (p.active === true && str(p.branchName) === own) {
    clearTimeout(closeTimers.get(sid));
    closeTimers.delete(sid);
    useSessionStore
      .getState()
      .updateSession("code", sid, { worktreeBranch: own, worktreeBaseBranch: str(p.baseBranch) || null });
    const path = str(p.worktreePath);
    if (path) {
      useSessionStore.getState().updateSession("code", sid, { workDir: path });
      if (activeCode) {
        ui.setWorkDir(path, own);
        void invokeCommand("renderer_fs_allow_paths", { items: [{ path, recursive: true }] }).catch(() => undefined);
      }
    }
    return;
  }
  if (p.active === true && str(p.branchName)) return;
  if (!activeCode && !merging) return;
  const hasBranch = !!findSession(sid)?.worktreeBranch;
  clearTimeout(closeTimers.get(sid));
  closeTimers.set(
    sid,
    setTimeout(
      () => {
        closeTimers.delete(sid);
        const wasMerging = !!tools().mergeWorktreeInProgress[sid];
        useSessionStore.getState().updateSession("code", sid, { worktreeBranch: null, worktreeBaseBranch: null });
        tools().setMergeInProgress(sid, false);
        tools().setTurnError(sid, null);
        if (wasMerging) useChangeStore.getState().clearChanges(sid);
        if (wasMerging)
          tools().mapTodos(sid, (t) =>
            t.status === "in_progress" ? { content: t.content, id: t.id, status: "completed" } : t,
          );
      },
      merging ? 180 : hasBranch ? 2000 : 180,
    ),
  );
}

function toTask(raw: unknown): BackgroundTask | null {
  const t = (raw && typeof raw === "object" ? raw : null) as Payload | null;
  if (!t || !str(t.id)) return null;
  const status = t.status === "completed" || t.status === "failed" || t.status === "stopped" ? t.status : "running";
  return {
    id: str(t.id),
    sessionId: str(t.sessionId),
    command: str(t.command),
    cwd: str(t.cwd),
    pid: typeof t.pid === "number" ? t.pid : null,
    status,
    startedAt: typeof t.startedAt === "number" ? t.startedAt : Date.now(),
    completedAt: typeof t.completedAt === "number" ? t.completedAt : null,
    exitCode: typeof t.exitCode === "number" ? t.exitCode : null,
    stdout: str(t.stdout),
    stderr: str(t.stderr),
  };
}

const optional = (v: unknown) => (typeof v === "string" ? v : undefined);

/** A server of an MCP status list, each value checked as the views read it; none without a name. */
function toMcpServer(raw: unknown): McpServerStatus | null {
  const s = objectOrNull(raw);
  if (!s || !str(s.name)) return null;
  const tools = (Array.isArray(s.tools) ? (s.tools as unknown[]) : []).flatMap((t) => {
    const tool = objectOrNull(t);
    return tool && str(tool.name)
      ? [{ name: str(tool.name), description: str(tool.description), inputSchema: tool.inputSchema }]
      : [];
  });
  return {
    name: str(s.name),
    transport: s.transport === "http" ? "http" : "stdio",
    status: str(s.status) || "disconnected",
    error: optional(s.error) ?? null,
    errorCode: optional(s.errorCode),
    pid: finiteNumber(s.pid, null),
    command: optional(s.command),
    args: Array.isArray(s.args) ? (s.args as unknown[]).filter((a): a is string => typeof a === "string") : undefined,
    url: optional(s.url),
    tools,
    toolCount: finiteNumber(s.toolCount, tools.length),
    configHash: str(s.configHash),
    approved: s.approved === true,
    approvalRequest: (objectOrNull(s.approvalRequest) ?? undefined) as McpServerStatus["approvalRequest"],
  };
}

// A completed sign-in carries only the name; a result says whether it worked.
const closeOAuth = (p: Received<"mcpOAuthComplete"> & Partial<Received<"mcpOAuthResult">>) => {
  if (tools().mcpOAuth?.name === str(p.name)) tools().setMcpOAuth(null);
  // A sign-in that failed says why in the MCP servers dialog.
  if (p.ok === false && p.cancelled !== true && str(p.error))
    useMcpSettings.getState().setNotice({ ok: false, text: `${str(p.name)}: ${str(p.error)}` });
};

export const WORK_STATE_ROUTES = {
  agentSpawned: {
    session: "R",
    missingWarning: "agent.spawned.missing_session",
    run: (p, sid) => {
      if (!str(p.id)) return;
      useAgentStore.getState().trackSpawned(sid, {
        id: str(p.id),
        name: str(p.name) || str(p.id),
        description: str(p.description) || undefined,
        background: p.background === true,
        parentToolCallId: str(p.parentToolCallId) || null,
      });
    },
  },
  agentProgress: {
    session: "R",
    missingWarning: "agent.progress.missing_session",
    run: (p, sid) => {
      if (str(p.id)) useAgentStore.getState().appendProgress(sid, str(p.id), { ...p });
    },
  },
  agentComplete: {
    session: "R",
    missingWarning: "agent.complete.missing_session",
    run: (p, sid) => {
      if (str(p.id))
        useAgentStore.getState().completeAgent(sid, str(p.id), p.result, str(p.error) || undefined, str(p.finalStatus));
    },
  },
  worktreeChanged: { run: handleWorktreeChanged },
  mergeWorktreeState: {
    run: (p) => {
      const sid = str(p.sessionId);
      if (!sid) return;
      if (p.inProgress === true) tools().setTurnError(sid, null);
      tools().setMergeInProgress(sid, p.inProgress === true);
    },
  },
  sessionMerged: {
    run: (p) => {
      const sid = str(p.sessionId);
      const cleanup = (p.cleanup ?? {}) as Payload;
      if (!sid) return;
      if (cleanup.clearChanges !== false) useChangeStore.getState().clearChanges(sid);
      if (cleanup.completeInProgressTodos !== false) {
        tools().mapTodos(sid, (t: Todo) =>
          t.status === "in_progress" ? { content: t.content, id: t.id, status: "completed" } : t,
        );
      }
    },
  },
  corvaneHistoryBound: {
    run: (p) => {
      const sid = str(p.sessionId);
      if (p.mode !== "cua" || !sid) return;
      useSessionStore
        .getState()
        .updateSession("cua", sid, { corvaneChatHistoryId: str(p.chatHistoryId).trim() || null });
    },
  },
  userProfileEnriched: {
    run: (p) => {
      useUIStore.getState().stopUnderstandUser();
      if (p.ok === true) useUIStore.getState().showToast(translate("understandUser.done"));
      else {
        log.warn("understand_user.failed", "Understanding the user failed", { data: { error: p.error } });
        useUIStore.getState().showToast(translate("understandUser.failed"));
      }
    },
  },
  "tool-access-changed": {
    run: (p) => {
      if (p.tool === "computer_use" && typeof p.enabled === "boolean") {
        useUIStore.getState().setToolAccess({ computer_use: p.enabled });
        useUIStore.getState().showToast(translate(p.enabled ? "toast.cua.enabled" : "toast.cua.disabled"));
      } else if (p.tool === "auto_suggestions" && typeof p.enabled === "boolean") {
        const mode = suggestModeOf(useUIStore.getState().activeMode);
        useUIStore.getState().setAutoSuggestions(p.enabled, currentWorkspaceKey(mode));
        useUIStore
          .getState()
          .showToast(translate(p.enabled ? "toast.autoSuggestions.enabled" : "toast.autoSuggestions.disabled"));
      }
    },
  },
  contextUsage: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      const u = normalizeUsage(p.usage);
      if (u) tools().setContextUsage(sid, u);
    },
  },
  todosUpdated: {
    fence: true,
    session: "S",
    run: (p, sid) => {
      if (Array.isArray(p.todos))
        tools().setTodos(
          sid,
          (p.todos as unknown[]).flatMap((x) => todoFrom(x) ?? []),
        );
    },
  },
  mcpStatus: {
    run: (p) =>
      tools().setMcpServers(
        (Array.isArray(p.servers) ? (p.servers as unknown[]) : []).flatMap((x) => toMcpServer(x) ?? []),
      ),
  },
  mcpConfigError: {
    run: (p) =>
      tools().setMcpConfigError({
        scope: str(p.scope) || "user",
        path: str(p.path),
        error: str(p.error) || "Parse error",
        line: typeof p.line === "number" ? p.line : undefined,
        col: typeof p.col === "number" ? p.col : undefined,
      }),
  },
  mcpApprovalRequest: { run: (p) => tools().setMcpApproval(mcpApprovalFrom(p)) },
  mcpApprovalResult: {
    run: (p) => {
      if ((tools().mcpApproval as Payload | null)?.name === str(p.name)) tools().setMcpApproval(null);
    },
  },
  mcpOAuthStart: {
    run: (p) => {
      // The address comes from an MCP server's configuration: only a web address is handed on.
      const url = safeExternalUrl(p.authorizationUrl);
      if (!url) {
        if (str(p.authorizationUrl))
          log.warn("mcp.oauth.url_refused", "MCP authorization address refused", { data: { name: str(p.name) } });
        return;
      }
      tools().setMcpOAuth({ name: str(p.name), authorizationUrl: url, redirectUri: str(p.redirectUri) });
      void invokeCommand("open_path", { path: url }).catch(() => undefined);
    },
  },
  mcpOAuthResult: { run: closeOAuth },
  mcpOAuthComplete: { run: closeOAuth },
  rollupProposals: {
    fence: true,
    run: (p) => {
      tools().setRollupProposals(Array.isArray(p.proposals) ? p.proposals : []);
      recordAnswer("rollupProposals", p);
    },
  },
  dailyRollupReady: { run: () => void invokeCommand("rollup_proposals_list", {}).catch(() => undefined) },
  skillList: {
    run: (p) => {
      const skills = Array.isArray(p.skills) ? p.skills : [];
      log.info("skills.received", "Skills received", { data: { count: skills.length } });
      tools().setSkillsForAllModes(skills);
    },
  },
  backgroundTaskSnapshot: {
    run: (p) => {
      const sid = str(p.sessionId);
      if (sid && Array.isArray(p.tasks))
        tools().setBackgroundTasks(
          sid,
          p.tasks.map(toTask).filter((t): t is BackgroundTask => !!t),
        );
    },
  },
  backgroundTaskStarted: {
    run: (p) => {
      const t = toTask(p.task);
      if (t && str(p.sessionId)) tools().upsertBackgroundTask(str(p.sessionId), t);
    },
  },
  backgroundTaskCompleted: {
    run: (p) => {
      const t = toTask(p.task);
      if (t && str(p.sessionId)) tools().upsertBackgroundTask(str(p.sessionId), t);
    },
  },
  backgroundTaskOutput: {
    run: (p) => {
      const t = toTask(p.task);
      // Only a task still running takes new output: a late event never revives a stopped one.
      const known = (tools().backgroundTasks[str(p.sessionId)] ?? []).find((x) => x.id === t?.id);
      if (t && str(p.sessionId) && (!known || known.status === "running"))
        tools().upsertBackgroundTask(str(p.sessionId), t);
    },
  },
  backgroundTaskStopped: {
    run: (p) => {
      const t = toTask(p.task);
      if (t && str(p.sessionId)) tools().upsertBackgroundTask(str(p.sessionId), { ...t, status: "stopped" });
    },
  },
  backgroundTaskComplete: {
    run: (p) => {
      const t = toTask(p);
      if (t && str(p.sessionId)) tools().upsertBackgroundTask(str(p.sessionId), t);
    },
  },
  cuaWaitIntervention: {
    run: (p) => {
      const sid = str(p.sessionId);
      if (!sid) return;
      const n = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
      tools().setWaitIntervention(sid, {
        requestId: str(p.requestId),
        step: n(p.step, 0),
        maxSteps: n(p.max_steps, 0),
        consecutiveWaits: n(p.consecutive_waits, 0),
        threshold: n(p.threshold, 5),
        nextGoal: str(p.next_goal) || undefined,
        mode: p.mode === "fast" ? "fast" : "general",
        reason: p.reason === "secure_desktop" ? "secure_desktop" : "wait",
        receivedAt: Date.now(),
      });
    },
  },
  planProposal: {
    session: "R",
    run: (p, sid) => {
      if (p.clear === true) tools().setPlanProposal(sid, null);
      else if (str(p.id))
        tools().setPlanProposal(sid, {
          id: str(p.id),
          plan: str(p.plan),
          steps: Array.isArray(p.steps) ? p.steps.filter((x) => typeof x === "string") : [],
          taskId: str(p.taskId) || null,
        });
    },
  },
} satisfies RouteTable;
