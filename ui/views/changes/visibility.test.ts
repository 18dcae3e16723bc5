import { describe, expect, it } from "vitest";
import table from "../../../tests/fixtures/scratch-paths.json";
import type { Change } from "../../stores/changes";
import { isShownChange } from "./visibility";

const cases = table.cases as [string, boolean][];

const created = (filePath: string, fileRole?: Change["fileRole"]): Change => ({
  filePath,
  type: "create",
  before: null,
  after: "x",
  timestamp: 1,
  toolCallId: "c",
  turnId: "t",
  stats: { additions: 1, deletions: 0 },
  ...(fileRole ? { fileRole } : {}),
});

describe("which created files the change lists show", () => {
  // The same table the engine's test holds its file roles to.
  it.each(cases)("%s without a role from the engine is scratch: %s", (path, scratch) => {
    expect(isShownChange(created(`/home/u/project/${path}`), "cowork")).toBe(!scratch);
  });

  it("follows the engine's role where it gave one, wherever the work folder lies", () => {
    expect(isShownChange(created("/tmp/project/report.md", "final_output"), "cowork")).toBe(true);
    expect(isShownChange(created("/home/u/project/report.md", "intermediate"), "cowork")).toBe(false);
    expect(isShownChange(created("/home/u/project/copy.docx", "input_copy"), "code")).toBe(false);
  });

  it("shows scratch-looking files outside the cowork mode, but never the engine's working folders", () => {
    expect(isShownChange(created("/home/u/project/tmp/a.csv"), "code")).toBe(true);
    expect(isShownChange(created("/home/u/project/.halvon_working/a.csv", "final_output"), "code")).toBe(false);
  });
});
