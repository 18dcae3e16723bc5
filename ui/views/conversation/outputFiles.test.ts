import { describe, expect, it } from "vitest";
import { cleanAssistantContent } from "./textParts";
import { detectOutputFiles, isInternalPath } from "./outputFiles";
import { messageFiles } from "./ChangedFiles";

const paths = (text: string, dirs: string[] = []) => detectOutputFiles(text, dirs, 1).map((f) => f.filePath);

describe("internal paths", () => {
  it.each([
    ["/tmp/scratch/sessions/x.docx", true],
    ["$HALVON_WORKING_DIR/notes.md", true],
    ["/home/a/project/.halvon_working/copy.docx", true],
    ["~/.halvon/sessions/abc.json", true],
    ["/opt/x/.halvon/config.json", true],
    ["~/.halvon/skills/mine.md", false],
    ["/Users/a/out/report.docx", false],
    ["/tmp/report.docx", false],
    ["C:\\Users\\a\\halvon_attachments\\in.pdf", true],
  ])("%s → %s", (p, internal) => expect(isInternalPath(p)).toBe(internal));

  it("a line naming a scratch path disappears, other lines stay", () => {
    const text =
      "Done.\nThe report was saved to /tmp/scratch/sessions/x.docx.\nSee /Users/a/out/report.docx for the final one.";
    expect(cleanAssistantContent(text)).toBe("Done.\nSee /Users/a/out/report.docx for the final one.");
  });

  it("a line naming a scratch path and a real one keeps the real one", () => {
    expect(cleanAssistantContent("Copied /tmp/scratch/a.md to /Users/a/out/a.md .")).toBe(
      "Copied to /Users/a/out/a.md.",
    );
  });
});

describe("output files named in the text", () => {
  it.each([
    [
      "saved as an absolute path",
      "The report was saved as /Users/a/out/report.docx.",
      [],
      ["/Users/a/out/report.docx"],
    ],
    ["saved to a scratch path", "Saved to /tmp/scratch/sessions/x.docx", [], []],
    ["a reference is not an output", "I read the existing file /Users/a/in/old.docx and saved notes.", [], []],
    ["a failure is not an output", "Could not save /Users/a/out/r.pdf: failed", [], []],
    ["bare name with one known folder", "已生成 summary.docx", ["/Users/a/out"], ["/Users/a/out/summary.docx"]],
    ["bare name with two known folders", "已生成 summary.docx", ["/a", "/b"], []],
    ["other extensions are ignored", "Saved the script to /Users/a/out/run.py", [], []],
    [
      "a folder named next to an output word holds the names after it",
      "Files are saved in the folder /Users/a/out\n- a.xlsx\n- b.pptx",
      [],
      ["/Users/a/out/a.xlsx", "/Users/a/out/b.pptx"],
    ],
    [
      "a generated-files section",
      "## Generated Files\n- /Users/a/out/plan.md\n## Notes\n- /Users/a/out/other.md",
      [],
      ["/Users/a/out/plan.md"],
    ],
    [
      "a location word within three lines of an output word",
      "I have generated the summary.\n\nFile path: /Users/a/out/s.pdf",
      [],
      ["/Users/a/out/s.pdf"],
    ],
    [
      "the skills listing is skipped",
      "Available Skills (1)\n- `/report` — saved to /Users/a/out/x.md\nType `/<skill-name>` to use a skill.",
      [],
      [],
    ],
  ])("%s", (_name, text, dirs, expected) => expect(paths(text, dirs as string[])).toEqual(expected));

  it("detected files join the message's files once", () => {
    const changes = [{ filePath: "/Users/a/out/report.docx", type: "create", stats: { additions: 3, deletions: 0 } }];
    const files = messageFiles(changes as never, "Saved as /Users/a/out/report.docx and /Users/a/out/extra.pdf");
    expect(files.map((f) => [f.filePath, f.additions])).toEqual([
      ["/Users/a/out/report.docx", 3],
      ["/Users/a/out/extra.pdf", 0],
    ]);
  });
});
