import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, shellError } from "../../test-support/fakeShell";
import { resetBridgeForTests } from "../../transport/invoke";
import { useSessionStore } from "../../stores/session";
import { useUIStore } from "../../stores/ui";
import { storedParseNotices } from "../../stores/parseHistory";
import { sendComposerMessage } from "./send";
import { attachErrorText, binaryPlaceholder, mergeBatch, type ComposerAttachment } from "../../stores/attachments";
import { attachFromPaths } from "../../stores/attachmentFiles";
import { isParseCandidate } from "../../sync/attachmentParse";

const file = (name: string, extra: Partial<ComposerAttachment> = {}): ComposerAttachment => ({
  id: "",
  name,
  type: "file",
  mimeType: "text/plain",
  size: 10,
  content: name,
  ...extra,
});

beforeEach(() => {
  resetBridgeForTests();
  useUIStore.setState({ activeMode: "chat", workDir: null, language: "en" });
  useSessionStore.setState({
    streaming: {},
    messages: {},
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
  });
});

describe("the attachment gate", () => {
  it("skips duplicates, refuses past ten and names what it refused", () => {
    const first = mergeBatch([], { items: [file("a.txt"), file("a.txt")], oversized: [] });
    expect(first.list).toHaveLength(1);
    expect(first.list[0].id).toMatch(/^att_[0-9a-z]+_[0-9a-z]{6}$/);
    const many = Array.from({ length: 14 }, (_, i) => file(`f${i}.txt`));
    const second = mergeBatch(first.list, { items: many, oversized: [{ name: "big.png", size: 12.5 * 1024 * 1024 }] });
    expect(second.list).toHaveLength(10);
    expect(second.error.ignoredAttachmentNames).toEqual(["f9.txt", "f10.txt", "f11.txt", "f12.txt", "f13.txt"]);
    const t = (k: string, v?: Record<string, string | number>) => `${k}${JSON.stringify(v ?? {})}`;
    const line = attachErrorText(second.error, t, false);
    expect(line).toContain('"name":"big.png","sizeMB":"12.5","maxMB":10');
    expect(line).toContain('"ignored":"f9.txt, f10.txt, f11.txt, f12.txt (5 total)"');
  });

  it("numbers clipboard files on from the highest number present", () => {
    const dir = "/tmp/halvon-clipboard-files/x/";
    const { list } = mergeBatch([file("002-old.png", { path: dir + "old.png" })], {
      items: [file("003-shot.png", { path: dir + "shot.png" }), file("notes.txt", { path: "/home/u/notes.txt" })],
      oversized: [],
    });
    expect(list.map((a) => a.name)).toEqual(["002-old.png", "003-shot.png", "notes.txt"]);
  });

  it.each([
    [
      "report.pdf",
      "pdf",
      "/d/report.pdf",
      "12.0",
      "[Attached binary file: report.pdf (12.0 KB, .pdf)]\nFull path: /d/report.pdf\nUse SearchDoc to locate relevant pages, then ReadPDF for exact text or figures.",
    ],
    [
      "blob",
      "",
      undefined,
      undefined,
      "[Attached binary file: blob]\nFull path: unavailable (dropped/pasted by browser sandbox).\nUse Read for text-like formats.",
    ],
  ])("describes the binary file %s", (name, ext, path, kb, text) => {
    expect(binaryPlaceholder(name, ext, path, kb)).toBe(text);
  });

  it.each([
    [file("a.pdf", { size: 100 * 1024 * 1024 }), false],
    [file("a.pdf", { size: 100 * 1024 * 1024 - 1 }), true],
    [file("a.png"), false],
    [file("a.svg"), true],
    [file("a.txt", { parsed: {} }), false],
    [file("a.txt", { type: "image" }), false],
  ])("parse candidate %#", (a, expected) => {
    expect(isParseCandidate(a)).toBe(expected);
  });

  it("reads dropped paths by kind: text inline, binaries as a placeholder, big files refused unread", async () => {
    const files: Record<string, { size: number; bytes?: number[] }> = {
      "/d/notes.txt": { size: 5, bytes: [...new TextEncoder().encode("hello")] },
      "/d/report.pdf": { size: 2048 },
      "/d/huge.png": { size: 10 * 1024 * 1024 + 1 },
      "/d/huge.log": { size: 60 * 1024 * 1024 },
    };
    const shell = installFakeShell({
      renderer_fs_stat: (a) => ({ isFile: true, isDirectory: false, size: files[String(a.path)].size }),
      renderer_fs_read_file: (a) => files[String(a.path)].bytes,
    });
    const batch = await attachFromPaths(Object.keys(files));
    expect(shell.calls("renderer_fs_allow_paths")[0].args.items).toHaveLength(4);
    expect(batch.items.map((a) => [a.name, a.type, a.mimeType, a.size, a.content?.split("\n")[0]])).toEqual([
      ["notes.txt", "file", "text/plain", 5, "hello"],
      ["report.pdf", "file", "application/octet-stream", 2048, "[Attached binary file: report.pdf (2.0 KB, .pdf)]"],
      ["huge.log", "file", "text/plain", 60 * 1024 * 1024, "[Attached file: huge.log]"],
    ]);
    expect(batch.oversized).toEqual([{ name: "huge.png", size: 10 * 1024 * 1024 + 1 }]);
    // Only the small text file was read: the sizes were checked first.
    expect(shell.calls("renderer_fs_read_file").map((c) => c.args.path)).toEqual(["/d/notes.txt"]);
  });
});

