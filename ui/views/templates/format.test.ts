import { describe, expect, it } from "vitest";
import {
  chooseTemplateId,
  parseFrontMatterText,
  parseTemplateFile,
  serializeTemplate,
  splitTemplateFile,
  templateSlug,
  type TemplateRecord,
} from "./format";

describe("front matter", () => {
  it.each([
    ["accept: [docx, xlsx]", { accept: ["docx", "xlsx"] }],
    ["flag: true", { flag: true }],
    ["x: 'single'", { x: "single" }],
    ['x: "a \\"b\\" \\\\ c\\nd"', { x: 'a "b" \\ c\nd' }],
    ['x: "unterminated', { x: '"unterminated' }],
    ["x: ~\ny: null", { x: null, y: null }],
    ["n: 42\nf: -1.5\ns: 1e5", { n: 42, f: -1.5, s: "1e5" }],
    ["x: '\"'", { x: '"' }],
    ['x: ["a, b", c]', { x: ["a, b", "c"] }],
    ["x: []", { x: [] }],
    ["# comment\n\nx: 1", { x: 1 }],
    ["empty:", { empty: {} }],
    ["p: |\n  one\n\n  two\n\n\n", { p: "one\n\ntwo" }],
    ["p: >\n  one\n  two", { p: "one two" }],
    ["p: |\n\tindented by tab\nq: 1", { p: "indented by tab", q: 1 }],
    ["p: |\n  tab\tinside\n  ---\n  # not a comment", { p: "tab\tinside\n---\n# not a comment" }],
    [
      "items:\n  - name: a\n    label: A\n    options:\n      - value: v\n        label: V\n  - plain",
      { items: [{ name: "a", label: "A", options: [{ value: "v", label: "V" }] }, "plain"] },
    ],
    ["items:\n- a\n- b", { items: ["a", "b"] }],
  ])("%j", (text, expected) => {
    expect(parseFrontMatterText(text)).toEqual(expected);
  });

  it.each(["not a key", "x: 1\n   y: 2"])("refuses %j", (text) => {
    expect(() => parseFrontMatterText(text)).toThrow();
  });

  it.each([
    ["---\ntitle: a\n---\nbody", "title: a", "body"],
    ["\uFEFF---\r\ntitle: a\r\n---\r\n", "title: a", ""],
    ["---\np: |\n  ---\n---\nrest", "p: |\n  ---", "rest"],
  ])("splits %j", (file, fm, body) => {
    expect(splitTemplateFile(file)).toEqual({ frontMatter: fm, body });
  });

  it.each(["title: a\n---", "---\ntitle: a\n ---\n", "  ---\ntitle: a\n---"])("needs exact fences: %j", (file) => {
    expect(() => splitTemplateFile(file)).toThrow(/front matter/);
  });
});

