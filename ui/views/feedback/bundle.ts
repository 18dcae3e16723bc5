// The feedback bundle: one ZIP archive (DEFLATE level 6) with the description, the files the user
// picked and the recent runtime logs, under names that cannot leave the archive.
import { zipSync, type Zippable } from "fflate";

export const MAX_ATTACHMENTS = 4;
export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;
export const MAX_DESCRIPTION = 500;
export const MAX_LOG_FILES = 2;
const MAX_ENTRY_NAME = 120;

export const ACCEPTED_TYPES = new Set([
  "image/gif",
  "image/jpeg",
  "image/png",
  "image/webp",
  "video/mp4",
  "video/quicktime",
  "video/webm",
  "application/zip",
  "application/x-7z-compressed",
  "application/x-rar-compressed",
  "application/vnd.rar",
  "text/plain",
  "application/json",
  "application/x-ndjson",
]);

const EXTENSION_TYPES: Record<string, string> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  png: "image/png",
  webp: "image/webp",
  gif: "image/gif",
  mp4: "video/mp4",
  mov: "video/quicktime",
  webm: "video/webm",
  zip: "application/zip",
  "7z": "application/x-7z-compressed",
  rar: "application/vnd.rar",
  log: "text/plain",
  txt: "text/plain",
  jsonl: "application/x-ndjson",
};

const extensionOf = (name: string) => {
  const i = name.lastIndexOf(".");
  return i > 0 ? name.slice(i + 1).toLowerCase() : "";
};

/** The MIME type of a dropped file, from its extension ("" when unknown). */
export const typeOfName = (name: string) => EXTENSION_TYPES[extensionOf(name)] ?? "";

export type PreviewKind = "image" | "video" | "log" | "other";
const IMAGE_EXT = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "heif", "avif"]);
const VIDEO_EXT = new Set(["mp4", "mov", "webm", "m4v", "avi", "mkv", "wmv", "flv", "mpeg", "mpg"]);
export function previewKindOf(name: string, type: string): PreviewKind {
  const ext = extensionOf(name);
  if (type.startsWith("image/") || IMAGE_EXT.has(ext)) return "image";
  if (type.startsWith("video/") || VIDEO_EXT.has(ext)) return "video";
  if (["log", "txt", "jsonl"].includes(ext)) return "log";
  return "other";
}

export type RejectReason = "type" | "size" | "count";

/** Splits new files into the accepted ones and the reasons of the rest. */
export function screenFiles<F extends { type: string; size: number }>(
  files: F[],
  alreadyAttached: number,
): { accepted: F[]; rejected: Record<RejectReason, number> } {
  const accepted: F[] = [];
  const rejected: Record<RejectReason, number> = { type: 0, size: 0, count: 0 };
  for (const f of files) {
    if (f.type && !ACCEPTED_TYPES.has(f.type)) rejected.type++;
    else if (f.size > MAX_ATTACHMENT_BYTES) rejected.size++;
    else if (alreadyAttached + accepted.length >= MAX_ATTACHMENTS) rejected.count++;
    else accepted.push(f);
  }
  return { accepted, rejected };
}

export function rejectionLine(rejected: Record<RejectReason, number>, language: string): string {
  const zh = language === "zh";
  const reasons: string[] = [];
  if (rejected.type)
    reasons.push(zh ? "仅支持常见图片、视频、压缩包格式" : "only common image/video/archive MIME types are supported");
  if (rejected.size) reasons.push(zh ? "单文件不能超过 10MB" : "each file must be 10MB or smaller");
  if (rejected.count)
    reasons.push(zh ? "最多上传 " + MAX_ATTACHMENTS + " 个文件" : "up to " + MAX_ATTACHMENTS + " files are allowed");
  if (!reasons.length) return "";
  return zh ? "部分文件未添加：" + reasons.join("；") + "。" : "Some files were not added: " + reasons.join("; ") + ".";
}

