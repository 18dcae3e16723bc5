// The files a turn changed, with ways to open them or copy their path. Paths come from the
// engine and are checked before they are handed to the shell.
import { useMemo, useState } from "react";
import { Copy, ExternalLink, FileText, Undo2 } from "lucide-react";
import { openPathDefault } from "../../transport/opener";
import { safeLocalPath } from "../../transport/checks";
import { useTranslate } from "../../stores/texts";
import type { ChangeRecord } from "../../stores/messages";
import { useChangeStore } from "../../stores/changes";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { UndoBlockedDialog, useTwoClick } from "../changes/ChangesPanel";
import { turnUndoState, undoable, undoTurn, undoTurnFile, type TurnFileUndo } from "../changes/turnUndo";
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

interface RowUndo {
  state: TurnFileUndo;
  armed: boolean;
  busy: boolean;
  onClick: () => void;
}

function UndoControl({ undo }: { undo: RowUndo }) {
  const t = useTranslate();
  if (undo.state.reverted)
    return (
      <span className="muted" data-testid="turn-undo-state">
        {t("diff.reverted")}
      </span>
    );
  if (undo.state.superseded)
    return (
      <span className="muted" data-testid="turn-undo-state" title={t("diff.supersededTip")}>
        {t("diff.superseded")}
      </span>
    );
  return (
    <button
      type="button"
      className={"icon-button" + (undo.armed ? " armed" : "")}
      data-testid="turn-undo-file"
      disabled={undo.busy}
      title={t(undo.armed ? "changes.confirmUndo" : "diff.undo")}
      aria-label={t("diff.undo")}
      onClick={undo.onClick}
    >
      <Undo2 size={12} />
      {undo.armed && <span>{t("changes.confirmUndo")}</span>}
    </button>
  );
}

function FileRow({ entry, undo }: { entry: FileEntry; undo?: RowUndo }) {
  const t = useTranslate();
  const name = entry.filePath.split(/[\\/]/).pop() ?? entry.filePath;
  const openable = safeLocalPath(entry.filePath) !== null && entry.type !== "delete";
  return (
    <div className={"file-row" + (undo?.state.reverted ? " reverted" : "")} data-testid="changed-file">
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
      {undo && <UndoControl undo={undo} />}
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

/**
 * The turn's files as the change log knows them. Every mode shows which were undone (from the
 * Changes panel too); undo from the card itself is for code mode only.
 */
function useTurnUndo(changes: ChangeRecord[] | undefined) {
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useSessionStore((s) => s.activeSessionId[mode]);
  // Follows reverts and later writes of the same files.
  const log = useChangeStore((s) => (sessionId ? s.changeLog[sessionId] : undefined));
  const reverted = useChangeStore((s) => (sessionId ? s.revertedChangeKeys[sessionId] : undefined));
  const revertedFiles = useChangeStore((s) => (sessionId ? s.revertedFiles[sessionId] : undefined));
  const state = useMemo(
    () => (sessionId ? turnUndoState(sessionId, changes) : new Map<string, TurnFileUndo>()),
    // turnUndoState reads the change store itself; these are the slices it reads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sessionId, changes, log, reverted, revertedFiles],
  );
  return { sessionId: mode === "code" ? sessionId : null, state };
}

export function ChangedFilesCard({ changes, text = "" }: { changes: ChangeRecord[] | undefined; text?: string }) {
  const t = useTranslate();
  const [expanded, setExpanded] = useState(false);
  const files = useMemo(() => messageFiles(changes, text), [changes, text]);
  const undo = useTurnUndo(changes);
  const [armed, click] = useTwoClick();
  const [busy, setBusy] = useState(false);
  const [blocked, setBlocked] = useState<string[]>([]);
  if (!files.length) return null;
  const run = async (work: () => Promise<{ blocked: string[] } | { done: true }>) => {
    setBusy(true);
    try {
      const r = await work();
      if ("blocked" in r) setBlocked(r.blocked);
    } finally {
      setBusy(false);
    }
  };
  const rowUndo = (f: FileEntry): RowUndo | undefined => {
    const state = undo.state.get(f.filePath);
    const sessionId = undo.sessionId;
    if (!state) return undefined;
    // Outside code mode a row only says that its file was undone.
    if (!sessionId) return state.reverted ? { state, armed: false, busy, onClick: () => undefined } : undefined;
    return {
      state,
      armed: armed === f.filePath,
      busy,
      onClick: () => click(f.filePath) && void run(() => undoTurnFile(sessionId, state)),
    };
  };
  const open = undo.sessionId ? [...undo.state.values()].filter(undoable) : [];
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
        <FileRow key={f.filePath} entry={f} undo={rowUndo(f)} />
      ))}
      {files.length > 3 && (
        <button type="button" className="link-button" onClick={() => setExpanded(!expanded)}>
          {expanded
            ? t("message.generatedFiles.collapse")
            : t("message.generatedFiles.collapsedCount", { count: files.length - 3 })}
        </button>
      )}
      {undo.sessionId && open.length > 0 && (
        <button
          type="button"
          className={"link-button" + (armed === "turn" ? " armed" : "")}
          data-testid="turn-undo-all"
          disabled={busy}
          onClick={() => {
            const sessionId = undo.sessionId;
            if (sessionId && click("turn")) void run(() => undoTurn(sessionId, open));
          }}
        >
          {t(armed === "turn" ? "changes.confirmUndo" : "message.changedFiles.undoThisMessage")}
        </button>
      )}
      <UndoBlockedDialog files={blocked} onClose={() => setBlocked([])} />
    </div>
  );
}
