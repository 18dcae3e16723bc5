// Each composer draft (a session, or a workspace before its first message) keeps its own
// attachments and attachment error, just as it keeps its own unsent text.
import {
  emptyAttachError,
  mergeBatch,
  type AttachError,
  type Batch,
  type ComposerAttachment,
} from "../../stores/attachments";

export interface DraftAttachments {
  items: ComposerAttachment[];
  error: AttachError;
}

const emptyDraft = (): DraftAttachments => ({ items: [], error: emptyAttachError() });

export class AttachmentDrafts {
  private readonly kept = new Map<string, DraftAttachments>();

  /**
   * Puts away what `from` shows now and gives back what `to` held when it was left; with
   * `movesAlong` (draftMovesAlong), what is shown goes along to a `to` that holds no files.
   */
  switchDraft(from: string, shown: DraftAttachments, to: string, movesAlong = false): DraftAttachments {
    if (from === to) return shown;
    if (movesAlong && !this.kept.get(to)?.items.length) {
      this.kept.delete(from);
      this.kept.delete(to);
      return shown;
    }
    this.kept.set(from, shown);
    const next = this.kept.get(to) ?? emptyDraft();
    this.kept.delete(to);
    return next;
  }

  /** A batch read for a draft that is no longer shown (the user switched while it was read). */
  addToHidden(key: string, batch: Batch): void {
    const merged = mergeBatch(this.kept.get(key)?.items ?? [], batch);
    this.kept.set(key, { items: merged.list, error: merged.error });
  }

  forget(key: string): void {
    this.kept.delete(key);
  }
}