/** An entry's file name: no path separators, reserved or control characters, nor edge dots. */
export function sanitizeEntryName(name: string, fallback: string): string {
  let n = (name ?? "").normalize("NFKC");
  n = n.replace(/[/\\<>:"|?*\u0000-\u001f\u007f-\u009f]/g, "_");
  n = n.replace(/\s+/g, " ");
  n = n.replace(/^\.+|\.+$/g, "");
  n = n.trim().replace(/^\.+|\.+$/g, "");
  if (n.length > MAX_ENTRY_NAME) n = Array.from(n).slice(0, MAX_ENTRY_NAME).join("").slice(0, MAX_ENTRY_NAME);
  return n || fallback;
}

/** A name not yet taken: "-1", "-2", ... before the extension. */
export function uniqueEntryName(name: string, taken: Set<string>, now: () => number = Date.now): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot) : "";
  for (let i = 1; i <= 9999; i++) {
    const candidate = `${stem}-${i}${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
  return `${stem}-${now()}${ext}`;
}

const pad = (n: number, w = 2) => String(Math.abs(n)).padStart(w, "0");

/** "<UTC time>_UTC<offset>_<user>.zip", e.g. "20261214T203000Z_UTC+0800_u_1.zip". */
export function bundleFileName(userId: string, now: Date = new Date()): string {
  const utc =
    `${now.getUTCFullYear()}${pad(now.getUTCMonth() + 1)}${pad(now.getUTCDate())}` +
    `T${pad(now.getUTCHours())}${pad(now.getUTCMinutes())}${pad(now.getUTCSeconds())}Z`;
  const offsetMin = -now.getTimezoneOffset();
  const sign = offsetMin < 0 ? "-" : "+";
  const offset = `UTC${sign}${pad(Math.floor(Math.abs(offsetMin) / 60))}${pad(Math.abs(offsetMin) % 60)}`;
  const user = (userId ?? "").replace(/[^A-Za-z0-9_-]+/g, "_").replace(/^_+|_+$/g, "") || "anonymous";
  return `${utc}_${offset}_${user}.zip`;
}

export interface BundleAttachment {
  name: string;
  bytes: Uint8Array;
  lastModified: number;
}
export interface BundleLog {
  name: string;
  bytes: Uint8Array;
}

/** The archive's entries in order: description, attachments, non-empty logs. */
export function bundleEntries(
  description: string,
  attachments: BundleAttachment[],
  logs: BundleLog[],
  now: number = Date.now(),
): { path: string; bytes: Uint8Array; mtime: number }[] {
  const out: { path: string; bytes: Uint8Array; mtime: number }[] = [
    { path: "description.txt", bytes: new TextEncoder().encode(description.trim() + "\n"), mtime: now },
  ];
  const taken = new Set<string>();
  for (const a of attachments) {
    const name = uniqueEntryName(sanitizeEntryName(a.name, "attachment.bin"), taken);
    taken.add(name);
    out.push({ path: "attachments/" + name, bytes: a.bytes, mtime: a.lastModified > 0 ? a.lastModified : now });
  }
  const takenLogs = new Set<string>();
  for (const l of logs) {
    if (!l.bytes.length) continue;
    const name = uniqueEntryName(sanitizeEntryName(l.name, "runtime.log"), takenLogs);
    takenLogs.add(name);
    out.push({ path: "logs/" + name, bytes: l.bytes, mtime: now });
  }
  return out;
}

export function buildBundleZip(entries: { path: string; bytes: Uint8Array; mtime: number }[]): Uint8Array {
  const files: Zippable = {};
  // The ZIP format keeps local times from 1980 on; older stamps are moved up to that.
  const floor = new Date(1980, 0, 2).getTime();
  for (const e of entries) files[e.path] = [e.bytes, { level: 6, mtime: new Date(Math.max(e.mtime, floor)) }];
  return zipSync(files);
}
