import { describe, expect, it } from "vitest";
import { filterMemories, previewPlacement, toMemory, type MemoryItem } from "./MemorySection";
import { rollupErrorText } from "./RollupProposalsPanel";

const mem = (name: string, body: string, type = "note", description = ""): MemoryItem => ({
  slug: name,
  name,
  body,
  type,
  description,
});
const list = [mem("Coffee", "Likes it black", "user"), mem("Deploy", "Friday is frozen", "project", "release rules")];

describe("personality memory", () => {
  it.each([
    ["", ["Coffee", "Deploy"]],
    ["BLACK", ["Coffee"]],
    ["project", ["Deploy"]],
    ["release", ["Deploy"]],
    ["nothing", []],
  ])("search %j finds %j", (q, names) => {
    expect(filterMemories(list, q).map((m) => m.name)).toEqual(names);
  });

  it("reads engine entries and skips unusable ones", () => {
    expect(toMemory({ name: "A", body: "b", kind: "user" })).toEqual({
      slug: "A",
      name: "A",
      body: "b",
      description: "",
      type: "user",
    });
    expect(toMemory({ body: "no name" })).toBeNull();
    expect(toMemory("junk")).toBeNull();
  });

  it.each([
    [
      { left: 40, bottom: 100 },
      { width: 1280, height: 800 },
      { left: 40, top: 106, width: 512 },
    ],
    [
      { left: 1200, bottom: 100 },
      { width: 1280, height: 800 },
      { left: 756, top: 106, width: 512 },
    ],
    [
      { left: 0, bottom: 790 },
      { width: 300, height: 800 },
      { left: 12, top: 628, width: 280 },
    ],
  ])("preview beside %j in %j sits at %j", (rect, win, expected) => {
    expect(previewPlacement(rect, win)).toEqual(expected);
  });

  it.each([
    ["rollup_model_format_error", { key: "settings.rollup.formatError" }],
    ["Rollup response not JSON: <html>", { key: "settings.rollup.formatError" }],
    ["rollup missing summary", { key: "settings.rollup.formatError" }],
    ["No API key configured for the model", { key: "settings.rollup.noKey" }],
    ["disk full", { text: "disk full" }],
    ["", { key: "settings.rollup.failed" }],
    [undefined, { key: "settings.rollup.failed" }],
  ])("rollup error %j shows %j", (error, expected) => {
    expect(rollupErrorText(error)).toEqual(expected);
  });
});
