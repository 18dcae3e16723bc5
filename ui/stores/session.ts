// Conversations per mode, their loaded messages and the streaming turn of each session.
import { create } from "zustand";
import { APP_ENV } from "../platform/buildSettings";
import { randomBase36, readJson, writeStorage } from "../platform/storage";
import { debounce } from "./createStore";
import {
  contentText,
  emptyStream,
  isHiddenMessage,
  storageEnvSuffix,
  cleanSessionTitle,
  type ArtifactRecord,
  type ChangeRecord,
  type Message,
  type SessionRecord,
  type StreamRecord,
  type ToolCall,
  type ToolResult,
} from "./messages";
import { MODES, perMode, type Mode, type Usage } from "./types";

export * from "./messages";
export { finalizeMessages, nextMessageTime } from "./finalize";
import { finalizeMessages } from "./finalize";
import { registerFlushBeforeRestart } from "./restartGuard";
import { asObject } from "../platform/json";

export interface SessionState {
  sessions: Record<Mode, SessionRecord[]>;
  activeSessionId: Record<Mode, string | null>;
  activeCuaSessionIdByProvider: { local: string | null; saas: string | null };
  messages: Record<string, Message[]>;
  streaming: Record<string, StreamRecord>;
  loadingSessions: Record<string, true>;
  recentlyCompleted: Record<string, true>;

  setSessions(mode: Mode, list: SessionRecord[]): void;
  addSession(mode: Mode, record: SessionRecord, atEnd?: boolean): void;
  removeSession(mode: Mode, id: string): void;
  setActiveSession(mode: Mode, id: string | null): void;
  pinSession(mode: Mode, id: string, pinned: boolean): void;
  deleteSession(mode: Mode, id: string): void;
  renameSession(mode: Mode, id: string, title: string, manual?: boolean): void;
  updateSession(mode: Mode, id: string, patch: Partial<SessionRecord>): void;
  setSessionWorkDir(mode: Mode, id: string, dir: string | null): void;

  appendUserMessage(sessionId: string, message: Message): void;
  updateMessage(sessionId: string, id: string, patch: Partial<Message>): void;
  setSessionMessages(sessionId: string, messages: Message[]): void;
  setSessionLoading(sessionId: string, loading: boolean): void;
  clearMessages(sessionId: string): void;

  startStreaming(sessionId: string): void;
  markStreamAttemptStart(sessionId?: string): void;
  resetStreaming(sessionId?: string): void;
  appendStreamToken(text: string, sessionId?: string): void;
  appendStreamThinking(text: string, sessionId?: string): void;
  appendStreamStatus(text: string, sessionId?: string): void;
  addStreamToolCall(call: Partial<ToolCall> & { id: string; name: string }, sessionId?: string): void;
  updateStreamToolCall(id: string, patch: Partial<ToolCall>, sessionId?: string): void;
  stopRunningToolCalls(sessionId?: string, opts?: { excludeNames?: string[] }): void;
  addStreamToolResult(
    result: Partial<ToolResult> & { id: string },
    sessionId?: string,
    opts?: { appendOutput?: boolean },
  ): void;
  addStreamChange(change: ChangeRecord, sessionId?: string): void;
  addStreamArtifact(artifact: ArtifactRecord, sessionId?: string): void;
  setStreamTurnId(turnId: string, sessionId?: string): void;
  setStreamVisionEscalated(flag: boolean, sessionId?: string): void;
  addSteeredMessage(text: string, sessionId?: string): void;
  finalizeStream(usage?: Usage, sessionId?: string): void;
}

export function sessionsStorageKey(): string {
  return "halvon-sessions" + storageEnvSuffix(APP_ENV);
}

export function newSessionId(randomChars = 8): string {
  return "session_" + Date.now().toString(36) + "_" + randomBase36(randomChars);
}
export function newMessageId(): string {
  return "msg_" + Date.now() + "_" + randomBase36(8);
}

/** The session lists as the last run left them in browser storage. */
export function loadStoredSessions(): Pick<
  SessionState,
  "sessions" | "activeSessionId" | "activeCuaSessionIdByProvider"
