// The right sidebar: the active session's todos, background processes, file changes, sub-agents
// and context use. Everything the engine sends is shown as text, never as markup.
import {
  CalendarClock,
  CheckCircle2,
  ChevronDown,
  ChevronRight,
  Circle,
  CircleDot,
  Plug,
  Square,
  XCircle,
} from "lucide-react";
import { useState, type ReactNode } from "react";
import { invokeCommand } from "../../transport/invoke";
import { stopBackgroundTask } from "../../sync/commands";
import { safePid } from "../../transport/checks";
import { useTranslate } from "../../stores/texts";
import { useAgentStore, type SubAgent } from "../../stores/agents";
import { useSessionStore } from "../../stores/session";
import { useToolsStore, type BackgroundTask, type Todo } from "../../stores/tools";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { ChangesPanel, UndoAllButton, useShownChanges, useTwoClick } from "../changes/ChangesPanel";
import { engineProcessId } from "../../sync/router";
import { useMcpDialog } from "../mcp/McpServersDialog";
import { useJobsStore } from "../../stores/jobs";
import { FileTree, FileTreeActions, useFileTree } from "./FileTree";
import "../changes/changes.css";
import "./fileTree.css";

const NO_TODOS: Todo[] = [];
const NO_TASKS: BackgroundTask[] = [];
/** A background row shows its command sooner than other tooltips. */
const BACKGROUND_TIP_MS = 300;
const NO_AGENTS: SubAgent[] = [];

