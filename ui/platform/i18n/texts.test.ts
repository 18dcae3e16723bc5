import { describe, expect, it } from "vitest";
import { lstatSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { areas } from "./areas";
import { en as baseEn } from "./en";
import { lookupText, textDictionary } from "./index";

const { en, zh } = textDictionary;

const placeholders = (text: string) =>
  [...text.matchAll(/\{(\w+)\}/g)]
    .map((m) => m[1])
    .filter((n) => n !== "s")
    .sort();

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (lstatSync(p).isDirectory()) return ["node_modules", "dist", "tests"].includes(name) ? [] : sourceFiles(p);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [p] : [];
  });
}

describe("texts table", () => {
  it("both languages have the same keys", () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
  });

  it("no area redefines a key of the base table or of another area", () => {
    const seen = new Map<string, string>(Object.keys(baseEn).map((k) => [k, "base"]));
    const clashes: string[] = [];
    for (const [name, texts] of Object.entries(areas)) {
      expect(Object.keys(texts.zh).sort(), name).toEqual(Object.keys(texts.en).sort());
      for (const key of Object.keys(texts.en)) {
        if (seen.has(key)) clashes.push(`${key}: ${seen.get(key)} and ${name}`);
        seen.set(key, name);
      }
    }
    expect(clashes).toEqual([]);
  });

  it.each(Object.keys(en))("%s has the same placeholders in both languages", (key) => {
    expect(placeholders(zh[key])).toEqual(placeholders(en[key]));
  });

  it("every key the page looks up exists", () => {
    // vitest runs from the front end's folder
    const used = new Set<string>();
    for (const file of ["platform", "transport", "stores", "sync", "views", "app"].flatMap((d) =>
      sourceFiles(join(process.cwd(), d)),
    )) {
      const src = readFileSync(file, "utf8");
      for (const m of src.matchAll(/\b(?:t|translate)\(\s*"([a-zA-Z]+(?:\.[a-zA-Z_]+)+)"/g)) used.add(m[1]);
    }
    expect(used.size).toBeGreaterThan(20);
    expect([...used].filter((k) => !(k in en))).toEqual([]);
  });

  it.each([
    ["zh", "mode.cowork", undefined, "办公"],
    ["en", "mode.cowork", undefined, "Work"],
    ["fr", "mode.chat", undefined, "Chat"],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["en", "agents.running", { count: 1, s: "" }, "1 agent running"],
    ["en", "agents.running", { count: 3, s: "s" }, "3 agents running"],
    ["zh", "agents.running", { count: 3, s: "s" }, "3 个智能体正在运行"],
    ["en", "sidebar.time.minAgo", { count: "$& $1" }, "$& $1 min ago"],
    ["en", "sidebar.time.minAgo", {}, "{count} min ago"],
  ])("%s %s %j reads %j", (lang, key, vars, text) => {
    expect(lookupText(lang as string, key as string, vars as Record<string, string | number> | undefined)).toBe(text);
  });
});
