// The composer's attachments: turning picked, dropped and pasted files into records, the gate
// every batch passes (duplicates, the per-message limit, oversized images), and parsing file
// attachments into markdown just before a message goes out.
import { appLogger } from "../../platform/logger";
import { buildSetting } from "../../platform/buildSettings";
import { invokeCommand } from "../../transport/invoke";
import { shellInvoke } from "../../transport/shell";
import { translate } from "../../stores/texts";
import { getAuthSidecarSnapshot } from "../../stores/auth";
import { isFeatureEnabled } from "../../stores/flags";
import { recordParseNotice } from "../../stores/parseHistory";
import { useAgentStore } from "../../stores/agents";
import { useSessionStore } from "../../stores/session";

const log = appLogger.child({ component: "attachments" });

export interface ComposerAttachment {
  id: string;
  name: string;
  type: "image" | "file";
  mimeType: string;
  size: number;
  data?: string;
  content?: string;
  path?: string;
  parseStatus?: "ready" | "error";
  parseProgress?: number;
  parseError?: string;
  parsed?: Record<string, unknown>;
}

export interface AttachError {
  oversizedImages: { name: string; size: number }[];
  ignoredAttachmentNames: string[];
  currentCount: number;
  blockedByTemplateFileInput: boolean;
}

export const MAX_ATTACHMENTS = 10;
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const MAX_TEXT_READ_BYTES = 1024 * 1024;
export const MAX_BINARY_DATA_BYTES = 25 * 1024 * 1024;
export const MAX_CLIPBOARD_BYTES = 512 * 1024 * 1024;
export const MAX_IMAGE_SIDE = 1568;
export const MAX_INLINE_CHARS = 50_000;
export const DOCUMENT_PARSE_LIMIT = 100 * 1024 * 1024;
export const PARSE_TICK_MS = 15_000;
const PARSE_TIMEOUT_MS = 5 * 60_000;
const LONG_PARSE_TIMEOUT_MS = 15 * 60_000;
const LONG_PARSE_BYTES = 8 * 1024 * 1024;

const IMAGE_EXT = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico", "tif", "tiff"];
const BINARY_EXT = [
  "pdf",
  "docx",
  "xlsx",
  "pptx",
  "doc",
  "xls",
  "ppt",
  "zip",
  "gz",
  "tar",
  "rar",
  "7z",
  "exe",
  "dll",
  "so",
  "dylib",
  "bin",
  "dat",
  "sqlite",
  "db",
  "dmg",
  "iso",
  "mp3",
  "mp4",
  "mov",
  "avi",
  "wav",
  "ogg",
  "flac",
  "ttf",
  "otf",
  "woff",
  "woff2",
  "eot",
];
const TEXT_EXT = [
  "txt",
  "md",
  "csv",
  "json",
  "yaml",
  "yml",
  "xml",
  "toml",
  "ini",
  "log",
  "js",
  "ts",
  "jsx",
  "tsx",
  "py",
  "java",
  "go",
  "rs",
  "c",
  "cpp",
  "h",
  "html",
  "css",
  "scss",
  "sql",
  "sh",
  "bash",
  "zsh",
  "bat",
  "cmd",
  "ps1",
];
const DOCUMENT_EXT = [
  "pdf",
  "doc",
  "docx",
  "docm",
  "dot",
  "dotx",
  "dotm",
  "odt",
  "ott",
  "pages",
  "wps",
  "wpt",
  "sxw",
  "stw",
  "ppt",
  "pptx",
  "pptm",
  "pps",
  "ppsx",
  "ppsm",
  "pot",
  "potx",
  "potm",
  "odp",
  "otp",
  "key",
  "dps",
  "dpt",
  "sxi",
  "sti",
  "xls",
  "xlsx",
  "xlsm",
  "xlsb",
  "xlt",
  "xltx",
  "xltm",
  "ods",
  "ots",
  "numbers",
  "et",
  "ett",
  "sxc",
  "stc",
  "dif",
  "slk",
  "dbf",
  "html",
  "htm",
];
const LONG_PARSE_EXT = ["pdf", "doc", "docx", "ppt", "pptx", "xls", "xlsx", "html", "htm", "pages", "numbers", "key"];

