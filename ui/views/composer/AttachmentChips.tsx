// The attachments under the composer's input: name, size and parse state, with a remove button.
import { AlertCircle, CheckCircle2, FileText, Image as ImageIcon, X } from "lucide-react";
import { useTranslate } from "../../stores/texts";
import type { ComposerAttachment } from "../../stores/attachments";

export function formatSize(bytes: number): string {
  if (!bytes) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** How a parsed attachment was read: its parser's name, and whether that was on this machine. */
export function parsedBy(a: ComposerAttachment): { parser: string; local: boolean } | null {
  const parser = typeof a.parsed?.parser === "string" ? a.parsed.parser : "";
  if (!parser) return null;
  return { parser, local: /(^|\+)local-/.test(parser) };
}

export function AttachmentChip({ a, onRemove }: { a: ComposerAttachment; onRemove?: () => void }) {
  const t = useTranslate();
  const state = a.parseStatus === "error" ? "error" : a.parseStatus === "ready" ? "ready" : "pending";
  const way = state === "ready" ? parsedBy(a) : null;
  return (
    <span className={`chip attachment-chip ${state}`} data-testid="attachment-chip" data-parse-state={state}>
      {a.type === "image" ? <ImageIcon size={12} /> : <FileText size={12} />}
      <span className="chip-name">{a.name}</span>
      {a.size > 0 && <span className="chip-size">{formatSize(a.size)}</span>}
      {state === "ready" && (
        <span title={way ? `${t("attachments.parsed")} (${way.parser})` : t("attachments.parsed")}>
          <CheckCircle2 size={12} />
        </span>
      )}
      {way?.local && (
        <span className="chip-parsed-by" data-testid="attachment-parsed-by" title={way.parser}>
          {t("attachments.parsedLocal")}
        </span>
      )}
      {state === "error" && (
        <span className="chip-error" data-testid="attachment-error" title={a.parseError}>
          <AlertCircle size={12} /> {t("attachments.parseFailed", { error: a.parseError ?? "" })}
        </span>
      )}
      {onRemove && (
        <button type="button" className="chip-remove" aria-label={t("attachments.remove")} onClick={onRemove}>
          <X size={12} />
        </button>
      )}
    </span>
  );
}

export function AttachmentChips({ items, onRemove }: { items: ComposerAttachment[]; onRemove?: (id: string) => void }) {
  if (!items.length) return null;
  return (
    <div className="attachment-chips" data-testid="attachment-chips">
      {items.map((a) => (
        <AttachmentChip key={a.id} a={a} onRemove={onRemove ? () => onRemove(a.id) : undefined} />
      ))}
    </div>
  );
}
