import { describe, expect, it } from "vitest";
import { parsedBy } from "./AttachmentChips";
import type { ComposerAttachment } from "../../stores/attachments";

const withParser = (parser: unknown): ComposerAttachment => ({
  id: "1",
  name: "a.pdf",
  type: "file",
  mimeType: "application/pdf",
  size: 1,
  parseStatus: "ready",
  parsed: parser === undefined ? undefined : { parser },
});

describe("the chip's word on how a file was read", () => {
  it.each([
    ["local-pdftotext", true],
    ["local-xlsx-xml", true],
    ["converted-odt-to-docx-soffice+local-docx-xml", true],
    ["devcloud-text", false],
    ["converted-odt-to-docx-soffice+devcloud-text", false],
    ["native-text", false],
  ])("%s", (parser, local) => {
    expect(parsedBy(withParser(parser))).toEqual({ parser, local });
  });

  it("says nothing without a parser", () => {
    expect(parsedBy(withParser(undefined))).toBeNull();
    expect(parsedBy(withParser(7))).toBeNull();
  });
});
