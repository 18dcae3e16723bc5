// Message exchange with the engine: which page records go back with `restore_session`, and how
// the engine's stored messages become page records.
import { contentText, isHiddenMessage, type Message, type ToolCall, type ToolResult } from "./messages";
import { finiteNumber, objectOrNull as obj } from "../platform/json";
import { translate } from "./texts";

const RESUME_TEXTS = ["No saved sessions found to resume.", "没有找到可恢复的历史会话。"];

export function engineMessageFilter(list: Message[]): Message[] {
  const out: Message[] = [];
  for (const m of list) {
    if (m.uiOnly || m.contextExcluded) continue;
    if (/^resume_(done|none)_/.test(m.id)) continue;
    if (m.role === "assistant") {
      const c = typeof m.content === "string" ? m.content : "";
      if (RESUME_TEXTS.includes(c) || c.startsWith("Resumed session: ") || c.startsWith("已恢复会话：")) continue;
    }
    if (isHiddenMessage(m)) continue;
    if (m.role === "user") {
      const visible = contentText(m.content).trim();
      if (visible !== m.content) {
        out.push({ ...m, content: visible });
        continue;
      }
    }
    out.push(m);
  }
  return out;
}

function outputText(content: unknown): string {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .map((p) => {
        if (!p || typeof p !== "object") return "";
        const part = p as { type?: string; text?: unknown };
        if (typeof part.text === "string") return part.text;
        return part.type === "image" || part.type === "image_url" ? "[image]" : "";
      })
      .join("\n");
  }
  return "";
}

export function resultIsError(r: { isError?: unknown; metadata?: unknown; output?: unknown }): boolean {
  if (r.isError === true) return true;
  const md = r.metadata as { type?: unknown } | undefined;
  if (md && md.type === "document_parser_unavailable") return true;
  const out = typeof r.output === "string" ? r.output.trim() : "";
  return /^error[:\s]/i.test(out) || /^\[(专用文档解析不可用|Attachment parse failed)[:：\]]/.test(out);
}

const finite = (v: unknown) => finiteNumber(v, undefined);

