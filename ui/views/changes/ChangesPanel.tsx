// The session's net file changes: per-file undo and Undo All (each armed by a first click and
// confirmed by a second), the review dialog, and the dialog for undos that were refused.
import * as Dialog from "@radix-ui/react-dialog";
import { RotateCcw } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslate } from "../../stores/texts";
import { useChangeStore, type Change } from "../../stores/changes";
import type { Mode } from "../../stores/types";
import { useUIStore } from "../../stores/ui";
import { chainOf, readCurrent } from "./diskCheck";
import { undoAllFiles, undoFile } from "./undo";
import { fileName, isShownChange } from "./visibility";
import "./changes.css";

const EMPTY: Change[] = [];

/** A button that acts only on its second click; a click anywhere else disarms it. */
export function useTwoClick(): [string | null, (id: string) => boolean] {
  const [armed, setArmed] = useState<string | null>(null);
  useEffect(() => {
    if (!armed) return;
    const disarm = () => setArmed(null);
    const t = setTimeout(() => document.addEventListener("click", disarm, { once: true }), 0);
    return () => {
      clearTimeout(t);
      document.removeEventListener("click", disarm);
    };
  }, [armed]);
  const click = (id: string) => {
    if (armed === id) {
      setArmed(null);
      return true;
    }
    setArmed(id);
    return false;
  };
  return [armed, click];
}

export function useShownChanges(sessionId: string | null, mode: Mode) {
  const nets = useChangeStore((s) => (sessionId ? (s.changes[sessionId] ?? EMPTY) : EMPTY));
  const overrides = useChangeStore((s) => (sessionId ? s.displayOverrides[sessionId] : undefined));
  const shown = nets.filter((c) => isShownChange(c, mode));
  return { shown: shown.map((c) => overrides?.[c.filePath] ?? c), nets: shown, hidden: nets.length - shown.length };
}

