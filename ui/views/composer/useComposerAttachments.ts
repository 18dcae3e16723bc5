// The composer's attachment list and every way into it: the attach button, files dropped on the
// window (the shell's drag-and-drop events) or on the page, and pasted files.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type RefObject,
} from "react";
import { appLogger } from "../../platform/logger";
import { loadShellApi, shellInvoke } from "../../transport/shell";
import { useTranslate } from "../../stores/texts";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import {
  attachErrorText,
  emptyAttachError,
  MAX_CLIPBOARD_BYTES,
  mergeBatch,
  type AttachError,
  type Batch,
  type ComposerAttachment,
} from "../../stores/attachments";
import { attachFromBrowserFiles, attachFromPaths, attachFromPicker } from "../../stores/attachmentFiles";
import { AttachmentDrafts } from "./attachmentDrafts";
import { draftMovesAlong } from "./draftKeys";

const log = appLogger.child({ component: "attachments" });
const GENERIC_CLIPBOARD_IMAGE = /^(\d{3}-)?image([ _-]*\(\d+\))?\.(png|jpe?g|gif|webp|bmp|tiff?)$/i;

function renameClipboardImage(file: File): File {
  if (!GENERIC_CLIPBOARD_IMAGE.test(file.name)) return file;
  const fromName = /\.([a-z]+)$/i.exec(file.name)?.[1]?.toLowerCase();
  const fromMime = /^image\/([a-z0-9.+-]+)/i.exec(file.type)?.[1]?.toLowerCase();
  const ext = (fromName ?? fromMime ?? "png").replace(/^jpeg$/, "jpg");
  const rand = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return new File([file], `screenshot-${Date.now()}-${rand}.${ext}`, { type: file.type });
}