const rand36 = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");
export const newAttachmentId = () => `att_${Date.now().toString(36)}_${rand36(6)}`;

export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : "";
}
export const baseName = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? "";

export type FileKind = "image" | "binary" | "text";
export function kindOf(name: string, mime = ""): FileKind {
  const ext = extensionOf(name);
  if (IMAGE_EXT.includes(ext) || mime.startsWith("image/")) return "image";
  if (BINARY_EXT.includes(ext) || !TEXT_EXT.includes(ext)) return "binary";
  return "text";
}

export function isDocument(a: Pick<ComposerAttachment, "name" | "mimeType">): boolean {
  const mime = (a.mimeType ?? "").toLowerCase();
  return (
    DOCUMENT_EXT.includes(extensionOf(a.name)) ||
    mime === "application/pdf" ||
    ["wordprocessingml", "presentationml", "spreadsheetml", "msword", "ms-powerpoint", "ms-excel"].some((m) =>
      mime.includes(m),
    )
  );
}

const kb = (bytes: number) => (bytes / 1024).toFixed(1);

/** The placeholder a binary file's content gets; the native parser knows it holds no content. */
export function binaryPlaceholder(name: string, ext: string, path: string | undefined, kilobytes?: string): string {
  let head = `[Attached binary file: ${name}`;
  if (kilobytes !== undefined) head += ` (${kilobytes} KB` + (ext ? `, .${ext})` : ")");
  else head += ext ? ` (.${ext})` : "";
  head += "]";
  const where = path ? `Full path: ${path}` : "Full path: unavailable (dropped/pasted by browser sandbox).";
  const hint =
    ext === "pdf"
      ? "Use SearchDoc to locate relevant pages, then ReadPDF for exact text or figures."
      : ["docx", "pptx", "xlsx"].includes(ext)
        ? "Use SearchDoc to locate relevant sections/slides/sheets, then Read for exact content."
        : "Use Read for text-like formats.";
  return [head, where, hint].join("\n");
}

function attachmentKey(a: ComposerAttachment): string {
  return [a.type, a.path ?? "", a.name, a.size, (a.data ?? "").slice(0, 64), (a.content ?? "").slice(0, 64)].join("|");
}

export function emptyAttachError(): AttachError {
  return { oversizedImages: [], ignoredAttachmentNames: [], currentCount: 0, blockedByTemplateFileInput: false };
}

export interface Batch {
  items: ComposerAttachment[];
  oversized: { name: string; size: number }[];
}

/** Adds a batch to the list: ids, clipboard numbering, duplicates skipped, at most 10 in all. */
export function mergeBatch(
  current: ComposerAttachment[],
  batch: Batch,
): { list: ComposerAttachment[]; error: AttachError } {
  const list = current.slice();
  const seen = new Set(list.map(attachmentKey));
  const ignored: string[] = [];
  let prefix = Math.max(0, ...list.map((a) => Number(/^(\d{3})-/.exec(a.name)?.[1] ?? 0)));
  for (const raw of batch.items) {
    const item = { ...raw, id: raw.id || newAttachmentId() };
    if (item.path && /[\\/]halvon-clipboard-files[\\/]/.test(item.path)) {
      prefix += 1;
      item.name = `${String(prefix).padStart(3, "0")}-${item.name.replace(/^\d{3}-/, "")}`;
    }
    const key = attachmentKey(item);
    if (seen.has(key)) continue;
    if (list.length >= MAX_ATTACHMENTS) {
      ignored.push(item.name);
      continue;
    }
    seen.add(key);
    list.push(item);
  }
  return {
    list,
    error: {
      ...emptyAttachError(),
      oversizedImages: batch.oversized,
      ignoredAttachmentNames: ignored,
      currentCount: list.length,
    },
  };
}

