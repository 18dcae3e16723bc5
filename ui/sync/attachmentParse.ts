// Parsing file attachments into markdown just before a message goes out.
import { appLogger } from "../platform/logger";
import { buildSetting } from "../platform/buildSettings";
import { invokeCommand } from "../transport/invoke";
import { translate } from "../stores/texts";
import { getAuthSidecarSnapshot } from "../stores/auth";
import { isFeatureEnabled } from "../stores/flags";
import { recordParseNotice } from "../stores/parseHistory";
import { useAgentStore } from "../stores/agents";
import { useSessionStore } from "../stores/session";

import { allowRendererPaths } from "../stores/attachmentFiles";
import {
  DOCUMENT_PARSE_LIMIT,
  extensionOf,
  IMAGE_EXT,
  isDocument,
  LONG_PARSE_BYTES,
  LONG_PARSE_EXT,
  LONG_PARSE_TIMEOUT_MS,
  PARSE_TICK_MS,
  PARSE_TIMEOUT_MS,
  rand36,
  type ComposerAttachment,
} from "../stores/attachments";

const log = appLogger.child({ component: "attachments" });

// --- Parsing before the send ----------------------------------------------------------------------

export function parseConcurrency(): number {
  const n = Number(buildSetting("ATTACHMENT_PARSE_CONCURRENCY"));
  if (!Number.isFinite(n) || n <= 0) return 3;
  return Math.min(12, Math.max(1, Math.floor(n)));
}

export function parseTimeoutMs(a: ComposerAttachment): number {
  return LONG_PARSE_EXT.includes(extensionOf(a.name)) || (a.size ?? 0) >= LONG_PARSE_BYTES
    ? LONG_PARSE_TIMEOUT_MS
    : PARSE_TIMEOUT_MS;
}

export function isParseCandidate(a: ComposerAttachment): boolean {
  if (a.type !== "file" || a.parsed) return false;
  const ext = extensionOf(a.name);
  if (IMAGE_EXT.includes(ext) && ext !== "svg") return false;
  return !(isDocument(a) && (a.size ?? 0) >= DOCUMENT_PARSE_LIMIT);
}

class ParseFailure extends Error {}

/** Checks a parse answer; the texts are what the chip shows. */
export function checkParseAnswer(r: unknown): Record<string, unknown> {
  if (!r || typeof r !== "object" || Array.isArray(r)) throw new ParseFailure(translate("attachments.parse.empty"));
  const rec = r as Record<string, unknown>;
  if (rec.status !== "ready") throw new ParseFailure(translate("attachments.parse.notReady"));
  if (String(rec.parser ?? "").toLowerCase() === "native-metadata")
    throw new ParseFailure(translate("attachments.parse.unsupported"));
  return rec;
}

export interface ParseContext {
  sessionId: string;
  traceId: string;
  userMessageId: string;
  userOrdinal: number;
  /** Clocks and timers, replaceable by tests. */
  now?: () => number;
}

const statusText = (done: number, total: number, detail: string) =>
  translate("attachments.parse.status", { done, total, detail });

