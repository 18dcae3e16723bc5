import type { HandlerContext } from "./context";
import { streamCompletion } from "../model/modelClient";
import { estimateTokens, toModelMessages } from "../sessions/context";
import { newId } from "../util/ids";
import { errorText } from "../util/params";
import { ensureIdle, existingSession, requireSessionId, status, type AreaHandlers, type Handler } from "./common";

/** What this area's handlers use of the engine. */
type CompactContext = Pick<HandlerContext, "emitter" | "config" | "settings" | "sessions" | "saveSession" | "turns">;

// The newest messages stay as they are, so the conversation keeps its immediate thread.
const KEEP_RECENT = 2;
const MIN_TO_SUMMARIZE = 4;

const SUMMARY_PROMPT =
  "Summarize the conversation so far for your own later use: the user's goals, decisions made, files touched, " +
  "facts learned and open tasks. Be complete but brief. Answer with the summary only.";

const compact: Handler<"compact", CompactContext> = async (engine, params) => {
  const sessionId = requireSessionId(params);
  ensureIdle(engine, sessionId, "compact the session");
  const session = existingSession(engine, sessionId);
  const older = session.messages.slice(0, Math.max(0, session.messages.length - KEEP_RECENT));
  if (older.length < MIN_TO_SUMMARIZE) {
    status(engine, "Nothing to compact: the conversation is too small", sessionId, { compaction: "skipped" });
    return;
  }
  const startedAtMs = Date.now();
  const before = estimateTokens(toModelMessages("", session.messages));
  status(engine, "Compacting the conversation…", sessionId, { compaction: "started" });
  let summary: string;
  try {
    const messages = toModelMessages("You write faithful summaries of conversations.", older);
    messages.push({ role: "user", content: SUMMARY_PROMPT });
    const answer = await streamCompletion(
      engine.config.endpoint(),
      {
        messages,
        signal: new AbortController().signal,
        idleTimeoutMs: engine.settings.idleTimeoutMs,
        limits: engine.settings.modelLimits,
      },
      { onToken: () => {}, onThinking: () => {} },
    );
    summary = answer.content.trim();
  } catch (err) {
    status(engine, `compact failed: ${errorText(err)}`, sessionId, { compaction: "failed" });
    return;
  }
  if (!summary) {
    status(engine, "compact failed: the model returned no summary", sessionId, { compaction: "failed" });
    return;
  }
  if (engine.turns.has(sessionId)) {
    status(engine, "compact skipped: a new message arrived meanwhile", sessionId, { compaction: "skipped" });
    return;
  }
  const recent = session.messages.slice(older.length);
  session.messages = [
    {
      id: newId("compact"),
      role: "user",
      content: summary,
      timestamp: Date.now(),
      isCompactSummary: true,
      compactMeta: { messagesSummarized: older.length, tokensBefore: before, tokensAfter: 0 },
    },
    ...recent,
  ];
  const after = estimateTokens(toModelMessages("", session.messages));
  session.messages[0].compactMeta!.tokensAfter = after;
  engine.saveSession(session);
  engine.emitter.emit("compactSummary", {
    sessionId,
    summary,
    messagesSummarized: older.length,
    tokensBefore: before,
    tokensAfter: after,
    tokensFreed: Math.max(0, before - after),
    startedAtMs,
    endedAtMs: Date.now(),
  });
};

export const COMPACT_HANDLERS = { compact } satisfies AreaHandlers<CompactContext>;