/** The error line under the input, or "" when nothing went wrong. */
export function attachErrorText(
  e: AttachError,
  t: (k: string, v?: Record<string, string | number>) => string,
  zh: boolean,
): string {
  const parts: string[] = [];
  if (e.blockedByTemplateFileInput) parts.push(t("composer.attachError.templateFileInputActive"));
  if (e.oversizedImages.length === 1) {
    const mb = (e.oversizedImages[0].size / 1024 / 1024).toFixed(1).replace(/\.0$/, "");
    parts.push(t("composer.attachError.imageTooLarge", { name: e.oversizedImages[0].name, sizeMB: mb, maxMB: 10 }));
  } else if (e.oversizedImages.length > 1) {
    parts.push(t("composer.attachError.imagesTooLarge", { count: e.oversizedImages.length, maxMB: 10 }));
  }
  if (e.ignoredAttachmentNames.length) {
    const names = e.ignoredAttachmentNames.slice(0, 4).join(zh ? "、" : ", ");
    const n = e.ignoredAttachmentNames.length;
    const more = n > 4 ? (zh ? ` 等 ${n} 个` : ` (${n} total)`) : "";
    parts.push(
      t("composer.attachError.limitExceeded", { max: MAX_ATTACHMENTS, current: e.currentCount, ignored: names + more }),
    );
  }
  return parts.join(" ");
}

// --- Reading files ------------------------------------------------------------------------------

function bytesToBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function imageMime(ext: string): string {
  if (ext === "svg") return "image/svg+xml";
  return "image/" + (ext === "jpg" ? "jpeg" : ext || "png");
}

/** Scales an image data URL so its longer side is at most 1568 px; undecodable images stay. */
export async function scaleImageDataUrl(dataUrl: string, mime: string): Promise<string> {
  if (mime === "image/svg+xml" || typeof document === "undefined" || typeof Image === "undefined") return dataUrl;
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error("decode failed"));
      img.src = dataUrl;
    });
    const longer = Math.max(img.naturalWidth, img.naturalHeight);
    if (longer <= MAX_IMAGE_SIDE) return dataUrl;
    const scale = MAX_IMAGE_SIDE / longer;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(img.naturalWidth * scale);
    canvas.height = Math.round(img.naturalHeight * scale);
    canvas.getContext("2d")?.drawImage(img, 0, 0, canvas.width, canvas.height);
    const type = mime === "image/jpg" ? "image/jpeg" : mime || "image/png";
    const out = canvas.toDataURL(type, 0.85);
    return out.startsWith("data:" + type) ? out : canvas.toDataURL("image/png");
  } catch {
    return dataUrl;
  }
}

async function readBytes(path: string): Promise<Uint8Array | null> {
  try {
    const r = await shellInvoke("renderer_fs_read_file", { path });
    return Array.isArray(r) ? Uint8Array.from(r as number[]) : null;
  } catch (e) {
    log.warn("attachment.read.failed", "Attach failed: reading the file failed", { data: { error: String(e) } });
    return null;
  }
}

async function statSize(path: string): Promise<number | undefined> {
  try {
    const s = (await shellInvoke("renderer_fs_stat", { path })) as { size?: number } | null;
    return typeof s?.size === "number" ? s.size : undefined;
  } catch {
    return undefined;
  }
}

/**
 * A file's bytes, read only once its size is known to be at most `max`: the program refuses
 * large reads anyway, and a file read whole just to find it too big costs the page its memory.
 * `size` is what the file system reports (undefined when the file cannot be looked at).
 */
export async function readBytesUpTo(path: string, max: number): Promise<{ size?: number; bytes: Uint8Array | null }> {
  const size = await statSize(path);
  if (size === undefined || size > max) return { size, bytes: null };
  return { size, bytes: await readBytes(path) };
}

