// Reading attached files: paths from the shell (a drop, the picker, a paste), and the browser's
// own File objects, each turned into an attachment record within the read limits.
import { appLogger } from "../platform/logger";
import { shellInvoke } from "../transport/shell";
import { bytesToBase64, imageMime, scaleImageDataUrl } from "../platform/imageScaling";
import {
  baseName,
  binaryPlaceholder,
  extensionOf,
  kb,
  kindOf,
  MAX_BINARY_DATA_BYTES,
  MAX_IMAGE_BYTES,
  MAX_INLINE_CHARS,
  MAX_TEXT_READ_BYTES,
  type Batch,
  type ComposerAttachment,
} from "./attachments";

const log = appLogger.child({ component: "attachments" });

/** A text file's record: its text inline, cut at the inline limit. */
function textRecord(name: string, path: string, text: string): ComposerAttachment {
  return {
    id: "",
    name,
    type: "file",
    mimeType: "text/plain",
    size: text.length,
    path,
    content: text.slice(0, MAX_INLINE_CHARS),
  };
}

async function readBytes(path: string): Promise<Uint8Array | null> {
  try {
    const r = await shellInvoke("renderer_fs_read_file", { path });
    return Array.isArray(r) ? Uint8Array.from(r) : null;
  } catch (e) {
    log.warn("attachment.read.failed", "Attach failed: reading the file failed", { data: { error: String(e) } });
    return null;
  }
}

async function statSize(path: string): Promise<number | undefined> {
  try {
    const s = await shellInvoke("renderer_fs_stat", { path });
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
      batch.items.push(textRecord(name, path, text));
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
    if (Array.isArray(r) && r.length && r.every((p) => typeof p === "string")) paths = r;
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
          ? textRecord(name, path, text)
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
