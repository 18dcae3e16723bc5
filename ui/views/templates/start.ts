// Starting a template: its form in a session, the message it becomes (queued while the session
// is busy), and the hidden one-prompt sessions the authoring tools use as a plain language model.
import { appLogger } from "../../platform/logger";
import { randomBase36 } from "../../platform/storage";
import { abortSession, newChat, sendChatMessage, setWorkDir } from "../../sync/commands";
import { errorText } from "../../transport/invoke";
import { shellInvoke } from "../../transport/shell";
import { translate } from "../../stores/texts";
import { makeQueuedMessage, useMessageQueueStore } from "../../stores/queue";
import { useSessionStore, type SessionRecord } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { allowRendererPaths } from "../../stores/attachmentFiles";
import { sendPreparedMessage } from "../composer/send";
import type { TemplateRecord } from "./format";
import {
  binaryAttachmentContent,
  checkValues,
  defaultValues,
  effectiveValues,
  fillPrompt,
  MAX_TEXT_ATTACHMENT_BYTES,
  startFiles,
  startRecord,
  textAttachmentContent,
  type DraftValues,
} from "./fill";
import { useTemplateStore } from "./store";

const log = appLogger.child({ component: "template-start" });

export type StartResult = { ok: true; sessionId: string } | { ok: false; reason: string };

export function isSessionBusy(sessionId: string | null | undefined): boolean {
  if (!sessionId) return false;
  return (
    !!useSessionStore.getState().streaming[sessionId] ||
    !!useMessageQueueStore.getState().queuedMessagesBySession[sessionId]?.length
  );
}

function coworkSessionExists(id: string | null | undefined): boolean {
  return !!id && useSessionStore.getState().sessions.cowork.some((s) => s.id === id);
}

// Sessions made for a template whose first message has not gone out yet, with the title each was made with.
const templateSessions = new Map<string, string>();

/**
 * A new cowork session named after the template, made active and announced to the engine. The
 * name is a chosen one: neither the page's title from the first message nor the engine's, sent
 * when the first turn ends, replaces it; the user can still rename the session.
 */
async function newTemplateSession(t: TemplateRecord): Promise<string> {
  const id = "session_" + Date.now().toString(36) + "_" + randomBase36(4);
  templateSessions.set(id, t.title);
  const workDir = (useUIStore.getState().workDir ?? "").replace(/[\\/]+$/, "") || null;
  const record: SessionRecord = {
    id,
    mode: "cowork",
    title: t.title,
    manualTitle: true,
    createdAt: Date.now(),
    updatedAt: Date.now(),
    messageCount: 0,
    workDir,
    pinned: false,
  };
  const sessions = useSessionStore.getState();
  sessions.addSession("cowork", record);
  sessions.setActiveSession("cowork", id);
  if (workDir) await setWorkDir(workDir, id).catch(() => undefined);
  try {
    await newChat("cowork", id);
  } catch (e) {
    throw new Error("newChat failed: " + errorText(e));
  }
  return id;
}

export async function openTemplateDraft(
  t: TemplateRecord,
  opts: { sessionId?: string | null } = {},
): Promise<StartResult> {
  try {
    let sessionId = opts.sessionId ?? null;
    if (sessionId && coworkSessionExists(sessionId)) useSessionStore.getState().setActiveSession("cowork", sessionId);
    else sessionId = await newTemplateSession(t);
    const store = useTemplateStore.getState();
    store.setTemplateDraft(sessionId, { templateId: t.id, values: defaultValues(t) });
    store.closeTemplateSpace();
    return { ok: true, sessionId };
  } catch (e) {
    return { ok: false, reason: errorText(e) };
  }
}

function mimeOf(name: string): string {
  const ext = name.includes(".") ? name.split(".").pop()!.toLowerCase() : "";
  const known: Record<string, string> = {
    txt: "text/plain",
    md: "text/markdown",
    csv: "text/csv",
    json: "application/json",
    pdf: "application/pdf",
    png: "image/png",
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    xls: "application/vnd.ms-excel",
  };
  return known[ext] ?? "application/octet-stream";
}

const TEXT_EXT = new Set([
  "txt",
  "md",
  "markdown",
  "csv",
  "json",
  "yaml",
  "yml",
  "xml",
  "html",
  "log",
  "tsv",
  "ini",
  "toml",
]);

async function templateAttachments(t: TemplateRecord, values: DraftValues): Promise<Record<string, unknown>[]> {
  const files = startFiles(t, values);
  await allowRendererPaths(files.map((f) => f.path)).catch(() => undefined);
  const out: Record<string, unknown>[] = [];
  for (const f of files) {
    let size: number | null = null;
    try {
      const st = await shellInvoke("renderer_fs_stat", { path: f.path });
      if (st && typeof st.size === "number") size = st.size;
    } catch {
      size = null;
    }
    const ext = f.name.includes(".") ? f.name.split(".").pop()!.toLowerCase() : "";
    let content: string | null = null;
    let mimeType = mimeOf(f.name);
    if (TEXT_EXT.has(ext) && size !== null && size <= MAX_TEXT_ATTACHMENT_BYTES) {
      try {
        const text = String(await shellInvoke("renderer_fs_read_text_file", { path: f.path }));
        if (new TextEncoder().encode(text).length <= MAX_TEXT_ATTACHMENT_BYTES) {
          content = textAttachmentContent(f.name, f.path, text);
          mimeType = "text/plain";
        }
      } catch {
        content = null;
      }
    }
    out.push({
      name: f.name,
      type: "file",
      mimeType,
      size: size ?? 0,
      path: f.path,
      content: content ?? binaryAttachmentContent(f.name, size === null ? null : f.path, size),
    });
  }
  return out;
}