export async function allowRendererPaths(paths: string[]): Promise<void> {
  const items = paths.filter((p) => p.trim()).map((path) => ({ path, recursive: false }));
  if (items.length) await shellInvoke("renderer_fs_allow_paths", { items });
}

async function imageFromBytes(name: string, path: string, bytes: Uint8Array | null, batch: Batch): Promise<void> {
  const ext = extensionOf(name);
  if (bytes && bytes.length > MAX_IMAGE_BYTES) {
    batch.oversized.push({ name, size: bytes.length });
    return;
  }
  const mime = imageMime(ext);
  const data = bytes ? await scaleImageDataUrl(`data:${mime};base64,${bytesToBase64(bytes)}`, mime) : undefined;
  batch.items.push({ id: "", name, type: "image", mimeType: mime, size: bytes?.length ?? 0, data, path });
}

/** A picked or dropped image, refused by its size before it is read. */
async function imageFromPath(name: string, path: string, batch: Batch): Promise<void> {
  const { size, bytes } = await readBytesUpTo(path, MAX_IMAGE_BYTES);
  if (size !== undefined && size > MAX_IMAGE_BYTES) batch.oversized.push({ name, size });
  else await imageFromBytes(name, path, bytes, batch);
}

/** A binary file as its placeholder, by its size on disk: never read here. */
async function binaryFromPath(name: string, ext: string, path: string): Promise<ComposerAttachment> {
  const size = await statSize(path);
  return {
    id: "",
    name,
    type: "file",
    mimeType: "application/octet-stream",
    size: size ?? 0,
    path,
    content: binaryPlaceholder(name, ext, path, size === undefined ? undefined : kb(size)),
  };
}

/** Files dropped on the window or found on the clipboard, by path. */
export async function attachFromPaths(paths: string[]): Promise<Batch> {
  const batch: Batch = { items: [], oversized: [] };
  await allowRendererPaths(paths).catch((e) =>
    log.warn("attachment.grant.failed", "Attach failed: granting read access failed", { data: { error: String(e) } }),
  );
  for (const path of paths) {
    const name = baseName(path) || "file";
    const ext = extensionOf(name);
    const kind = kindOf(name);
    if (kind === "image") {
      await imageFromPath(name, path, batch);
      continue;
    }
    if (kind === "binary") {
      batch.items.push(await binaryFromPath(name, ext, path));
      continue;
    }
    const { size, bytes } = await readBytesUpTo(path, MAX_TEXT_READ_BYTES);
    if (!bytes) {
      batch.items.push({
        id: "",
        name,
        type: "file",
        mimeType: "text/plain",
        size: size ?? 0,
        path,
        content: `[Attached file: ${name}]\nFull path: ${path}`,
      });
    } else {
      const text = new TextDecoder().decode(bytes);
      batch.items.push({
        id: "",
        name,
        type: "file",
        mimeType: "text/plain",
        size: text.length,
        path,
        content: text.slice(0, MAX_INLINE_CHARS),
      });
    }
  }
  return batch;
}

