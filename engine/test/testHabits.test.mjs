import assert from "node:assert/strict";
import test from "node:test";
import { testHabitProblems } from "../scripts/testHabits.mjs";

/** @type {[string, string[]][]} */
const CASES = [
  // [source, problems expected]
  ['test("a", () => {});', []],
  ['test.only("a", () => {});', ["a focused test (.only)"]],
  ['describe.only("a", () => {});', ["a focused test (.only)"]],
  ['it.only("a", () => {});', ["a focused test (.only)"]],
  ['test("a", { only: true }, () => {});', ["a focused test ({ only })"]],
  ['test("a", { only: false }, () => {});', []],
  ['test.skip("a", () => {});', ["a skipped test (.skip) states no reason"]],
  ['test("a", { skip: true }, () => {});', ["a skip without a reason"]],
  ['test("a", { skip: noPython }, () => {});', ["a skip without a reason"]],
  ['test("a", { skip: "" }, () => {});', ["a skip without a reason"]],
  ['test("a", { skip: noPython ? "no python3 here" : false }, () => {});', []],
  ['test("a", { skip: noPython && "no python3 here" }, () => {});', []],
  ['test("a", async (t) => { t.skip(); });', ["a skip without a reason"]],
  ['test("a", async (t) => { t.skip("mounting is not allowed here"); });', []],
  ['test("a", async (t) => { await t.test("b", { only: true }, () => {}); });', ["a focused test ({ only })"]],
  // Texts that only mention the words are no tests.
  ['const text = "test.only(\\"a\\")"; // test.skip()', []],
  ["send({ skip: true, only: true });", []],
];

test("focused tests and skips without a reason are found, and nothing else", () => {
  for (const [source, expected] of CASES) {
    assert.deepEqual(
      testHabitProblems(source).map((p) => p.problem),
      expected,
      source,
    );
  }
});
