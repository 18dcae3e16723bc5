// The composer's attachment records: their kinds and limits, the gate every batch passes
// (duplicates, the per-message limit, oversized images) and the copy a message stores.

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
export const MAX_INLINE_CHARS = 50_000;
export const DOCUMENT_PARSE_LIMIT = 100 * 1024 * 1024;
export const PARSE_TICK_MS = 15_000;
export const PARSE_TIMEOUT_MS = 5 * 60_000;
export const LONG_PARSE_TIMEOUT_MS = 15 * 60_000;
export const LONG_PARSE_BYTES = 8 * 1024 * 1024;

export const IMAGE_EXT = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico", "tif", "tiff"];
export const BINARY_EXT = [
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
export const TEXT_EXT = [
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
export const DOCUMENT_EXT = [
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
export const LONG_PARSE_EXT = [
  "pdf",
  "doc",
  "docx",
  "ppt",
  "pptx",
  "xls",
  "xlsx",
  "html",
  "htm",
  "pages",
  "numbers",
  "key",
];

export const rand36 = (n: number) =>
  Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join("");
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

export const kb = (bytes: number) => (bytes / 1024).toFixed(1);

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

export function attachmentKey(a: ComposerAttachment): string {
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
