import type { SessionStore } from "../sessions/sessionStore";

export interface ConversationDigest {
  sessionId: string;
  title: string;
  updatedAt: number;
  text: string;
}

/**
 * Short digests of the sessions updated in [from, to): the user's messages and the start of
 * each answer, enough for a model to see what the user worked on without sending whole logs.
 */
export function recentConversations(
  sessions: SessionStore,
  from: number,
  to: number,
  maxChars = 16_000,
): ConversationDigest[] {
  const out: ConversationDigest[] = [];
  let budget = maxChars;
  const summaries = sessions
    .list()
    .filter((s) => s.updatedAt >= from && s.updatedAt < to)
    .sort((a, b) => b.updatedAt - a.updatedAt);
  for (const summary of summaries) {
    if (budget <= 0) break;
    let session;
    try {
      session = sessions.get(summary.id);
    } catch {
      continue;
    }
    if (!session || session.messages.length === 0) continue;
    const lines: string[] = [];
    for (const m of session.messages) {
      const text = m.content.replace(/\s+/g, " ").trim();
      if (!text) continue;
      lines.push(m.role === "user" ? `User: ${text.slice(0, 800)}` : `Assistant: ${text.slice(0, 300)}`);
    }
    const text = lines.join("\n").slice(0, Math.min(budget, 4000));
    if (!text) continue;
    budget -= text.length;
    out.push({ sessionId: session.id, title: session.title, updatedAt: session.updatedAt, text });
  }
  return out;
}

export function digestText(digests: ConversationDigest[]): string {
  return digests.map((d) => `### ${d.title || d.sessionId}\n${d.text}`).join("\n\n");
}