export function convertEngineMessages(raw: unknown): Message[] {
  if (!Array.isArray(raw)) return [];
  const out: Message[] = [];
  let lastTs = 0;
  const stamp = (v: unknown) => {
    const own = finite(v) ?? Date.now();
    lastTs = own > lastTs ? own : lastTs + 1;
    return lastTs;
  };
  for (let i = 0; i < raw.length; i++) {
    const e = obj(raw[i]);
    if (!e) continue;
    if (e._compactBoundary === true || e._compactAck === true) continue;
    const role = e.role;
    if (role !== "user" && role !== "assistant") continue;
    if (isHiddenMessage({ role, content: e.content, hiddenInTimeline: e.hiddenInTimeline })) continue;
    const timestamp = stamp(e.timestamp);
    const id = typeof e.id === "string" && e.id ? e.id : `loaded_${timestamp}_${i}`;
    if (role === "user" && (e.isCompactSummary === true || e.isCompact === true)) {
      const meta = obj(e.compactMeta) ?? {};
      out.push({
        id,
        role: "assistant",
        content: contentText(e.content),
        timestamp,
        isCompactSummary: true,
        compactMeta: {
          messagesSummarized: finite(meta.messagesSummarized) ?? 0,
          tokensBefore: finite(meta.tokensBefore),
          tokensAfter: finite(meta.tokensAfter),
        },
      });
      continue;
    }
    if (role === "user") {
      const text = typeof e.uiContent === "string" && e.uiContent.trim() ? e.uiContent : contentText(e.content);
      const cut = text.search(/\n?\[(File|Image attached):/);
      const content = (cut > 0 ? text.slice(0, cut) : text).replace(/\s+$/, "");
      let displayAs = typeof e.displayAs === "string" ? e.displayAs.trim() : "";
      const skill = /^# Skill:\s*\/([A-Za-z0-9_-]+)/.exec(text);
      if (!displayAs && skill) {
        const extra = /Additional context from user:([\s\S]*)$/.exec(text);
        displayAs = "/" + skill[1] + (extra ? " " + extra[1].trim() : "");
      }
      const m: Message = { id, role: "user", content: content.trim(), timestamp };
      if (displayAs) m.displayAs = displayAs;
      if (Array.isArray(e.attachments))
        m.attachments = e.attachments.filter((a) => obj(a) && (obj(a)!.type === "image" || obj(a)!.type === "file"));
      out.push(m);
      addStopNote(out, e, raw[i + 1], stamp);
      continue;
    }
    const callsRaw = Array.isArray(e.toolCalls) ? e.toolCalls : Array.isArray(e.tool_calls) ? e.tool_calls : [];
    const toolCalls: ToolCall[] = callsRaw.map((c: unknown, idx: number) => {
      const co = obj(c) ?? {};
      const fn = obj(co.function) ?? {};
      let args: Record<string, unknown> = obj(co.args) ?? {};
      if (!obj(co.args) && typeof fn.arguments === "string") {
        try {
          args = obj(JSON.parse(fn.arguments)) ?? {};
        } catch {
          args = {};
        }
      }
      const status =
        co.status === "running" || co.status === "error" || co.status === "stopped" ? co.status : "complete";
      return {
        id: typeof co.id === "string" && co.id ? co.id : `loaded_call_${timestamp}_${idx}`,
        name: typeof co.name === "string" ? co.name : typeof fn.name === "string" ? fn.name : "tool",
        args,
        status,
        timestamp: finite(co.timestamp) ?? timestamp,
        textOffset: finite(co.textOffset),
      } as ToolCall;
    });
    let toolResults: ToolResult[] = (Array.isArray(e.toolResults) ? e.toolResults : []).map(
      (r: unknown, idx: number) => {
        const ro = obj(r) ?? {};
        const res = {
          id: typeof ro.id === "string" && ro.id ? ro.id : `loaded_result_${timestamp}_${idx}`,
          name: typeof ro.name === "string" ? ro.name : "tool",
          output: outputText(ro.output),
          durationMs: finite(ro.durationMs) ?? 0,
          metadata: obj(ro.metadata) ?? undefined,
          timestamp: finite(ro.timestamp) ?? timestamp,
        } as ToolResult;
        res.isError = resultIsError({ ...res, isError: ro.isError });
        return res;
      },
    );
    if (toolCalls.length && !toolResults.length) {
      const following: ToolResult[] = [];
      let j = i + 1;
      for (; j < raw.length; j++) {
        const t = obj(raw[j]);
        if (!t || t.role !== "tool") break;
        const call = toolCalls.find((c) => c.id === t.tool_call_id) ?? toolCalls[following.length];
        const md = obj(t.metadata);
        const output = typeof md?.uiOutput === "string" ? md.uiOutput : outputText(t.content);
        const r = {
          id:
            typeof t.tool_call_id === "string"
              ? t.tool_call_id
              : (call?.id ?? `loaded_tool_result_${timestamp}_${following.length}`),
          name: call?.name ?? "tool",
          output,
          durationMs: 0,
          metadata: md ?? undefined,
          timestamp,
        } as ToolResult;
        r.isError = resultIsError({ ...r, isError: t.isError });
        following.push(r);
      }
      toolResults = following;
      i = j - 1;
    }
    const m: Message = { id, role: "assistant", content: contentText(e.content) || outputText(e.content), timestamp };
    const thinking =
      typeof e.thinking === "string" ? e.thinking : typeof e.reasoning_content === "string" ? e.reasoning_content : "";
    if (thinking) m.thinking = thinking;
    if (finite(e.thinkingDurationMs) !== undefined) m.thinkingDurationMs = finite(e.thinkingDurationMs);
    if (toolCalls.length) m.toolCalls = toolCalls;
    if (toolResults.length) m.toolResults = toolResults;
    if (Array.isArray(e.changes) && e.changes.length) m.changes = e.changes as Message["changes"];
    if (Array.isArray(e.artifacts) && e.artifacts.length) m.artifacts = e.artifacts as Message["artifacts"];
    if (e.visionEscalated === true) m.visionEscalated = true;
    if (obj(e.cuaTimeline)) m.cuaTimeline = e.cuaTimeline;
    out.push(m);
    addStopNote(out, e, raw[i + 1], stamp);
  }
  return out;
}

/**
 * A turn the user stopped keeps that as display state on its last message; the note the page
 * showed at the stop comes back after it, unless the history already holds the page's own note.
 */
function addStopNote(out: Message[], e: Record<string, unknown>, next: unknown, stamp: (v: unknown) => number): void {
  if (e.stoppedByUser !== true) return;
  const n = obj(next);
  if (n && (n.note === true || (typeof n.id === "string" && n.id.startsWith("abort_settled_")))) return;
  const timestamp = stamp(undefined);
  out.push({
    id: `abort_settled_${String(e.id ?? timestamp)}`,
    role: "assistant",
    content: translate("agents.manuallyStopped"),
    timestamp,
  });
}
