// The review dialog of one file: a line diff of what was there before and what is there now.
import * as Dialog from "@radix-ui/react-dialog";
import { diffLines } from "diff";
import { useMemo } from "react";
import { useTranslate } from "../../stores/texts";
import { splitLines } from "../../transport/generated/lineStats";
import { useUIStore } from "../../stores/ui";
import { fileName } from "./visibility";
import "./changes.css";

interface Segment {
  before: string;
  after: string;
  label?: string;
  source?: "halvon" | "external";
}

type Row = { kind: "add" | "del" | "same"; text: string; external: boolean };

function rowsOf(before: string, after: string, externalLines: Set<string>): Row[] {
  const rows: Row[] = [];
  for (const part of diffLines(before, after)) {
    const kind = part.added ? "add" : part.removed ? "del" : "same";
    for (const text of splitLines(part.value))
      rows.push({ kind, text, external: kind === "add" && externalLines.has(text) });
  }
  return rows;
}

export function DiffModal() {
  const t = useTranslate();
  const record = useUIStore((s) => s.diffModal) as {
    filePath: string;
    before: string;
    after: string;
    segments?: Segment[];
  } | null;
  const close = useUIStore((s) => s.closeDiffModal);
  const rows = useMemo(() => {
    if (!record) return [];
    const external = new Set<string>();
    for (const s of record.segments ?? [])
      if (s.source === "external")
        for (const r of rowsOf(s.before, s.after, new Set())) if (r.kind === "add") external.add(r.text);
    return rowsOf(record.before, record.after, external);
  }, [record]);
  if (!record) return null;
  const isNew = record.before === "";
  const additions = rows.filter((r) => r.kind === "add").length;
  const deletions = rows.filter((r) => r.kind === "del").length;
  const hasExternal = rows.some((r) => r.external);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog diff-dialog" aria-describedby={undefined} data-testid="diff-modal">
          <Dialog.Title>
            {isNew
              ? t("diff.newFile", {
                  lines: splitLines(record.after).length,
                  size: (new Blob([record.after]).size / 1024).toFixed(1),
                })
              : t("diff.changes", { fileName: fileName(record.filePath) })}
          </Dialog.Title>
          <div className="muted diff-path">{record.filePath}</div>
          {!isNew && (
            <div className="diff-stats">
              <span className="add">+{additions}</span> <span className="del">-{deletions}</span>
            </div>
          )}
          {hasExternal && <div className="muted">{t("diff.externalLegend")}</div>}
          <pre className="diff-view" data-testid="diff-view">
            {rows.map((r, i) => (
              <div key={i} className={`diff-line ${r.kind}${r.external ? " external" : ""}`}>
                <span className="diff-mark">{r.kind === "add" ? "+" : r.kind === "del" ? "-" : " "}</span>
                {r.text}
              </div>
            ))}
          </pre>
          <div className="dialog-actions">
            <button type="button" className="secondary-button" onClick={close}>
              {t("diff.close")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