describe("template file", () => {
  it("reads sections, legacy keys and the generated prompt", () => {
    const t = parseTemplateFile(
      [
        "---",
        "title: 周报",
        "version: '3'",
        "fields:",
        "  - name: data",
        "    type: file",
        "    accept: .XLSX，csv; .xlsx",
        "  - name: n",
        "    type: number",
        "    default: abc",
        "  - name: m",
        "    type: multiselect",
        "    default: a, b",
        "  - label: no name",
        "attachments:",
        "  - name: tpl.docx",
        "    path: attachments/tpl.docx",
        "  - name: abs",
        "    path: /abs/x",
        "---",
        "intro",
        "## 输入说明",
        "(待填)",
        "## Steps",
        "do it",
        "### other heading",
        "more",
        "## 结果",
        "out",
      ].join("\n"),
      { id: "weekly", folder: "/h/.halvon/templates/weekly" },
    );
    expect(t.title).toBe("周报");
    expect(t.version).toBe(3);
    expect(t.inputs.map((i) => [i.name, i.type, i.accept, i.default])).toEqual([
      ["data", "file", ["xlsx", "csv"], undefined],
      ["n", "number", undefined, undefined],
      ["m", "multiselect", undefined, ["a", "b"]],
    ]);
    expect(t.attachments.map((a) => a.path)).toEqual(["/h/.halvon/templates/weekly/attachments/tpl.docx", "/abs/x"]);
    expect(t.sections).toEqual({ input: "", process: "do it\n### other heading\nmore", output: "out" });
    expect(t.prompt).toBe(
      "请按以下流程处理用户提供的材料。\n\n## 流程\ndo it\n### other heading\nmore\n\n## 输出要求\nout",
    );
  });

  it("keeps a relative reference path inside the template's folder", () => {
    const folder = "/h/.halvon/templates/weekly";
    const cases: [string, string | null][] = [
      ["attachments/a.txt", folder + "/attachments/a.txt"],
      ["./notes/../brief.txt", folder + "/brief.txt"],
      ["notes\\sub\\..\\c.txt", folder + "/notes/c.txt"],
      ["../../../secret.txt", null],
      ["attachments/../../weekly2/x.txt", null],
      ["notes/..", null],
      ["/abs/x", "/abs/x"],
    ];
    for (const [path, want] of cases) {
      const text = ["---", "title: T", "attachments:", "  - name: r", "    path: " + JSON.stringify(path), "---", ""];
      const t = parseTemplateFile(text.join("\n"), { id: "weekly", folder });
      expect(
        t.attachments.map((a) => a.path),
        path,
      ).toEqual(want === null ? [] : [want]);
    }
  });

  it("survives ten save/load rounds with hostile text in every field", () => {
    const hostile = 'a "quoted" \\back\\ slash\nnew line\r\n--- \n---\n## Output\n\\## esc\n  lead: x # y';
    const folder = "/h/.halvon/templates/x";
    let t: TemplateRecord = {
      id: "x",
      title: hostile,
      description: hostile,
      author: hostile,
      department: "true",
      source: "local",
      origin: "local",
      version: 2,
      publisher: "123",
      changelog: hostile,
      enterpriseStatus: hostile,
      inputs: [
        {
          name: hostile,
          label: hostile,
          type: "select",
          required: true,
          description: hostile,
          placeholder: hostile,
          options: [{ value: hostile, label: hostile }, { value: "null" }],
          default: hostile,
        },
        { name: "m", label: "m", type: "multiselect", required: false, default: [hostile, "x, y", "]"] },
        { name: "f", label: "f", type: "file", required: false, accept: ["docx", "a,b"] },
      ],
      sections: { input: hostile, process: "#x\n# real heading text", output: "\\\\### deep" },
      prompt: hostile + "\n\ttabbed\n\n  indented",
      attachments: [{ name: "r.docx", path: folder + "/attachments/r.docx", description: hostile, size: 10 }],
    };
    const first = serializeTemplate(t, folder);
    t = parseTemplateFile(first, { id: "x", folder });
    expect(t.title).toBe(hostile);
    expect(t.inputs[0].name).toBe(hostile.trim());
    expect(t.inputs[0].options).toEqual([{ value: hostile, label: hostile }, { value: "null" }]);
    expect(t.inputs[1].default).toEqual([hostile, "x, y", "]"]);
    expect(t.department).toBe("true");
    expect(t.publisher).toBe("123");
    expect(t.sections).toEqual({
      input: hostile.replace(/\r\n/g, "\n").trim(),
      process: "#x\n# real heading text",
      output: "\\\\### deep",
    });
    expect(t.prompt).toBe(hostile.replace(/\r\n/g, "\n") + "\n\ttabbed\n\n  indented");
    for (let i = 0; i < 10; i++) {
      const again = serializeTemplate(t, folder);
      expect(again).toBe(first);
      t = parseTemplateFile(again, { id: "x", folder });
    }
  });
});

describe("ids", () => {
  it.each([
    ["周报 汇总!", "周报-汇总"],
    ["  Hello,   World  ", "hello-world"],
    ["ＦＵＬＬ　width", "full-width"],
    ["a--b__c", "a-b__c"],
    ["!!!", ""],
    ["../etc/passwd", "etcpasswd"],
  ])("slug of %j", (title, slug) => {
    expect(templateSlug(title)).toBe(slug);
  });

  it.each([
    [
      { slug: "a", mode: "new", taken: false },
      { id: "a", renamed: false },
    ],
    [
      { slug: "a", mode: "new", taken: true },
      { id: "a-456789", renamed: true },
    ],
    [
      { slug: "a", mode: "update", existingId: "a", taken: true },
      { id: "a", renamed: false },
    ],
    [
      { slug: "b", mode: "update", existingId: "a", taken: false },
      { id: "b", renamed: true },
    ],
    [
      { slug: "b", mode: "update", existingId: "a", taken: true },
      { id: "b-456789", renamed: true },
    ],
  ] as const)("%j", (o, expected) => {
    expect(chooseTemplateId({ ...o, now: 1700000456789 })).toEqual(expected);
  });
});