> {
  const data = readJson<Record<string, unknown>>(sessionsStorageKey());
  const d = asObject(data);
  const storedSessions = (d.sessions && typeof d.sessions === "object" ? d.sessions : {}) as Record<string, unknown>;
  const storedActive = (d.activeSessionId && typeof d.activeSessionId === "object" ? d.activeSessionId : {}) as Record<
    string,
    unknown
  >;
  const sessions = perMode<SessionRecord[]>(() => []);
  const activeSessionId = perMode<string | null>(() => null);
  for (const mode of MODES) {
    const list = Array.isArray(storedSessions[mode]) ? (storedSessions[mode] as unknown[]) : [];
    sessions[mode] = list
      .filter((s): s is SessionRecord => !!s && typeof s === "object" && typeof (s as SessionRecord).id === "string")
      .map((s) => ({ ...s, mode, title: cleanSessionTitle(s.title) || "Untitled", pinned: s.pinned === true }));
    activeSessionId[mode] = typeof storedActive[mode] === "string" ? (storedActive[mode] as string) : null;
  }
  const byProv = (d.activeCuaSessionIdByProvider ?? {}) as Record<string, unknown>;
  return {
    sessions,
    activeSessionId,
    activeCuaSessionIdByProvider: {
      local: typeof byProv.local === "string" ? byProv.local : activeSessionId.cua,
      saas: typeof byProv.saas === "string" ? byProv.saas : null,
    },
  };
}

/** New messages of a session, with the session record's messageCount kept in step. */
/** Sets a session's messages; `activity` marks new activity (a message sent, an answer ended). */
function withCount(s: SessionState, sessionId: string, list: Message[], activity = false): Partial<SessionState> {
  const mode = MODES.find((m) => s.sessions[m].some((r) => r.id === sessionId));
  const patch: Partial<SessionState> = { messages: { ...s.messages, [sessionId]: list } };
  if (mode) {
    const now = Date.now();
    patch.sessions = {
      ...s.sessions,
      [mode]: s.sessions[mode].map((r) =>
        r.id === sessionId
          ? { ...r, messageCount: list.length, ...(activity ? { updatedAt: Math.max(now, r.updatedAt || 0) } : {}) }
          : r,
      ),
    };
  }
  return patch;
}

type SetFn = (partial: Partial<SessionState> | ((s: SessionState) => Partial<SessionState>)) => void;

/**
 * A session of `mode` that nothing has happened in yet (no message, no stream, not loading), on the folder
 * `dir` for the workspace modes. Opening it again beats adding one more empty entry to the list.
 */
export function reusableEmptySession(mode: Mode, dir: string | null): SessionRecord | null {
  const store = useSessionStore.getState();
  const norm = (d: string | null | undefined) => (d ? d.replace(/[\\/]+$/, "") : null);
  const workspace = mode === "cowork" || mode === "code";
  return (
    store.sessions[mode].find(
      (r) =>
        !r.messageCount &&
        !(store.messages[r.id] ?? []).length &&
        !store.streaming[r.id] &&
        !store.loadingSessions[r.id] &&
        (!workspace || norm(r.workDir) === norm(dir)),
    ) ?? null
  );
}

/** Called after a delete, outside the store update, to clear other stores' entries. */
const deleteHooks: ((sessionId: string) => void)[] = [];
export function onSessionDeleted(hook: (sessionId: string) => void): void {
  deleteHooks.push(hook);
}

