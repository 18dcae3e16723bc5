import { describe, expect, it } from "vitest";
import { draftKeyOf, draftMovesAlong } from "./draftKeys";

describe("a draft written before a folder was chosen", () => {
  const noFolder = draftKeyOf("cowork", null, null);
  it.each([
    ["to the session made for the chosen folder", noFolder, draftKeyOf("cowork", "s1", "/p"), true],
    ["to the chosen folder's workspace", noFolder, draftKeyOf("cowork", null, "/p/"), true],
    ["not from a folder's workspace", draftKeyOf("cowork", null, "/p"), draftKeyOf("cowork", "s1", "/p"), false],
    ["not from one session to another", draftKeyOf("cowork", "s1", "/p"), draftKeyOf("cowork", "s2", "/q"), false],
    ["not into another mode", noFolder, draftKeyOf("code", "s1", "/p"), false],
    ["not onto itself", noFolder, noFolder, false],
  ])("goes along %s: %s", (_, from, to, along) => {
    expect(draftMovesAlong(from, to)).toBe(along);
  });
});
