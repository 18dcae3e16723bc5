import { describe, expect, it } from "vitest";
import { safeExternalUrl, safeLocalPath } from "./checks";

describe("checks on engine-made values", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080/"],
    ["mailto:team@example.com", "mailto:team@example.com"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["data:text/html,hi", null],
    ["tel:123", null],
    ["https://user:pw@example.com/", null],
    ["/relative", null],
    ["https://a.com/\nx", null],
    [42, null],
  ])("link %j opens as %j", (url, out) => expect(safeExternalUrl(url)).toBe(out));

  it.each([
    ["/home/a/report.docx", "/home/a/report.docx"],
    ["~/out.txt", "~/out.txt"],
    ["relative/x", null],
    ["file:///x", null],
    ["/a\u0000b", null],
    ["", null],
  ])("path %j is opened as %j", (p, out) => expect(safeLocalPath(p)).toBe(out));
});