/** The attach button: the program's picker, else the window's own open dialog. */
export async function attachFromPicker(language: string): Promise<Batch> {
  let paths: string[] | null = null;
  try {
    const r = await shellInvoke("pick_native_files", { language, multiple: true });
    if (r === null) return { items: [], oversized: [] };
    if (Array.isArray(r) && r.length && r.every((p) => typeof p === "string")) paths = r as string[];
  } catch {
    /* the window's dialog below */
  }
  if (!paths) {
    const r = await shellInvoke("plugin:dialog|open", { options: { multiple: true, directory: false } });
    paths = Array.isArray(r) ? (r as string[]) : typeof r === "string" ? [r] : [];
  }
  if (!paths.length) return { items: [], oversized: [] };
  await allowRendererPaths(paths);
  const batch: Batch = { items: [], oversized: [] };
  for (const path of paths) {
    const name = baseName(path) || "file";
    const ext = extensionOf(name);
    const kind = kindOf(name);
    if (kind === "image") {
      await imageFromPath(name, path, batch);
    } else if (kind === "binary") {
      batch.items.push(await binaryFromPath(name, ext, path));
    } else {
      let text: string | null = null;
      try {
        const r = await shellInvoke("renderer_fs_read_text_file", { path });
        if (typeof r === "string") text = r;
      } catch {
        const { bytes } = await readBytesUpTo(path, MAX_TEXT_READ_BYTES);
        if (bytes) text = new TextDecoder().decode(bytes);
      }
      batch.items.push(
        text !== null
          ? {
              id: "",
              name,
              type: "file",
              mimeType: "text/plain",
              size: text.length,
              path,
              content: text.slice(0, MAX_INLINE_CHARS),
            }
          : {
              id: "",
              name,
              type: "file",
              mimeType: "application/octet-stream",
              size: 0,
              path,
              content: `[Attached file: ${name} (.${ext})]\nFull path: ${path}\nThis file could not be read as text. Use Read or Bash to inspect it.`,
            },
      );
    }
  }
  return batch;
}

function readFileAs(file: File, as: "dataUrl" | "text"): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    if (as === "dataUrl") reader.readAsDataURL(file);
    else reader.readAsText(file);
  });
}

/** Page files (dropped data, pasted files without a path). */
export async function attachFromBrowserFiles(files: File[]): Promise<Batch> {
  const batch: Batch = { items: [], oversized: [] };
  for (const file of files) {
    const name = file.name || "file";
    const ext = extensionOf(name);
    const kind = kindOf(name, file.type);
    const path = (file as File & { path?: string }).path;
    if (kind === "image") {
      if (file.size > MAX_IMAGE_BYTES) {
        batch.oversized.push({ name, size: file.size });
        continue;
      }
      const mime = file.type || (ext ? imageMime(ext) : "image/*");
      const data = await readFileAs(file, "dataUrl")
        .then((d) => scaleImageDataUrl(d, mime))
        .catch(() => undefined);
      batch.items.push({ id: "", name: name || "image", type: "image", mimeType: mime, size: file.size, data });
    } else if (kind === "binary") {
      let data: string | undefined;
      if (file.size <= MAX_BINARY_DATA_BYTES) {
        data = await readFileAs(file, "dataUrl")
          .then((d) => d.replace(/^data:[^;,]*/, "data:" + (file.type || "application/octet-stream")))
          .catch(() => undefined);
      }
      batch.items.push({
        id: "",
        name,
        type: "file",
        mimeType: file.type || "application/octet-stream",
        size: file.size,
        data,
        content: binaryPlaceholder(name, ext, path, kb(file.size)),
      });
    } else {
      if (file.size > MAX_TEXT_READ_BYTES) continue;
      const text = await readFileAs(file, "text").catch(() => null);
      batch.items.push({
        id: "",
        name,
        type: "file",
        mimeType: file.type || "text/plain",
        size: file.size,
        content:
          text === null
            ? `[Attached file: ${name} (.${ext})]\nCould not read as text.`
            : text.slice(0, MAX_INLINE_CHARS),
      });
    }
  }
  return batch;
}

/** The copy of an attachment that is stored on the message and sent. */
export function attachmentForMessage(a: ComposerAttachment): ComposerAttachment {
  const out: ComposerAttachment = {
    id: a.id,
    name: a.name,
    type: a.type,
    mimeType: a.mimeType ?? "",
    size: a.size ?? 0,
  };
  for (const k of ["data", "content", "path", "parseStatus", "parseProgress", "parseError", "parsed"] as const) {
    if (a[k] !== undefined) (out as unknown as Record<string, unknown>)[k] = a[k];
  }
  return out;
}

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