function Section(props: {
  id: string;
  title: string;
  badge?: ReactNode;
  actions?: ReactNode;
  empty: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState<boolean | null>(null);
  const isOpen = open ?? !props.empty;
  return (
    <section className="rs-section" data-testid={`rs-${props.id}`}>
      <div className="rs-header">
        <button type="button" className="rs-header" onClick={() => setOpen(!isOpen)} aria-expanded={isOpen}>
          {isOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          {props.title} {props.badge !== undefined && <span className="rs-badge">{props.badge}</span>}
        </button>
        {props.actions && <span className="rs-header-actions">{props.actions}</span>}
      </div>
      {isOpen && <div className="rs-body">{props.children}</div>}
    </section>
  );
}

function TodoList({ todos, mode }: { todos: Todo[]; mode: Mode }) {
  const t = useTranslate();
  if (mode === "chat" || !todos.length) return <div className="muted">{t("todo.noTasks")}</div>;
  return (
    <>
      {todos.map((td, i) => (
        <div className="rs-row" key={td.id ?? i} title={td.content} data-testid="todo-row">
          {td.status === "completed" ? (
            <CheckCircle2 size={13} />
          ) : td.status === "in_progress" ? (
            <CircleDot size={13} />
          ) : td.status === "aborted" ? (
            <XCircle size={13} />
          ) : (
            <Circle size={13} />
          )}
          <span className="grow">{td.status === "in_progress" && td.activeForm ? td.activeForm : td.content}</span>
        </div>
      ))}
    </>
  );
}

/** The last few lines a running task printed (standard output, then standard error). */
function outputTail(task: BackgroundTask, lines = 4): string {
  const text = [task.stdout, task.stderr].filter((x) => x.trim()).join("\n");
  return text.replace(/\s+$/, "").split("\n").slice(-lines).join("\n");
}

/** Stops a running background task and marks it stopped. */
async function stopTask(sessionId: string, task: BackgroundTask) {
  const taskId = task.id || (task.pid ? `pid_${task.pid}` : "");
  let ok = false;
  if (taskId)
    ok = await stopBackgroundTask(taskId, sessionId, task.pid ?? null).then(
      () => true,
      () => false,
    );
  // The engine only stops tasks it started; a pid read from output goes through the shell's
  // own stop, which refuses pid 1 and the engine itself.
  const pid = safePid(task.pid);
  if (!ok && pid !== null && pid !== engineProcessId())
    await invokeCommand("stop_process", { pid }).catch(() => undefined);
  useToolsStore
    .getState()
    .upsertBackgroundTask(sessionId, { ...task, status: "stopped", completedAt: Date.now(), exitCode: null });
}

function BackgroundPanel({ sessionId, tasks }: { sessionId: string; tasks: BackgroundTask[] }) {
  const t = useTranslate();
  const [armed, click] = useTwoClick();
  const running = tasks.filter((x) => x.status === "running").sort((a, b) => b.startedAt - a.startedAt);
  if (!running.length) return <div className="muted">{t("background.noTasks")}</div>;
  return (
    <>
      {running.map((task) => (
        <div key={task.id}>
          <div
            className="rs-row"
            title={task.command}
            data-tooltip-delay={BACKGROUND_TIP_MS}
            data-testid="background-row"
          >
            <span className="grow">
              {t("background.pid", { pid: task.pid ?? "-" })} · {t("background.status.running")}
            </span>
            <button
              type="button"
              className={"icon-button" + (armed === task.id ? " armed" : "")}
              aria-label={t("background.stop")}
              data-testid="background-stop"
              onClick={() => click(task.id) && void stopTask(sessionId, task)}
            >
              <Square size={12} />
            </button>
          </div>
          {outputTail(task) && (
            <pre className="agent-progress background-output" data-testid="background-output">
              {outputTail(task)}
            </pre>
          )}
          {armed === task.id && (
            <div className="agent-progress" data-testid="background-confirm">
              {t("background.confirmStop", { pid: task.pid ?? "-", command: task.command })}
            </div>
          )}
        </div>
      ))}
    </>
  );
}

type AgentStep = { text?: string; toolName?: string; kind?: string };

function stepText(p: AgentStep): string {
  return p.kind === "tool_call" || p.kind === "tool_result"
    ? `${p.kind === "tool_call" ? "→" : "✓"} ${p.toolName ?? "tool"}`
    : (p.text ?? "");
}

function resultText(result: unknown): string {
  if (result === undefined || result === null) return "";
  return typeof result === "string" ? result : JSON.stringify(result, null, 2);
}

function AgentsPanel({ agents }: { agents: SubAgent[] }) {
  const t = useTranslate();
  // A row opens to everything the sub-agent did and what it came back with.
  const [openId, setOpenId] = useState<string | null>(null);
  if (!agents.length) return <div className="muted">{t("agents.none")}</div>;
  return (
    <>
      {agents.map((a) => {
        const open = openId === a.id;
        const steps = a.progress as AgentStep[];
        const shown = open ? steps : steps.slice(-3);
        const outcome = a.error || resultText(a.result);
        return (
          <div key={a.id} data-testid="agent-row">
            <button
              type="button"
              className="rs-row agent-row-toggle"
              aria-expanded={open}
              data-testid="agent-row-toggle"
              onClick={() => setOpenId(open ? null : a.id)}
            >
              {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
              <span className="grow">{a.description || a.name}</span>
              <span className="rs-badge">{t(`agents.status.${a.status}`)}</span>
            </button>
            {a.status === "running" && a.lastStatusText && <div className="agent-progress">{a.lastStatusText}</div>}
            {shown.map((p, i) => (
              <div className="agent-progress" key={i}>
                {stepText(p)}
              </div>
            ))}
            {open && outcome && (
              <pre className="agent-progress background-output agent-outcome" data-testid="agent-outcome">
                {outcome}
              </pre>
            )}
          </div>
        );
      })}
    </>
  );
}

export function RightSidebar() {
  const t = useTranslate();
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useSessionStore((s) => {
    const id = s.activeSessionId[mode];
    return id && s.sessions[mode].some((x) => x.id === id) ? id : null;
  });
  const todos = useToolsStore((s) => (sessionId ? (s.todos[sessionId] ?? NO_TODOS) : NO_TODOS));
  const tasks = useToolsStore((s) => (sessionId ? (s.backgroundTasks[sessionId] ?? NO_TASKS) : NO_TASKS));
  const usage = useToolsStore((s) => (sessionId ? s.contextUsage[sessionId] : undefined));
  const agents = useAgentStore((s) => (sessionId ? (s.agents[sessionId] ?? NO_AGENTS) : NO_AGENTS));
  const { shown, hidden } = useShownChanges(sessionId, mode);
  const openMcp = useMcpDialog((s) => s.setOpen);
  const workDir = useUIStore((s) => s.workDir);
  const treeRoot = mode === "chat" ? null : workDir;
  const tree = useFileTree(treeRoot, mode);
  const done = todos.filter((x) => x.status === "completed").length;
  const runningTasks = tasks.filter((x) => x.status === "running").length;
  const used = usage?.estimatedTokens ?? 0;
  const total = usage?.contextWindow ?? 0;
  return (
    <aside className="right-sidebar" data-testid="right-sidebar">
      <div className="rs-row">
        <button type="button" className="secondary-button small" onClick={() => openMcp(true)} data-testid="open-mcp">
          <Plug size={13} /> {t("mcp.settings.open")}
        </button>
        <button
          type="button"
          className="secondary-button small"
          onClick={() => useJobsStore.getState().setOpen(true)}
          data-testid="open-jobs"
        >
          <CalendarClock size={13} /> {t("jobs.open")}
        </button>
      </div>
      <Section
        id="todos"
        title={t("todo.title")}
        badge={todos.length ? `${done}/${todos.length}` : undefined}
        empty={!todos.length}
      >
        <TodoList todos={todos} mode={mode} />
      </Section>
      {(mode === "code" || mode === "cowork") && sessionId && (
        <Section id="background" title={t("background.title")} badge={runningTasks || undefined} empty={!runningTasks}>
          <BackgroundPanel sessionId={sessionId} tasks={tasks} />
        </Section>
      )}
      {sessionId && (
        <Section
          id="changes"
          title={t("changes.title")}
          badge={
            shown.length ? `${shown.length} ${t(shown.length === 1 ? "changes.file" : "changes.files")}` : undefined
          }
          actions={<UndoAllButton sessionId={sessionId} mode={mode} />}
          empty={!shown.length && !hidden}
        >
          <ChangesPanel sessionId={sessionId} mode={mode} />
        </Section>
      )}
      {mode !== "chat" && (
        <Section
          id="files"
          title={t("files.title")}
          actions={
            treeRoot ? (
              <FileTreeActions root={treeRoot} loading={tree.loading} onReload={() => void tree.reload()} />
            ) : undefined
          }
          empty={!treeRoot}
        >
          {treeRoot ? <FileTree root={treeRoot} tree={tree} /> : <div className="muted">{t("files.empty")}</div>}
        </Section>
      )}
      <Section id="agents" title={t("agents.title")} badge={agents.length || undefined} empty={!agents.length}>
        <AgentsPanel agents={agents} />
      </Section>
      <Section id="context" title={t("contextUsage.title")} empty={false}>
        <div className="muted" data-testid="context-usage">
          {total > 0
            ? t("contextUsage.value", { used, total, percent: Math.round((used / total) * 100) })
            : t("contextUsage.none")}
        </div>
      </Section>
    </aside>
  );
}
