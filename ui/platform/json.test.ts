import { describe, expect, it } from "vitest";
import { asObject, finiteNumber, isObject, numberLike, objectOrNull, text, textOrNumber, trimmedText } from "./json";

describe("the reader of unknown values", () => {
  it.each([
    [{ a: 1 }, true],
    [[], false],
    [null, false],
    ["x", false],
    [new Date(0), true],
  ])("%j is an object: %s", (v, yes) => {
    expect(isObject(v)).toBe(yes);
    expect(asObject(v)).toEqual(yes ? v : {});
    expect(objectOrNull(v)).toBe(yes ? v : null);
  });

  it.each([
    [" a ", " a ", "a", "a"],
    [12, "", "", "12"],
    [null, "", "", ""],
    [true, "", "", ""],
  ])("%j reads as text %j, trimmed %j, text or number %j", (v, plain, trimmed, either) => {
    expect(text(v)).toBe(plain);
    expect(trimmedText(v)).toBe(trimmed);
    expect(textOrNumber(v)).toBe(either);
  });

  it.each([
    [3, 3, 3],
    [NaN, null, null],
    [Infinity, null, null],
    [" 7 ", null, 7],
    ["", null, null],
    ["x", null, null],
  ])("%j reads as a finite number %j, number-like %j", (v, finite, like) => {
    expect(finiteNumber(v, null)).toBe(finite);
    expect(numberLike(v, null)).toBe(like);
  });
});