export function UndoBlockedDialog({ files, onClose }: { files: string[]; onClose: () => void }) {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  if (!files.length) return null;
  const names = files.map(fileName);
  const list =
    names.length > 3
      ? t("changes.fileListMore", {
          files: names.slice(0, 3).join(language === "zh" ? "、" : ", "),
          count: names.length - 3,
        })
      : names.join(language === "zh" ? "、" : ", ");
  return (
    <Dialog.Root open onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" aria-describedby={undefined} data-testid="undo-blocked">
          <Dialog.Title>{t("changes.undoBlockedDialog.title")}</Dialog.Title>
          <p>
            {t(files.length === 1 ? "changes.undoBlockedDialog.singleDesc" : "changes.undoBlockedDialog.batchDesc", {
              files: list,
            })}
          </p>
          <div className="dialog-actions">
            <button type="button" className="secondary-button" onClick={onClose}>
              {t("changes.undoBlockedDialog.close")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export async function openReview(sessionId: string, c: Change, mode: Mode): Promise<void> {
  const s = useChangeStore.getState();
  const shownLog = (s.changeLog[sessionId] ?? []).filter((x) => isShownChange(x, mode));
  const { chain, gaps } = chainOf(shownLog, c.filePath, (x) => s.isChangeReverted(sessionId, x));
  const now = await readCurrent(c.filePath);
  const current = now ?? c.after;
  const segments: { before: string; after: string; label: string; source: "halvon" | "external" }[] = [];
  let ext = 0;
  chain.forEach((e, i) => {
    if (gaps.includes(i))
      segments.push({
        before: chain[i - 1].after,
        after: e.before ?? "",
        label: `external ${++ext}`,
        source: "external",
      });
    if (e.type !== "delete")
      segments.push({ before: e.before ?? "", after: e.after, label: `halvon ${i + 1}`, source: "halvon" });
  });
  const last = chain[chain.length - 1];
  if (last && now !== undefined && now !== last.after)
    segments.push({ before: last.after, after: now, label: `external ${++ext}`, source: "external" });
  useUIStore.getState().openDiffModal({
    filePath: c.filePath,
    before: chain[0]?.before ?? c.before ?? "",
    after: current,
    ...(segments.length > 1 ? { segments } : {}),
  });
}

export function ChangesPanel({ sessionId, mode }: { sessionId: string; mode: Mode }) {
  const t = useTranslate();
  const { shown, nets, hidden } = useShownChanges(sessionId, mode);
  const [armed, click] = useTwoClick();
  const [busy, setBusy] = useState<string | null>(null);
  const [blocked, setBlocked] = useState<string[]>([]);
  if (!shown.length)
    return (
      <div className="muted" data-testid="changes-empty">
        {t("changes.noChanges")}
        {hidden > 0 && <div>{t("changes.hiddenIntermediate", { count: hidden })}</div>}
      </div>
    );
  const names = shown.map((c) => fileName(c.filePath));
  const dup = (n: string) => names.filter((x) => x === n).length > 1;
  const undo = async (c: Change) => {
    if (!click("file:" + c.filePath)) return;
    setBusy(c.filePath);
    try {
      const r = await undoFile(sessionId, nets.find((n) => n.filePath === c.filePath) ?? c, mode);
      if ("blocked" in r) setBlocked(r.blocked);
    } finally {
      setBusy(null);
    }
  };
  const adds = shown.reduce((n, c) => n + c.stats.additions, 0);
  const dels = shown.reduce((n, c) => n + c.stats.deletions, 0);
  return (
    <div data-testid="changes-panel">
      {shown.map((c) => {
        const name = fileName(c.filePath);
        const dir = c.filePath.replace(/\\/g, "/").split("/").slice(-3, -1).join("/");
        const armedHere = armed === "file:" + c.filePath;
        return (
          <div className="change-row" key={c.filePath} data-testid="change-row">
            <button
              type="button"
              className="change-name"
              title={c.filePath}
              onClick={() => void openReview(sessionId, c, mode)}
            >
              {name} {dup(name) && <span className="change-dir">{dir}</span>}
            </button>
            {c.stats.additions > 0 && <span className="add">+{c.stats.additions}</span>}
            {c.stats.deletions > 0 && <span className="del">-{c.stats.deletions}</span>}
            <button
              type="button"
              className={"icon-button" + (armedHere ? " armed" : "")}
              title={armedHere ? t("changes.confirmUndo") : t("diff.undo")}
              aria-label={t("diff.undo")}
              data-testid="change-undo"
              disabled={busy === c.filePath}
              onClick={(e) => {
                e.stopPropagation();
                void undo(c);
              }}
            >
              <RotateCcw size={13} />
              {/* The first click only arms the button: it says so where the pointer is. */}
              {armedHere && <span>{t("changes.confirmUndo")}</span>}
            </button>
          </div>
        );
      })}
      {hidden > 0 && <div className="muted">{t("changes.hiddenIntermediate", { count: hidden })}</div>}
      <div className="change-footer">
        <span className="add">+{adds}</span> <span className="del">-{dels}</span> {t("changes.across")} {shown.length}{" "}
        {t(shown.length === 1 ? "changes.file" : "changes.files")}
      </div>
      <UndoBlockedDialog files={blocked} onClose={() => setBlocked([])} />
    </div>
  );
}

export function UndoAllButton({ sessionId, mode }: { sessionId: string; mode: Mode }) {
  const t = useTranslate();
  const [armed, click] = useTwoClick();
  const [busy, setBusy] = useState(false);
  const [blocked, setBlocked] = useState<string[]>([]);
  const { shown } = useShownChanges(sessionId, mode);
  if (!shown.length) return null;
  return (
    <>
      <button
        type="button"
        className={"secondary-button small" + (armed ? " armed" : "")}
        disabled={busy}
        data-testid="undo-all"
        onClick={async (e) => {
          e.stopPropagation();
          if (!click("all")) return;
          setBusy(true);
          try {
            const r = await undoAllFiles(sessionId, mode);
            if ("blocked" in r) setBlocked(r.blocked);
          } finally {
            setBusy(false);
          }
        }}
      >
        {armed ? t("changes.confirmUndo") : t("changes.undoAll")}
      </button>
      <UndoBlockedDialog files={blocked} onClose={() => setBlocked([])} />
    </>
  );
}