async function toBase64(file: File): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** `root` is the composer's element: a drop on the window counts where it lies over it. */
export function useComposerAttachments(mode: Mode, draftKey: string, root: RefObject<HTMLDivElement | null>) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const [items, setItems] = useState<ComposerAttachment[]>([]);
  const [error, setError] = useState<AttachError>(emptyAttachError);
  const [dropActive, setDropActive] = useState(false);
  const enabled = mode !== "cua";
  const drafts = useRef(new AttachmentDrafts());
  const shown = useRef({ key: draftKey, items, error });
  useLayoutEffect(() => {
    shown.current.items = items;
    shown.current.error = error;
  }, [items, error]);

  // Switching session or workspace puts this draft's attachments away and brings back the other's.
  useEffect(() => {
    const from = shown.current.key;
    if (from === draftKey) return;
    const next = drafts.current.switchDraft(
      from,
      { items: shown.current.items, error: shown.current.error },
      draftKey,
      draftMovesAlong(from, draftKey),
    );
    shown.current = { key: draftKey, items: next.items, error: next.error };
    setItems(next.items);
    setError(next.error);
  }, [draftKey]);

  const add = useCallback((batch: Batch, key: string) => {
    if (key !== shown.current.key) {
      drafts.current.addToHidden(key, batch);
      return;
    }
    setItems((current) => {
      const merged = mergeBatch(current, batch);
      setError(merged.error);
      return merged.list;
    });
  }, []);

  const run = useCallback(
    (what: string, job: () => Promise<Batch>) => {
      const key = shown.current.key;
      return job()
        .then((batch) => add(batch, key))
        .catch((e) =>
          log.warn("attachment.intake.failed", "Attach failed", { data: { source: what, error: String(e) } }),
        );
    },
    [add],
  );

  const pick = useCallback(
    () => (enabled ? run("picker", () => attachFromPicker(language)) : Promise.resolve()),
    [enabled, run, language],
  );

  // Whether a window position lies over the composer (the drop target must be topmost there).
  const overComposer = useCallback(
    (pos?: { x: number; y: number }) => {
      const el = root.current;
      if (!el || !pos) return false;
      const ratio = window.devicePixelRatio || 1;
      for (const [x, y] of [
        [pos.x, pos.y],
        [pos.x / ratio, pos.y / ratio],
      ]) {
        const hit = document.elementFromPoint(x, y);
        if (hit && el.contains(hit) && !hit.closest("[data-template-file-drop-zone]")) return true;
      }
      return false;
    },
    [root],
  );

  useEffect(() => {
    if (!enabled) return;
    const api = loadShellApi();
    if (!api) return;
    const offs: (() => void)[] = [];
    let alive = true;
    const on = (event: string, fn: (p: { paths?: string[]; position?: { x: number; y: number } }) => void) =>
      api.listen(event, (e) => fn((e.payload ?? {}) as never)).then((off) => (alive ? offs.push(off) : off()));
    void on("shell:drag-enter", (p) => setDropActive(overComposer(p.position)));
    void on("shell:drag-over", (p) => setDropActive(overComposer(p.position)));
    void on("shell:drag-leave", () => setDropActive(false));
    void on("shell:drag-drop", (p) => {
      setDropActive(false);
      if (p.paths?.length && overComposer(p.position)) void run("drop", () => attachFromPaths(p.paths ?? []));
    });
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, [enabled, overComposer, run]);

  const onPageDragOver = (e: DragEvent) => {
    if (enabled && e.dataTransfer?.types?.includes("Files")) e.preventDefault();
  };
  const onPageDrop = (e: DragEvent) => {
    if (!enabled) return;
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (!files.length) return;
    e.preventDefault();
    // Files the window shell reported by path arrive through its drop event instead.
    if (e.dataTransfer.types.includes("Files") && loadShellApi()) return;
    void run("page-drop", () => attachFromBrowserFiles(files));
  };

  const onPaste = (e: ClipboardEvent) => {
    if (!enabled) return;
    const data = e.clipboardData;
    const files = Array.from(data?.files ?? []).map(renameClipboardImage);
    const types = Array.from(data?.types ?? []).map((x) => x.toLowerCase());
    const uriList = types.includes("text/uri-list") ? data.getData("text/uri-list") : "";
    const takeOver =
      files.length > 0 ||
      types.some((x) => x === "files" || x.includes("file-url") || x.includes("nsfilenames") || x.includes("finder")) ||
      /^file:/m.test(uriList);
    if (!takeOver) return;
    e.preventDefault();
    void run("paste", async () => {
      try {
        const paths = await shellInvoke("read_clipboard_file_paths", {});
        if (Array.isArray(paths) && paths.length) return attachFromPaths(paths);
      } catch (err) {
        log.warn("attachment.paste.paths_failed", "Reading clipboard file paths failed", {
          data: { error: String(err) },
        });
      }
      if (files.length) {
        try {
          const total = files.reduce((n, f) => n + f.size, 0);
          if (total > MAX_CLIPBOARD_BYTES) throw new Error("clipboard files are too large to materialize");
          const payload = await Promise.all(
            files.map(async (f) => ({ name: f.name || "clipboard-file", dataBase64: await toBase64(f) })),
          );
          const paths = await shellInvoke("materialize_clipboard_files", { files: payload });
          if (Array.isArray(paths) && paths.length) return attachFromPaths(paths);
        } catch (err) {
          log.warn("attachment.paste.materialize_failed", "Saving pasted files failed", {
            data: { error: String(err) },
          });
        }
      }
      return attachFromBrowserFiles(files);
    });
  };

  return {
    items,
    dropActive,
    pick,
    onPaste,
    onPageDragOver,
    onPageDrop,
    remove: (id: string) => setItems((list) => list.filter((a) => a.id !== id)),
    /** Empties a draft: the shown one, or the one a send started from when the send moved on to a new session. */
    clear: (key = shown.current.key) => {
      drafts.current.forget(key);
      if (key !== shown.current.key) return;
      shown.current.items = [];
      shown.current.error = emptyAttachError();
      setItems([]);
      setError(emptyAttachError());
    },
    clearError: () => setError(emptyAttachError()),
    errorText: attachErrorText(error, t, language === "zh"),
  };
}

export type ComposerAttachments = ReturnType<typeof useComposerAttachments>;