export async function startTemplate(
  t: TemplateRecord,
  rawValues: DraftValues,
  opts: { targetSessionId?: string | null; forceNewSession?: boolean } = {},
): Promise<StartResult> {
  const values = effectiveValues(t, rawValues);
  const { missing, invalidNumbers } = checkValues(t, values);
  if (missing.length)
    return { ok: false, reason: translate("template.form.missingRequired", { fields: missing.join("、") }) };
  if (invalidNumbers.length)
    return { ok: false, reason: translate("template.form.invalidNumberFields", { fields: invalidNumbers.join("、") }) };
  const store = useTemplateStore.getState();
  const text = fillPrompt(t.prompt, t.inputs, values);
  const record = startRecord(t, values);
  const extra = { templateStart: record, activeTemplateId: t.id, templateVersion: t.version ?? null };
  const active = useSessionStore.getState().activeSessionId.cowork;
  let target =
    opts.targetSessionId ?? (!opts.forceNewSession && coworkSessionExists(active) ? (active as string) : null);
  if (target && !coworkSessionExists(target)) target = null;
  try {
    const attachments = await templateAttachments(t, values);
    if (target && isSessionBusy(target)) {
      const stamp = Date.now().toString(36);
      useMessageQueueStore.getState().enqueueMessage(
        makeQueuedMessage({
          mode: "cowork",
          sessionId: target,
          text,
          attachments: attachments.map((a, i) => ({ ...a, id: `att_queue_${stamp}_${i}` })),
          skillInvocation: null,
          messageExtra: extra,
        }),
      );
      store.closeTemplateSpace();
      return { ok: true, sessionId: target };
    }
    const sessionId = target ?? (await newTemplateSession(t));
    try {
      await sendPreparedMessage("cowork", sessionId, text, attachments, extra);
    } catch (e) {
      return { ok: false, reason: "send failed: " + errorText(e) };
    }
    // A session made for a template's form is named after the template started in it, unless the
    // user has renamed it meanwhile.
    const madeAs = templateSessions.get(sessionId);
    if (madeAs !== undefined) {
      templateSessions.delete(sessionId);
      const current = useSessionStore.getState().sessions.cowork.find((s) => s.id === sessionId);
      if (current?.title === madeAs) useSessionStore.getState().renameSession("cowork", sessionId, t.title, true);
    }
    store.setActiveTemplateForSession(sessionId, t.id);
    store.closeTemplateSpace();
    if (typeof t.version === "number") void store.markTemplateSeen(t.id, t.version);
    return { ok: true, sessionId };
  } catch (e) {
    log.warn("template.start.failed", "Starting a template failed", { data: { id: t.id, error: errorText(e) } });
    return { ok: false, reason: errorText(e) };
  }
}

// ---------------------------------------------------------------------------------------------
// Hidden model calls

export const HIDDEN_SESSION_PREFIX = "__extract_";

export const hiddenCallTiming = { settleMs: 10_000, giveUpMs: 180_000 };

export async function runHiddenModelCall(
  prompt: string,
  opts: { signal?: AbortSignal; onProgress?: (text: string) => void } = {},
): Promise<string> {
  const sessionId = HIDDEN_SESSION_PREFIX + Date.now().toString(36) + "_" + randomBase36(6);
  const sessions = useSessionStore.getState();
  try {
    await newChat("cowork", sessionId);
    sessions.appendUserMessage(sessionId, {
      id: "msg_" + Date.now().toString(36),
      role: "user",
      content: prompt,
      timestamp: Date.now(),
    });
    sessions.startStreaming(sessionId);
    const reply = new Promise<string>((resolve, reject) => {
      let lastText = "";
      let settle: ReturnType<typeof setTimeout> | null = null;
      let done = false;
      const finish = (fn: () => void) => {
        if (done) return;
        done = true;
        if (settle) clearTimeout(settle);
        clearTimeout(giveUp);
        unsubscribe();
        opts.signal?.removeEventListener("abort", onAbort);
        fn();
      };
      const giveUp = setTimeout(
        () =>
          finish(() =>
            lastText ? resolve(lastText) : reject(new Error("extract timeout (no response within 3 min)")),
          ),
        hiddenCallTiming.giveUpMs,
      );
      const onAbort = () => {
        void abortSession(sessionId).catch(() => undefined);
        finish(() => reject(new Error("aborted")));
      };
      opts.signal?.addEventListener("abort", onAbort);
      const check = (s: ReturnType<typeof useSessionStore.getState>) => {
        const stream = s.streaming[sessionId];
        if (stream) {
          if (stream.text !== lastText) {
            lastText = stream.text;
            opts.onProgress?.(lastText);
            if (settle) clearTimeout(settle);
            settle = setTimeout(() => finish(() => resolve(lastText)), hiddenCallTiming.settleMs);
          }
          return;
        }
        const msgs = s.messages[sessionId] ?? [];
        const last = [...msgs].reverse().find((m) => m.role === "assistant");
        finish(() => resolve(((typeof last?.content === "string" ? last.content : "") || lastText).trim()));
      };
      const unsubscribe = useSessionStore.subscribe(check);
      if (opts.signal?.aborted) onAbort();
    });
    await sendChatMessage({ message: prompt, mode: "cowork", sessionId, attachments: [] });
    const text = (await reply).trim();
    if (!text) throw new Error("empty response");
    return text;
  } finally {
    useSessionStore.getState().clearMessages(sessionId);
  }
}
