// Turning a finished stream into message records.
import { randomBase36 } from "../platform/storage";
import {
  stepSummary,
  type ArtifactRecord,
  type ChangeRecord,
  type Message,
  type StreamRecord,
  type ToolCall,
  type ToolResult,
} from "./messages";

let lastMessageTime = 0;
/** Strictly increasing millisecond times for message ids and ordering. */
export function nextMessageTime(): number {
  const now = Date.now();
  lastMessageTime = now > lastMessageTime ? now : lastMessageTime + 1;
  return lastMessageTime;
}

/** Turns a finished stream into message records (split at steered user messages). */
export function finalizeMessages(st: StreamRecord): Message[] {
  const text = st.text.trim();
  if (
    !text &&
    !st.toolCalls.length &&
    !st.toolResults.length &&
    !st.changes.length &&
    !st.artifacts.length &&
    !st.thinking
  )
    return [];
  const turnId = st.turnId || (st.changes[0]?.turnId as string) || (st.artifacts[0]?.turnId as string) || "";
  const thinkingDurationMs = st.thinkingStartedAt ? Date.now() - st.thinkingStartedAt : undefined;
  const withParts = (
    m: Message,
    calls: ToolCall[],
    results: ToolResult[],
    changes: ChangeRecord[],
    artifacts: ArtifactRecord[],
  ) => {
    if (calls.length) m.toolCalls = calls;
    if (results.length) m.toolResults = results;
    if (changes.length) m.changes = changes;
    if (artifacts.length) m.artifacts = artifacts;
    return m;
  };
  const out: Message[] = [];
  let from = 0;
  const placed = new Set<string>();
  let first = true;
  const takeSlice = (to: number) => {
    const calls = st.toolCalls.slice(from, to);
    const ids = new Set(calls.map((c) => c.id));
    const results = st.toolResults.filter((r) => ids.has(r.id));
    const changes = st.changes.filter((c) => c.toolCallId && ids.has(c.toolCallId));
    const files = new Set(changes.map((c) => c.filePath));
    const artifacts = st.artifacts.filter((a) => files.has(a.path) && !placed.has(a.id));
    artifacts.forEach((a) => placed.add(a.id));
    from = to;
    return { calls, results, changes, artifacts };
  };
  for (const steer of st.steeredMessages) {
    const part = takeSlice(Math.max(from, Math.min(steer.afterToolIndex, st.toolCalls.length)));
    if (part.calls.length || part.artifacts.length || (first && st.thinking)) {
      const t = nextMessageTime();
      const m: Message = { id: `msg_${t}_${randomBase36(8)}`, role: "assistant", content: "", timestamp: t, turnId };
      if (first && st.thinking) {
        m.thinking = st.thinking;
        m.thinkingDurationMs = thinkingDurationMs;
      }
      if (first && st.visionEscalated) m.visionEscalated = true;
      out.push(withParts(m, part.calls, part.results, part.changes, part.artifacts));
      first = false;
    }
    const t = nextMessageTime();
    out.push({ id: `msg_${t}_steer_${randomBase36(8)}`, role: "user", content: steer.text, timestamp: t });
  }
  const rest = takeSlice(st.toolCalls.length);
  const allCallIds = new Set(st.toolCalls.map((c) => c.id));
  // Results and changes that no call accounts for belong to the last message.
  rest.results.push(...st.toolResults.filter((r) => !allCallIds.has(r.id)));
  if (!st.steeredMessages.length) rest.changes = st.changes.slice();
  else rest.changes.push(...st.changes.filter((c) => !c.toolCallId || !allCallIds.has(c.toolCallId)));
  rest.artifacts.push(...st.artifacts.filter((a) => !placed.has(a.id) && !rest.artifacts.includes(a)));
  const content = text || stepSummary(rest.calls, rest.results, rest.changes);
  if (
    content ||
    rest.calls.length ||
    rest.results.length ||
    rest.changes.length ||
    rest.artifacts.length ||
    (first && st.thinking)
  ) {
    const t = nextMessageTime();
    const m: Message = { id: `msg_${t}_${randomBase36(8)}`, role: "assistant", content, timestamp: t, turnId };
    if (first && st.thinking) {
      m.thinking = st.thinking;
      m.thinkingDurationMs = thinkingDurationMs;
    }
    if (first && st.visionEscalated) m.visionEscalated = true;
    out.push(withParts(m, rest.calls, rest.results, rest.changes, rest.artifacts));
  }
  return out;
}
