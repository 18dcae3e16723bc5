// @vitest-environment node
import fs from "node:fs";
import path from "node:path";
import { Linter } from "eslint";
import tseslint from "typescript-eslint";
import { describe, expect, it } from "vitest";
import { GENERATED_FILES, makeRule, readGeneratedRecords } from "./wireRecordCopies.mjs";

const lint = (code: string) =>
  new Linter({ configType: "flat" })
    .verify(
      code,
      [
        {
          files: ["**/*.ts"],
          languageOptions: { parser: tseslint.parser },
          plugins: { wire: { rules: { "no-wire-record-copies": makeRule() } } },
          rules: { "wire/no-wire-record-copies": "error" },
        },
      ],
      "page.ts",
    )
    .map((m) => [m.line, m.messageId]);

describe("the wire-record rule", () => {
  it("refuses the hand copies of the fixture: a record's name, or exactly a record's fields", () => {
    const fixture = fs.readFileSync(path.join(__dirname, "fixtures/handCopies.ts"), "utf8");
    expect(lint(fixture)).toEqual([
      [4, "sameName"],
      [16, "sameName"],
      [19, "sameFields"],
    ]);
  });

  it.each([
    ["an interface built on a record", "interface ToolCall extends ToolCallRecord { timestamp: number }"],
    ["an alias built on a record", "type Job = SentJob & { nextRunAt: number | null };"],
    ["a pick of a record", 'type MemoryItem = Pick<MemoryEntry, "slug" | "name">;'],
    ["a small shape that matches part of a record", "type Pair = { name: string; path: string };"],
    ["a page record of its own", "interface Draft { text: string; sessionId: string | null; at: number }"],
  ])("lets %s pass", (_, code) => {
    expect(lint(code)).toEqual([]);
  });

  it("knows the fields a generated record takes from the records it builds on", () => {
    const records = readGeneratedRecords(
      GENERATED_FILES.map((f) => [f, fs.readFileSync(path.join(__dirname, "..", f), "utf8")]),
    );
    expect(records.get("MemoryHit")).toEqual(new Set([...records.get("MemoryEntry")!, "score"]));
    expect(records.get("BackgroundTask")?.has("pid")).toBe(true);
  });
});
