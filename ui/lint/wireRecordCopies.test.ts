// @vitest-environment node
import fs from "node:fs";
import path from "node:path";
import { Linter } from "eslint";
import tseslint from "typescript-eslint";
import { describe, expect, it } from "vitest";
import { GENERATED_FILES, makeRule, readGeneratedRecords } from "./wireRecordCopies.mjs";

const PAGE_RECORDS = path.join(__dirname, "../transport/generated");
const ENGINE_RECORDS = path.join(__dirname, "../../engine/src/protocol/generated");

const lint = (code: string, generatedDir = PAGE_RECORDS) =>
  new Linter({ configType: "flat" })
    .verify(
      code,
      [
        {
          files: ["**/*.ts"],
          languageOptions: { parser: tseslint.parser },
          plugins: { wire: { rules: { "no-wire-record-copies": makeRule(generatedDir) } } },
          rules: { "wire/no-wire-record-copies": "error" },
        },
      ],
      "page.ts",
    )
    .map((m) => [m.line, m.messageId]);

const fixture = (name: string) => fs.readFileSync(path.join(__dirname, "fixtures", name), "utf8");

describe("the wire-record rule", () => {
  it("refuses the hand copies of the fixture: a record's name, or exactly a record's fields", () => {
    expect(lint(fixture("handCopies.ts"))).toEqual([
      [4, "sameName"],
      [16, "sameName"],
      [19, "sameFields"],
    ]);
  });

  it("refuses near copies: most of a record's fields, with a field more or fewer or a looser type", () => {
    expect(lint(fixture("nearCopies.ts"))).toEqual([
      [7, "nearCopy"],
      [20, "nearCopy"],
      [29, "nearCopy"],
      [39, "nearCopy"],
      [45, "nearCopy"],
    ]);
  });

  it("refuses the engine's copies of its own generated records", () => {
    expect(lint(fixture("engineCopies.ts"), ENGINE_RECORDS)).toEqual([
      [3, "sameName"],
      [11, "nearCopy"],
      [19, "sameName"],
    ]);
  });

  it.each([
    ["an interface built on a record", "interface ToolCall extends ToolCallRecord { timestamp: number }"],
    ["an alias built on a record", "type Job = SentJob & { nextRunAt: number | null };"],
    ["a pick of a record", 'type MemoryItem = Pick<MemoryEntry, "slug" | "name">;'],
    ["a small shape that matches part of a record", "type Pair = { name: string; path: string };"],
    ["a page record of its own", "interface Draft { text: string; sessionId: string | null; at: number }"],
    [
      "a shape that borrows a few fields of a large record",
      "interface ServerForm { name: string; transport: string; command: string; url: string; headers: string }",
    ],
    [
      "a shape whose shared names hold values of other kinds",
      "type Row = { id: string; mode: string; title: string; workDir: string; createdAt: string; updatedAt: string; messageCount: string };",
    ],
  ])("lets %s pass", (_, code) => {
    expect(lint(code)).toEqual([]);
  });

  it("knows the fields a generated record takes from the records it builds on", () => {
    const records = readGeneratedRecords(
      GENERATED_FILES.map((f) => [f, fs.readFileSync(path.join(PAGE_RECORDS, f), "utf8")]),
      tseslint.parser,
    );
    expect(new Set(records.get("MemoryHit")!.keys())).toEqual(
      new Set([...records.get("MemoryEntry")!.keys(), "score"]),
    );
    expect(records.get("BackgroundTask")?.has("pid")).toBe(true);
  });
});