export const useSessionStore = create<SessionState>()((rawSet, get) => {
  const persist = debounce(() => {
    const s = get();
    const ok = writeStorage(
      sessionsStorageKey(),
      JSON.stringify({
        sessions: s.sessions,
        activeSessionId: s.activeSessionId,
        activeCuaSessionIdByProvider: s.activeCuaSessionIdByProvider,
      }),
    );
    if (!ok) console.warn("[Session] localStorage persist failed:", "storage write refused");
  }, 500);
  registerFlushBeforeRestart(persist.flush);
  const set: SetFn = (p) => {
    rawSet(p);
    persist.schedule();
  };
  // Streams change on every token; they are not persisted, so they skip the write.
  const setStream = (sessionId: string | undefined, create: boolean, fn: (s: StreamRecord) => StreamRecord | null) => {
    rawSet((state) => {
      let id = sessionId;
      if (!id) {
        const ids = Object.keys(state.streaming);
        if (ids.length !== 1) return {};
        id = ids[0];
      }
      const cur = state.streaming[id] ?? (create ? emptyStream(id) : undefined);
      if (!cur) return {};
      const next = fn(cur);
      const streaming = { ...state.streaming };
      if (next) streaming[id] = next;
      else delete streaming[id];
      return { streaming };
    });
  };
  const mapSessions = (mode: Mode, id: string, fn: (r: SessionRecord) => SessionRecord) =>
    set((s) => ({ sessions: { ...s.sessions, [mode]: s.sessions[mode].map((r) => (r.id === id ? fn(r) : r)) } }));

  return {
    ...loadStoredSessions(),
    messages: {},
    streaming: {},
    loadingSessions: {},
    recentlyCompleted: {},

    setSessions: (mode, list) => set((s) => ({ sessions: { ...s.sessions, [mode]: list } })),
    addSession: (mode, record, atEnd) =>
      set((s) => {
        const rest = s.sessions[mode].filter((r) => r.id !== record.id);
        const r = mode === "cua" ? { ...record, cuaProvider: "local" as const } : record;
        return { sessions: { ...s.sessions, [mode]: atEnd ? [...rest, r] : [r, ...rest] } };
      }),
    removeSession: (mode, id) =>
      set((s) => {
        const recentlyCompleted = { ...s.recentlyCompleted };
        delete recentlyCompleted[id];
        return { sessions: { ...s.sessions, [mode]: s.sessions[mode].filter((r) => r.id !== id) }, recentlyCompleted };
      }),
    setActiveSession: (mode, id) =>
      set((s) => {
        const recentlyCompleted = { ...s.recentlyCompleted };
        if (id) delete recentlyCompleted[id];
        return {
          activeSessionId: { ...s.activeSessionId, [mode]: id },
          activeCuaSessionIdByProvider:
            mode === "cua" ? { ...s.activeCuaSessionIdByProvider, local: id } : s.activeCuaSessionIdByProvider,
          recentlyCompleted,
        };
      }),
    pinSession: (mode, id, pinned) => mapSessions(mode, id, (r) => ({ ...r, pinned })),
    deleteSession: (mode, id) => {
      set((s) => {
        const list = s.sessions[mode].filter((r) => r.id !== id);
        const messages = { ...s.messages };
        const streaming = { ...s.streaming };
        const recentlyCompleted = { ...s.recentlyCompleted };
        delete messages[id];
        delete streaming[id];
        delete recentlyCompleted[id];
        const wasActive = s.activeSessionId[mode] === id;
        const nextActive = wasActive ? (list[0]?.id ?? null) : s.activeSessionId[mode];
        return {
          sessions: { ...s.sessions, [mode]: list },
          messages,
          streaming,
          recentlyCompleted,
          activeSessionId: { ...s.activeSessionId, [mode]: nextActive },
          activeCuaSessionIdByProvider:
            mode === "cua" && wasActive
              ? { ...s.activeCuaSessionIdByProvider, local: nextActive }
              : s.activeCuaSessionIdByProvider,
        };
      });
      persist.flush(); // a deleted session leaves browser storage at once
      queueMicrotask(() => {
        for (const hook of deleteHooks) {
          try {
            hook(id);
          } catch {
            /* one store's clean-up must not stop the others */
          }
        }
      });
    },
    renameSession: (mode, id, title, manual = true) => {
      const t = title.trim();
      if (!t) return;
      mapSessions(mode, id, (r) =>
        !manual && r.manualTitle
          ? r
          : { ...r, title: t, manualTitle: manual ? true : r.manualTitle, updatedAt: Date.now() },
      );
    },
    updateSession: (mode, id, patch) => mapSessions(mode, id, (r) => ({ ...r, ...patch })),
    setSessionWorkDir: (mode, id, dir) =>
      mapSessions(mode, id, (r) => ({ ...r, workDir: dir?.trim() || null, updatedAt: Date.now() })),

    appendUserMessage: (sessionId, message) =>
      set((s) => withCount(s, sessionId, [...(s.messages[sessionId] ?? []), message], true)),
    updateMessage: (sessionId, id, patch) =>
      set((s) => {
        const list = s.messages[sessionId];
        if (!list) return {};
        return { messages: { ...s.messages, [sessionId]: list.map((m) => (m.id === id ? { ...m, ...patch } : m)) } };
      }),
    setSessionMessages: (sessionId, messages) =>
      set((s) => {
        const loadingSessions = { ...s.loadingSessions };
        delete loadingSessions[sessionId];
        return { ...withCount(s, sessionId, normalizeMessages(messages)), loadingSessions };
      }),
    setSessionLoading: (sessionId, loading) =>
      rawSet((s) => {
        const loadingSessions = { ...s.loadingSessions };
        if (loading) loadingSessions[sessionId] = true;
        else delete loadingSessions[sessionId];
        return { loadingSessions };
      }),
    clearMessages: (sessionId) =>
      set((s) => {
        const messages = { ...s.messages };
        delete messages[sessionId];
        return { messages };
      }),

    startStreaming: (sessionId) =>
      rawSet((s) => ({ streaming: { ...s.streaming, [sessionId]: emptyStream(sessionId) } })),
    markStreamAttemptStart: (sessionId) =>
      setStream(sessionId, false, (st) => ({
        ...st,
        attemptTextStart: st.text.length,
        attemptThinkingStart: st.thinking.length,
      })),
    resetStreaming: (sessionId) =>
      setStream(sessionId, false, (st) => {
        const text = st.text.slice(0, Math.min(st.attemptTextStart, st.text.length));
        const thinking = st.thinking.slice(0, Math.min(st.attemptThinkingStart, st.thinking.length));
        return {
          ...st,
          text,
          thinking,
          thinkingStartedAt: thinking ? st.thinkingStartedAt : null,
          statusText: "",
          statusUpdatedAt: null,
        };
      }),
    appendStreamToken: (text, sessionId) => setStream(sessionId, true, (st) => ({ ...st, text: st.text + text })),
    appendStreamThinking: (text, sessionId) =>
      setStream(sessionId, true, (st) => ({
        ...st,
        thinking: st.thinking + text,
        thinkingStartedAt: st.thinkingStartedAt ?? Date.now(),
      })),
    appendStreamStatus: (text, sessionId) => {
      const t = text.trim();
      if (!t) return;
      setStream(sessionId, false, (st) => {
        const now = Date.now();
        const calls = st.toolCalls.slice();
        let idx = -1;
        for (let i = calls.length - 1; i >= 0; i--) {
          if (calls[i].status === "running") {
            idx = i;
            break;
          }
        }
        if (idx >= 0) calls[idx] = { ...calls[idx], lastStatusText: t, lastStatusAt: now };
        return { ...st, statusText: t, statusUpdatedAt: now, toolCalls: calls };
      });
    },
    addStreamToolCall: (call, sessionId) =>
      setStream(sessionId, true, (st) => {
        const timestamp = call.timestamp ?? Date.now();
        const full: ToolCall = {
          args: {},
          status: "running",
          ...call,
          timestamp,
          startedAt: call.startedAt ?? timestamp,
          textOffset: call.textOffset ?? st.text.length,
        } as ToolCall;
        return { ...st, toolCalls: [...st.toolCalls, full] };
      }),
    updateStreamToolCall: (id, patch, sessionId) =>
      setStream(sessionId, true, (st) => ({
        ...st,
        toolCalls: st.toolCalls.map((c) => (c.id === id ? { ...c, ...patch } : c)),
      })),
    stopRunningToolCalls: (sessionId, opts) => {
      const exclude = new Set((opts?.excludeNames ?? []).map((n) => n.toLowerCase()));
      setStream(sessionId, false, (st) => ({
        ...st,
        toolCalls: st.toolCalls.map((c) =>
          c.status === "running" && !exclude.has(c.name.toLowerCase()) ? { ...c, status: "stopped" } : c,
        ),
      }));
    },
    addStreamToolResult: (result, sessionId, opts) =>
      setStream(sessionId, true, (st) => {
        const full: ToolResult = { name: "", output: "", timestamp: Date.now(), ...result } as ToolResult;
        const i = st.toolResults.findIndex((r) => r.id === result.id);
        if (i < 0) return { ...st, toolResults: [...st.toolResults, full] };
        const old = st.toolResults[i];
        let merged = full;
        if (opts?.appendOutput) {
          const prev = old.output.replace(/\s+$/, "");
          const add = (full.output ?? "").trim();
          const output = !prev ? add : !add || prev.includes(add) ? prev : prev + "\n" + add;
          merged = { ...old, ...full, output, metadata: full.metadata ?? old.metadata };
        }
        const toolResults = st.toolResults.slice();
        toolResults[i] = merged;
        return { ...st, toolResults };
      }),
    addStreamChange: (change, sessionId) =>
      setStream(sessionId, true, (st) => {
        const i = st.changes.findIndex((c) => c.filePath === change.filePath);
        if (i < 0) return { ...st, changes: [...st.changes, change] };
        const old = st.changes[i];
        const changes = st.changes.slice();
        if (old.type === "create" && change.type === "delete") changes.splice(i, 1);
        else
          changes[i] = {
            ...old,
            ...change,
            type: old.type === "create" ? "create" : change.type,
            before: old.before ?? change.before,
          };
        return { ...st, changes };
      }),
    addStreamArtifact: (artifact, sessionId) =>
      setStream(sessionId, true, (st) => {
        const i = st.artifacts.findIndex((a) => a.id === artifact.id);
        const artifacts = st.artifacts.slice();
        if (i < 0) artifacts.push(artifact);
        else artifacts[i] = artifact;
        return { ...st, artifacts };
      }),
    setStreamTurnId: (turnId, sessionId) => setStream(sessionId, true, (st) => ({ ...st, turnId })),
    setStreamVisionEscalated: (flag, sessionId) =>
      setStream(sessionId, true, (st) => ({ ...st, visionEscalated: flag })),
    addSteeredMessage: (text, sessionId) =>
      setStream(sessionId, true, (st) => ({
        ...st,
        steeredMessages: [...st.steeredMessages, { text, afterToolIndex: st.toolCalls.length }],
      })),
    finalizeStream: (_usage, sessionId) => {
      const s = get();
      let id = sessionId;
      if (!id) {
        const ids = Object.keys(s.streaming);
        if (ids.length !== 1) return;
        id = ids[0];
      }
      const st = s.streaming[id];
      if (!st) return;
      const produced = finalizeMessages(st);
      const mode = MODES.find((m) => s.sessions[m].some((r) => r.id === id));
      set((state) => {
        const streaming = { ...state.streaming };
        delete streaming[id!];
        const patch: Partial<SessionState> = { streaming };
        if (produced.length)
          Object.assign(patch, withCount(state, id!, [...(state.messages[id!] ?? []), ...produced], true));
        if (produced.length && !(mode && state.activeSessionId[mode] === id)) {
          patch.recentlyCompleted = { ...state.recentlyCompleted, [id!]: true };
        }
        return patch;
      });
    },
  };
});

function normalizeMessages(list: Message[]): Message[] {
  const out: Message[] = [];
  for (const m of list) {
    if (!m || typeof m !== "object" || isHiddenMessage(m)) continue;
    const n: Message = { ...m, timestamp: Number.isFinite(m.timestamp) ? m.timestamp : Date.now() };
    if (n.role === "user") {
      n.content = contentText(m.content).trim();
      const qa = /^(Agent 问题回答|Agent question responses)[:：]\n([\s\S]+)$/.exec(n.content);
      if (qa) n.interaction = { kind: "agent_question_response", title: qa[1], answerText: qa[2] };
    } else if (typeof n.content !== "string") n.content = contentText(m.content);
    if (typeof n.thinking !== "string") delete n.thinking;
    out.push(n);
  }
  return out;
}

export function findSessionMode(sessionId: string, state = useSessionStore.getState()): Mode | null {
  return MODES.find((m) => state.sessions[m].some((r) => r.id === sessionId)) ?? null;
}
export function findSession(sessionId: string, state = useSessionStore.getState()): SessionRecord | null {
  for (const m of MODES) {
    const r = state.sessions[m].find((x) => x.id === sessionId);
    if (r) return r;
  }
  return null;
}
