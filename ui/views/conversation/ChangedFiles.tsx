// The files a turn changed, with ways to open them or copy their path. Paths come from the
// engine and are checked before they are handed to the shell.
import { useMemo, useState } from "react";
import { Copy, ExternalLink, FileText } from "lucide-react";
import { openPathDefault } from "../../bridge/opener";
import { safeLocalPath } from "../../bridge/checks";
import { useTranslate } from "../../i18n";
import type { ChangeRecord } from "../../stores/messages";
import { copyText } from "../copy";
import { detectOutputFiles } from "./outputFiles";

const WORKING_PARTS = new Set([".halvon_working", "halvon_working", ".halvon", "halvon_attachments"]);

export interface FileEntry {
  filePath: string;
  type: string;
  additions: number;
  deletions: number;
}

/** One entry per file: working copies and intermediate files left out, a create then delete cancels. */
export function changedFiles(changes: ChangeRecord[] | undefined): FileEntry[] {
  const byPath = new Map<string, FileEntry>();
  for (const c of changes ?? []) {
    const path = typeof c.filePath === "string" ? c.filePath : "";
    if (!path || c.fileRole === "intermediate" || c.fileRole === "input_copy") continue;
    if (
      path
        .replace(/\\/g, "/")
        .split("/")
        .some((part) => WORKING_PARTS.has(part))
    )
      continue;
    const stats = (c.stats ?? {}) as { additions?: number; deletions?: number };
    const type = c.type === "create" || c.type === "delete" ? c.type : "edit";
    const prev = byPath.get(path);
    if (prev && prev.type === "create" && type === "delete") {
      byPath.delete(path);
      continue;
    }
    byPath.set(path, {
      filePath: path,
      type: prev?.type === "create" ? "create" : type,
      additions: (prev?.additions ?? 0) + (Number.isFinite(stats.additions) ? stats.additions! : 0),
      deletions: (prev?.deletions ?? 0) + (Number.isFinite(stats.deletions) ? stats.deletions! : 0),
    });
  }
  return [...byPath.values()];
}

function FileRow({ entry }: { entry: FileEntry }) {
  const t = useTranslate();
  const name = entry.filePath.split(/[\\/]/).pop() ?? entry.filePath;
  const openable = safeLocalPath(entry.filePath) !== null && entry.type !== "delete";
  return (
    <div className="file-row" data-testid="changed-file">
      <FileText size={14} />
      <span className="file-name" title={entry.filePath}>
        {name}
      </span>
      {entry.type !== "delete" && <span className="adds">+{entry.additions}</span>}
      <span className="dels">-{entry.type === "delete" ? Math.max(1, entry.deletions) : entry.deletions}</span>
      {openable && (
        <button
          type="button"
          className="icon-button"
          title={t("diff.open")}
          onClick={() => void openPathDefault(entry.filePath).catch(() => undefined)}
        >
          <ExternalLink size={12} />
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        title={t("diff.copyPath")}
        onClick={() => void copyText(entry.filePath)}
      >
        <Copy size={12} />
      </button>
    </div>
  );
}

/** The recorded changes, then the documents the text says it wrote (each path once). */
export function messageFiles(changes: ChangeRecord[] | undefined, text: string): FileEntry[] {
  const files = changedFiles(changes);
  if (!text) return files;
  const dirs = files.map((f) => f.filePath.replace(/[\\/][^\\/]*$/, "")).filter(Boolean);
  for (const d of detectOutputFiles(text, dirs)) {
    if (files.some((f) => f.filePath === d.filePath)) continue;
    files.push({ filePath: d.filePath, type: "create", additions: 0, deletions: 0 });
  }
  return files;
}

export function ChangedFilesCard({ changes, text = "" }: { changes: ChangeRecord[] | undefined; text?: string }) {
  const t = useTranslate();
  const [expanded, setExpanded] = useState(false);
  const files = useMemo(() => messageFiles(changes, text), [changes, text]);
  if (!files.length) return null;
  const shown = files.length > 3 && !expanded ? files.slice(0, 3) : files;
  const adds = files.reduce((n, f) => n + f.additions, 0);
  const dels = files.reduce((n, f) => n + f.deletions, 0);
  return (
    <div className="changed-files" data-testid="changed-files">
      <div className="changed-files-title">
        {t("message.changedFiles.title", { count: files.length })}
        {files.length >= 3 && (
          <span className="muted">
            {" "}
            +{adds} -{dels}
          </span>
        )}
      </div>
      {shown.map((f) => (
        <FileRow key={f.filePath} entry={f} />
      ))}
      {files.length > 3 && (
        <button type="button" className="link-button" onClick={() => setExpanded(!expanded)}>
          {expanded
            ? t("message.generatedFiles.collapse")
            : t("message.generatedFiles.collapsedCount", { count: files.length - 3 })}
        </button>
      )}
    </div>
  );
}