describe("parsing before the send", () => {
  it("parses each file once, sends the parse records and marks a failure on its attachment", async () => {
    const shell = installFakeShell({
      parse_attachment_for_context: (a) => {
        const att = a.attachment as { name: string };
        if (att.name === "bad.pdf") throw shellError("failed", "OCR returned 413 Payload Too Large: too big");
        return {
          status: "ready",
          parser: "native-text",
          cacheKey: "k",
          fromCache: att.name === "b.txt",
          contentPath: "/c",
        };
      },
    });
    const list = mergeBatch([], {
      items: [
        file("a.txt", { path: "/d/a.txt" }),
        file("b.txt"),
        file("bad.pdf", { content: binaryPlaceholder("bad.pdf", "pdf", "/d/bad.pdf"), path: "/d/bad.pdf" }),
        file("pic.png", { type: "image", data: "data:image/png;base64,AA==" }),
      ],
      oversized: [],
    }).list;
    await sendComposerMessage("what do these say?", list);
    const sent = shell.calls("send_message")[0].args.attachments as ComposerAttachment[];
    expect(sent.map((a) => [a.name, a.parseStatus ?? null])).toEqual([
      ["a.txt", "ready"],
      ["b.txt", "ready"],
      ["bad.pdf", "error"],
      ["pic.png", null],
    ]);
    expect(sent[0].parsed).toMatchObject({ contentPath: "/c" });
    expect(sent[0].content).toBeUndefined();
    expect(sent[2].parseError).toBe("OCR returned 413 Payload Too Large: too big");
    expect(shell.calls("parse_attachment_for_context")).toHaveLength(3);
    expect(shell.calls("renderer_fs_allow_paths").map((c) => c.args.items)).toContainEqual([
      { path: "/d/a.txt", recursive: false },
    ]);
    const sid = useSessionStore.getState().activeSessionId.chat!;
    const msgs = useSessionStore.getState().messages[sid];
    const card = msgs.find((m) => m.toolCalls?.[0]?.name === "ParseAttachment")!;
    expect(card.uiOnly).toBe(true);
    expect(card.toolCalls![0].status).toBe("error");
    expect(card.toolResults![0].output.split("\n")).toEqual([
      "Parse complete: success 2, failed 1, total 3",
      "- a.txt: parsed",
      "- b.txt: cache-hit",
      "- bad.pdf: error (OCR returned 413 Payload Too Large: too big)",
    ]);
    const user = msgs.find((m) => m.role === "user")!;
    expect((user.attachments as ComposerAttachment[])[2].parseStatus).toBe("error");
  });

  it("keeps the card in the parse history while it runs and as it ends", async () => {
    localStorage.clear();
    let release: (v: unknown) => void = () => {};
    const shell = installFakeShell({
      parse_attachment_for_context: () =>
        new Promise((resolve) => {
          release = resolve;
        }),
    });
    const list = mergeBatch([], { items: [file("a.txt", { path: "/d/a.txt" })], oversized: [] }).list;
    const sending = sendComposerMessage("read it", list);
    await vi.waitFor(() => expect(shell.calls("parse_attachment_for_context")).toHaveLength(1));
    const sid = useSessionStore.getState().activeSessionId.chat!;
    const running = storedParseNotices(sid);
    expect(running.map((m) => [m.toolCalls?.[0].status, m.toolCalls?.[0].lastStatusText])).toEqual([
      ["running", "Attachment parsing (0/1): a.txt"],
    ]);
    release({ status: "ready", parser: "native-text", cacheKey: "k" });
    await sending;
    const card = useSessionStore.getState().messages[sid].find((m) => m.id === running[0].id);
    expect(storedParseNotices(sid)).toEqual([card]);
    expect(card?.toolCalls?.[0].status).toBe("complete");
  });
});