export async function parseAttachmentsBeforeSend(
  attachments: ComposerAttachment[],
  ctx: ParseContext,
): Promise<{ attachments: ComposerAttachment[]; stopped: boolean }> {
  if (!isFeatureEnabled("attachment.parseOnSend")) return { attachments, stopped: false };
  const indexes = attachments.map((a, i) => (isParseCandidate(a) ? i : -1)).filter((i) => i >= 0);
  if (!indexes.length) return { attachments, stopped: false };
  const now = ctx.now ?? Date.now;
  const total = indexes.length;
  const concurrency = Math.min(parseConcurrency(), total);
  const callId = `parse_attach_${now().toString(36)}_${rand36(6)}`;
  const msgId = `parse_msg_${now().toString(36)}_${rand36(6)}`;
  const store = useSessionStore.getState();
  const started = now();
  const names = indexes.map((i) => attachments[i].name);
  const call = {
    id: callId,
    name: "ParseAttachment",
    args: {
      count: total,
      concurrency,
      sessionId: ctx.sessionId,
      afterUserMessageId: ctx.userMessageId,
      afterUserOrdinal: ctx.userOrdinal,
      files: names.slice(0, 20),
    },
    status: "running" as const,
    timestamp: started,
    startedAt: started,
    lastStatusText: statusText(0, total, translate("attachments.parse.preparing")),
    lastStatusAt: started,
  };
  store.appendUserMessage(ctx.sessionId, {
    id: msgId,
    role: "assistant",
    content: "",
    timestamp: started,
    uiOnly: true,
    toolCalls: [call],
  });
  // Every change of the card is kept in the parse history too, so a reload shows it as it was.
  const keepCard = () => {
    const msg = (useSessionStore.getState().messages[ctx.sessionId] ?? []).find((m) => m.id === msgId);
    if (msg) recordParseNotice(ctx.sessionId, msg);
  };
  keepCard();
  let done = 0;
  const active = new Set<string>();
  const setStatus = (detail: string, extra: Record<string, unknown> = {}) => {
    const t = now();
    const msg = (useSessionStore.getState().messages[ctx.sessionId] ?? []).find((m) => m.id === msgId);
    const calls = (msg?.toolCalls ?? [call]).map((c) => ({ ...c, lastStatusText: detail, lastStatusAt: t, ...extra }));
    useSessionStore.getState().updateMessage(ctx.sessionId, msgId, { toolCalls: calls });
    keepCard();
  };
  log.info("attachment.parse.send.start", "Resolving attachments before send", { data: { total, concurrency } });

  const out = attachments.slice();
  const lines: string[] = new Array(total).fill("");
  let succeeded = 0;
  let failed = 0;
  let stopped = false;
  const stopping = () => useAgentStore.getState().stopState[ctx.sessionId] === "stopping";
  const auth = getAuthSidecarSnapshot();
  let next = 0;
  const tick = setInterval(() => {
    const secs = Math.round((now() - started) / 1000);
    const detail = [...active].map((n) => translate("attachments.parse.activeItem", { name: n, secs })).join(" / ");
    if (detail) setStatus(statusText(done, total, detail));
  }, PARSE_TICK_MS);

  const worker = async () => {
    while (!stopped) {
      const k = next++;
      if (k >= total) return;
      const i = indexes[k];
      const a = attachments[i];
      active.add(a.name);
      setStatus(statusText(done, total, [...active].slice(0, 2).join(" / ")));
      try {
        if (a.path) await allowRendererPaths([a.path]);
        const timeout = parseTimeoutMs(a);
        let timer: ReturnType<typeof setTimeout> | undefined;
        let stopPoll: ReturnType<typeof setInterval> | undefined;
        const answer = await Promise.race([
          invokeCommand("parse_attachment_for_context", {
            attachment: {
              name: a.name,
              type: a.type,
              mimeType: a.mimeType,
              size: a.size,
              path: a.path,
              data: a.data,
              content: a.content,
              authApiBase: auth.authApiBase,
              authToken: auth.token,
              userId: auth.userId,
              companyId: "",
            },
          }),
          new Promise((_, reject) => {
            timer = setTimeout(
              () => reject(new ParseFailure(translate("attachments.parse.timeout", { secs: timeout / 1000 }))),
              timeout,
            );
          }),
          new Promise((_, reject) => {
            stopPoll = setInterval(() => stopping() && reject(new StopSignal()), 250);
          }),
        ]).finally(() => {
          clearTimeout(timer);
          clearInterval(stopPoll);
        });
        const parsed = checkParseAnswer(answer);
        out[i] = { ...a, parseStatus: "ready", parseProgress: 100, parsed, data: undefined, content: undefined };
        succeeded++;
        const hit = parsed.fromCache === true;
        lines[k] = `- ${a.name}: ${hit ? "cache-hit" : "parsed"}`;
        log.info(
          hit ? "attachment.parse.cache.hit" : "attachment.parse.send.success",
          "Attachment parsed before send",
          {
            data: { file: a.name, parser: parsed.parser, cacheKey: parsed.cacheKey, fromCache: hit },
          },
        );
      } catch (e) {
        if (e instanceof StopSignal) {
          stopped = true;
          return;
        }
        const message = e instanceof Error ? e.message : String(e);
        out[i] = { ...a, parseStatus: "error", parseProgress: 100, parseError: message };
        failed++;
        lines[k] = `- ${a.name}: error (${message})`;
        log.warn("attachment.parse.send.failed", "Attachment parse failed before send", {
          data: { file: a.name, error: message },
        });
      } finally {
        active.delete(a.name);
      }
      done++;
      setStatus(statusText(done, total, translate("attachments.parse.finishing")));
    }
  };
  try {
    await Promise.all(Array.from({ length: concurrency }, worker));
  } finally {
    clearInterval(tick);
  }
  const shown = lines.filter(Boolean);
  const metadata = { type: "attachment_parse", total, succeeded, failed, lines: shown };
  const finish = (status: "complete" | "error" | "stopped", text: string, output: string, extra = {}) => {
    setStatus(text, { status });
    const msg = (useSessionStore.getState().messages[ctx.sessionId] ?? []).find((m) => m.id === msgId);
    useSessionStore.getState().updateMessage(ctx.sessionId, msgId, {
      toolResults: [
        ...(msg?.toolResults ?? []),
        {
          id: callId,
          name: "ParseAttachment",
          output: [output, ...shown].join("\n"),
          isError: status !== "complete",
          durationMs: 0,
          metadata: { ...metadata, ...extra },
          timestamp: now(),
        },
      ],
    });
    keepCard();
  };
  if (stopped) {
    finish(
      "stopped",
      translate("attachments.parse.stoppedTitle"),
      translate("attachments.parse.stoppedDetail", { succeeded, failed, done, total }),
      { done, stopped: true },
    );
    return { attachments: out, stopped: true };
  }
  finish(
    failed ? "error" : "complete",
    translate("attachments.parse.completedTitle", { done, total }),
    translate("attachments.parse.completedDetail", { succeeded, failed, total }),
  );
  return { attachments: out, stopped: false };
}

class StopSignal extends Error {}
