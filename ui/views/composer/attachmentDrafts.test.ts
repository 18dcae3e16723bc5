import { describe, expect, it } from "vitest";
import { AttachmentDrafts } from "./attachmentDrafts";
import { emptyAttachError, type ComposerAttachment } from "../../stores/attachments";

const att = (name: string): ComposerAttachment => ({
  id: `id_${name}`,
  name,
  type: "file",
  mimeType: "text/plain",
  size: 1,
  content: name,
});
const A = "chat::session::a";
const B = "chat::session::b";
const W = "cowork::workspace::/w";

describe("attachments kept per composer draft", () => {
  it("gives each draft back what it held, and a new draft nothing", () => {
    const drafts = new AttachmentDrafts();
    const inA = {
      items: [att("a.txt")],
      error: { ...emptyAttachError(), ignoredAttachmentNames: ["x"], currentCount: 1 },
    };
    const b = drafts.switchDraft(A, inA, B);
    expect(b).toEqual({ items: [], error: emptyAttachError() });
    const w = drafts.switchDraft(B, { items: [att("b.md")], error: emptyAttachError() }, W);
    expect(w.items).toEqual([]);
    expect(drafts.switchDraft(W, w, A)).toEqual(inA);
    expect(drafts.switchDraft(A, inA, B).items.map((x) => x.name)).toEqual(["b.md"]);
    expect(drafts.switchDraft(B, b, B)).toBe(b);
  });

  it("files read for a draft that was left go into that draft, under the usual limits", () => {
    const drafts = new AttachmentDrafts();
    drafts.switchDraft(A, { items: [att("one.txt")], error: emptyAttachError() }, B);
    const many = Array.from({ length: 10 }, (_, i) => att(`f${i}.txt`));
    drafts.addToHidden(A, { items: [att("one.txt"), ...many], oversized: [] });
    const back = drafts.switchDraft(B, { items: [], error: emptyAttachError() }, A);
    expect(back.items.map((x) => x.name)).toEqual(["one.txt", ...many.slice(0, 9).map((x) => x.name)]);
    expect(back.error.ignoredAttachmentNames).toEqual(["f9.txt"]);
  });

  it("a forgotten draft comes back empty", () => {
    const drafts = new AttachmentDrafts();
    drafts.switchDraft(W, { items: [att("sent.txt")], error: emptyAttachError() }, A);
    drafts.forget(W);
    expect(drafts.switchDraft(A, { items: [], error: emptyAttachError() }, W).items).toEqual([]);
  });

  it("files attached before a folder was chosen go along to a draft without files of its own", () => {
    const drafts = new AttachmentDrafts();
    const noFolder = "cowork::workspace::__no_workdir__";
    const shown = { items: [att("plan.md")], error: emptyAttachError() };
    expect(drafts.switchDraft(noFolder, shown, "cowork::session::s1", true)).toBe(shown);
    // Nothing stays behind to come back later.
    expect(drafts.switchDraft("cowork::session::s1", shown, noFolder).items).toEqual([]);
    // A draft that holds files of its own keeps them.
    const own = { items: [att("own.txt")], error: emptyAttachError() };
    drafts.switchDraft("cowork::session::s2", own, "cowork::session::s3");
    expect(drafts.switchDraft(noFolder, shown, "cowork::session::s2", true)).toEqual(own);
  });
});
