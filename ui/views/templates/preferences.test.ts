import { beforeEach, describe, expect, it } from "vitest";
import {
  ADDITIONAL_ROOTS_KEY,
  TIER_KEY,
  cleanRoots,
  newerVersion,
  parseTier,
  readAdditionalRoots,
  readTier,
  writeAdditionalRoots,
} from "./preferences";
import { useTemplateStore } from "./store";

const LEGACY = "halvon_workflow_additional_roots_v1";

beforeEach(() => localStorage.clear());

describe("additional template roots", () => {
  it.each([
    ["the current key", { [ADDITIONAL_ROOTS_KEY]: '{"roots":["/a","/b"]}' }, ["/a", "/b"]],
    ["the older key when the current one is absent", { [LEGACY]: '{"roots":["/old"]}' }, ["/old"]],
    [
      "the older key when the current one is unreadable",
      { [ADDITIONAL_ROOTS_KEY]: "{", [LEGACY]: '{"roots":["/old"]}' },
      ["/old"],
    ],
    [
      "the current key over the older one",
      { [ADDITIONAL_ROOTS_KEY]: '{"roots":[]}', [LEGACY]: '{"roots":["/old"]}' },
      [],
    ],
    ["nothing stored", {}, []],
    ["a bare list, not the stored shape", { [ADDITIONAL_ROOTS_KEY]: '["/a"]' }, []],
    [
      "non-texts, blanks and duplicates",
      { [ADDITIONAL_ROOTS_KEY]: '{"roots":[1," /a/ ","", "/a", null, "C:\\\\t\\\\"]}' },
      ["/a", "C:\\t"],
    ],
  ])("reads %s", (_name, stored, want) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readAdditionalRoots()).toEqual(want);
  });

  it.each([
    [{ roots: ["/", "/x//"] }, ["/", "/x"]],
    [{ roots: ["C:\\"] }, ["C:\\"]],
    [{ roots: "not a list" }, null],
    [null, null],
  ])("cleans %j", (value, want) => {
    expect(cleanRoots(value)).toEqual(want);
  });

  it("writes the current key, drops the older one, and the store keeps what was written", () => {
    localStorage.setItem(LEGACY, '{"roots":["/old"]}');
    expect(writeAdditionalRoots([" /t ", "/t", 3])).toEqual(["/t"]);
    expect(JSON.parse(localStorage.getItem(ADDITIONAL_ROOTS_KEY) ?? "")).toEqual({ roots: ["/t"] });
    expect(localStorage.getItem(LEGACY)).toBeNull();
    useTemplateStore.getState().setAdditionalRoots(["/x", "/x/", ""]);
    expect(useTemplateStore.getState().additionalRoots).toEqual(["/x"]);
    expect(readAdditionalRoots()).toEqual(["/x"]);
  });
});

describe("user tier", () => {
  it.each([
    ["free", "free"],
    ["team", "team"],
    ["enterprise", "enterprise"],
    ["Team", "free"],
    ["pro", "free"],
    ["", "free"],
    [null, "free"],
  ])("%j reads as %s", (stored, want) => {
    if (stored !== null) localStorage.setItem(TIER_KEY, stored);
    expect(readTier()).toBe(want);
    expect(parseTier(stored)).toBe(want);
  });

  it("persists the picked tier", () => {
    useTemplateStore.getState().setUserTier("team");
    expect(localStorage.getItem(TIER_KEY)).toBe("team");
    expect(useTemplateStore.getState().userTier).toBe("team");
    useTemplateStore.getState().setUserTier("gold" as never);
    expect(localStorage.getItem(TIER_KEY)).toBe("free");
    expect(useTemplateStore.getState().userTier).toBe("free");
  });
});

describe("new-version badge", () => {
  const seen = [
    { id: "a", seenVersion: 2, firstSeenAt: 1 },
    { id: "b", seenVersion: 5, firstSeenAt: 1 },
  ];
  it.each([
    ["a newer version than the one used", { id: "a", version: 3 }, 3],
    ["the version used", { id: "a", version: 2 }, null],
    ["an older version than the one used", { id: "b", version: 4 }, null],
    ["a template never used", { id: "c", version: 9 }, null],
    ["a template without a version", { id: "a" }, null],
    ["a version that is not a number", { id: "a", version: Number.NaN }, null],
  ])("%s", (_name, t, want) => {
    expect(newerVersion(t, seen)).toBe(want);
  });
});
