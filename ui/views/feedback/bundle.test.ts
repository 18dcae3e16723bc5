import { describe, expect, it } from "vitest";
import { unzipSync } from "fflate";
import {
  bundleEntries,
  bundleFileName,
  buildBundleZip,
  rejectionLine,
  sanitizeEntryName,
  screenFiles,
  uniqueEntryName,
} from "./bundle";

describe("entry names", () => {
  it.each([
    ["report:2026/12..", "report_2026_12"],
    ["..\\..\\etc\\passwd", "_.._etc_passwd"],
    ['a<b>c|d?e*f"g', "a_b_c_d_e_f_g"],
    ["tab\there  and\nnewline.log", "tab_here and_newline.log"],
    ["ＡＢＣ.png", "ABC.png"],
    ["...", "attachment.bin"],
    ["", "attachment.bin"],
    ["x".repeat(200), "x".repeat(120)],
  ])("%j becomes %j", (input, expected) => {
    expect(sanitizeEntryName(input, "attachment.bin")).toBe(expected);
  });

  it("numbers repeated names before the extension", () => {
    const taken = new Set(["shot.png", "shot-1.png", "notes"]);
    expect(uniqueEntryName("shot.png", taken)).toBe("shot-2.png");
    expect(uniqueEntryName("notes", taken)).toBe("notes-1");
    const full = new Set(["a.txt", ...Array.from({ length: 9999 }, (_, i) => `a-${i + 1}.txt`)]);
    expect(uniqueEntryName("a.txt", full, () => 42)).toBe("a-42.txt");
  });
});

describe("bundle name", () => {
  const at = new Date(Date.UTC(2026, 11, 14, 3, 4, 5));
  it.each([
    ["u_1-A", "u_1-A"],
    ["a b@c", "a_b_c"],
    ["@@@", "anonymous"],
    ["", "anonymous"],
  ])("user %j gives %j", (user, part) => {
    const name = bundleFileName(user, at);
    expect(name).toMatch(/^20261214T030405Z_UTC[+-]\d{4}_.+\.zip$/);
    expect(name.endsWith("_" + part + ".zip")).toBe(true);
  });
});

describe("bundle contents", () => {
  const bytes = (s: string) => new TextEncoder().encode(s);
  it("holds the description, the attachments and the non-empty logs, in order, inside its folders", () => {
    const entries = bundleEntries(
      "  it broke  ",
      [
        { name: "shot.png", bytes: bytes("1"), lastModified: 0 },
        { name: "shot.png", bytes: bytes("2"), lastModified: Date.UTC(2026, 0, 1) },
        { name: "../../evil:name..", bytes: bytes("3"), lastModified: 1 },
      ],
      [
        { name: "halvon.log", bytes: bytes("log") },
        { name: "empty.log", bytes: new Uint8Array() },
      ],
    );
    expect(entries.map((e) => e.path)).toEqual([
      "description.txt",
      "attachments/shot.png",
      "attachments/shot-1.png",
      "attachments/_.._evil_name",
      "logs/halvon.log",
    ]);
    const files = unzipSync(buildBundleZip(entries));
    expect(Object.keys(files)).toEqual(entries.map((e) => e.path));
    expect(new TextDecoder().decode(files["description.txt"])).toBe("it broke\n");
    expect(new TextDecoder().decode(files["attachments/shot-1.png"])).toBe("2");
  });

  it("rejects by type, size and count in one line", () => {
    const f = (type: string, size: number) => ({ type, size });
    const { accepted, rejected } = screenFiles(
      [
        f("video/mp4", 12 * 1024 * 1024),
        ...Array.from({ length: 5 }, () => f("image/png", 10)),
        f("application/x-msdownload", 1),
      ],
      0,
    );
    expect(accepted).toHaveLength(4);
    expect(rejected).toEqual({ type: 1, size: 1, count: 1 });
    expect(rejectionLine(rejected, "en")).toBe(
      "Some files were not added: only common image/video/archive MIME types are supported; each file must be 10MB or smaller; up to 4 files are allowed.",
    );
    expect(rejectionLine({ type: 0, size: 0, count: 2 }, "zh")).toBe("部分文件未添加：最多上传 4 个文件。");
  });
});
