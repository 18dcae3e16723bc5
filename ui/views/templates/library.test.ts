import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShellForTests } from "../../transport/shell";
import type { TemplateRecord } from "./format";
import {
  loadMarketplace,
  loadTemplateLibrary,
  resetAppHomeForTests,
  saveTemplate,
  seedSampleTemplates,
  setTemplateFsForTests,
} from "./library";

const HOME = "/h/.halvon";

/** A file system in memory, with the shell's error texts for missing paths. */
function memoryFs(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const dirs = new Set<string>();
  const addDirs = (p: string) => {
    for (let d = p; d.includes("/"); d = d.slice(0, d.lastIndexOf("/"))) if (d) dirs.add(d);
  };
  for (const f of files.keys()) addDirs(f.slice(0, f.lastIndexOf("/")));
  const log: string[] = [];
  const missing = (p: string) =>
    Object.assign(new Error(`failed to read ${p}: No such file or directory`), { code: "not_found" });
  return {
    files,
    log,
    fs: {
      readTextFile: async (p: string) => {
        const f = files.get(p);
        if (f === undefined) throw missing(p);
        return f;
      },
      readDir: async (p: string) => {
        if (!dirs.has(p)) throw missing(p);
        const names = new Set<string>();
        for (const d of dirs)
          if (d.startsWith(p + "/") && !d.slice(p.length + 1).includes("/")) names.add(d.slice(p.length + 1));
        return [...names].sort().map((name) => ({ name, isDirectory: true }));
      },
      exists: async (p: string) => files.has(p) || dirs.has(p),
      stat: async () => ({ mtime: 1000 }),
      mkdir: async (p: string) => {
        log.push("mkdir " + p);
        addDirs(p);
      },
      writeTextFile: async (p: string, d: string) => {
        log.push("write " + p);
        if (p.includes("readonly")) throw new Error("permission denied");
        files.set(p, d);
        addDirs(p.slice(0, p.lastIndexOf("/")));
      },
      remove: async (p: string) => {
        log.push("remove " + p);
        for (const k of [...files.keys()]) if (k.startsWith(p + "/")) files.delete(k);
        for (const d of [...dirs]) if (d === p || d.startsWith(p + "/")) dirs.delete(d);
      },
    },
  };
}

const responders: Record<string, (args: Record<string, unknown>) => unknown> = {};
beforeEach(() => {
  resetShellForTests();
  resetAppHomeForTests();
  for (const k of Object.keys(responders)) delete responders[k];
  responders.get_log_paths = () => ({ appHome: HOME });
  window.halvonShell = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      const r = responders[cmd];
      try {
        return Promise.resolve(r ? r(args ?? {}) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => Promise.resolve(() => undefined),
  } as never;
});
afterEach(() => setTemplateFsForTests(null));

const manifest = (title: string) => `---\ntitle: ${title}\nprompt: |\n  do ${title}\n---\n`;

describe("loading", () => {
  it("reads the three roots in order, once per id, TEMPLATE.md first, and reports what it cannot read", async () => {
    const mem = memoryFs({
      [`${HOME}/templates/a/TEMPLATE.md`]: manifest("A"),
      [`${HOME}/templates/a/WORKFLOW.md`]: manifest("A-old"),
      [`${HOME}/shortcuts/a/TEMPLATE.md`]: manifest("A-shadowed"),
      [`${HOME}/shortcuts/b/WORKFLOW.md`]: manifest("B"),
      [`${HOME}/workflows/bad/WORKFLOW.md`]: "no front matter",
      [`${HOME}/workflows/empty/notes.txt`]: "",
      [`${HOME}/templates/.hidden/TEMPLATE.md`]: manifest("H"),
    });
    setTemplateFsForTests(mem.fs);
    const r = await loadTemplateLibrary();
    expect(r.templates.map((t) => [t.id, t.title, t.filePath])).toEqual([
      ["a", "A", `${HOME}/templates/a/TEMPLATE.md`],
      ["b", "B", `${HOME}/shortcuts/b/WORKFLOW.md`],
    ]);
    expect(r.errors).toEqual([
      { path: `${HOME}/workflows/bad/WORKFLOW.md`, message: expect.stringMatching(/front matter/) },
    ]);
  });

  it.each([
    ["No such file or directory", "not_found", false],
    ["permission denied", "not_found", false],
    ["No such file or directory", "io", true],
    ["No such file or directory", undefined, true],
  ])("a root whose listing fails with %j (code %s) is reported: %s", async (text, code, reported) => {
    const mem = memoryFs({ [`${HOME}/shortcuts/b/TEMPLATE.md`]: manifest("B") });
    setTemplateFsForTests({
      ...mem.fs,
      readDir: async (p: string) => {
        if (p.endsWith("/templates")) throw code ? Object.assign(new Error(text), { code }) : new Error(text);
        return mem.fs.readDir(p);
      },
    });
    const r = await loadTemplateLibrary();
    expect(r.templates.map((t) => t.id)).toEqual(["b"]);
    expect(r.errors).toEqual(reported ? [{ path: `${HOME}/templates`, message: "readDir failed: " + text }] : []);
  });

  it("seeds the two samples only where none of their files exists", async () => {
    const mem = memoryFs({ [`${HOME}/workflows/meeting-notes/WORKFLOW.md`]: manifest("mine") });
    setTemplateFsForTests(mem.fs);
    await seedSampleTemplates();
    expect([...mem.files.keys()].sort()).toEqual([
      `${HOME}/templates/weekly-report/TEMPLATE.md`,
      `${HOME}/workflows/meeting-notes/WORKFLOW.md`,
    ]);
    const r = await loadTemplateLibrary();
    const weekly = r.templates.find((t) => t.id === "weekly-report")!;
    expect(weekly.inputs.map((i) => [i.type, i.required, i.accept])).toEqual([
      ["file", true, ["docx"]],
      ["file", true, ["xlsx", "xls", "csv"]],
      ["text", false, undefined],
    ]);
  });
});

describe("saving", () => {
  const tpl = (title: string, extra: Partial<TemplateRecord> = {}): TemplateRecord => ({
    id: "",
    title,
    description: "",
    source: "local",
    origin: "local",
    inputs: [],
    sections: { input: "", process: "", output: "" },
    prompt: "p",
    attachments: [],
    ...extra,
  });

  it.each([
    ["", "p", "标题不能为空"],
    ["x", " ", "Prompt 不能为空"],
    ["!!!", "p", "标题里没有可用字符，无法生成 ID"],
  ])("refuses title %j prompt %j", async (title, prompt, reason) => {
    setTemplateFsForTests(memoryFs().fs);
    expect(await saveTemplate(tpl(title, { prompt }), { mode: "new" })).toEqual({ ok: false, reason });
  });

  it("names new folders by slug, with a time suffix when any root has the folder", async () => {
    const mem = memoryFs({ [`${HOME}/shortcuts/周报-汇总/TEMPLATE.md`]: manifest("x") });
    setTemplateFsForTests(mem.fs);
    expect(await saveTemplate(tpl("Hello World"), { mode: "new" }, () => 1)).toMatchObject({
      ok: true,
      id: "hello-world",
      renamed: false,
    });
    expect(await saveTemplate(tpl("周报 汇总!"), { mode: "new" }, () => 1700000123456)).toEqual({
      ok: true,
      id: "周报-汇总-123456",
      filePath: `${HOME}/templates/周报-汇总-123456/TEMPLATE.md`,
      renamed: true,
    });
  });

  it("renames by writing the new folder first and removing only the old template folder", async () => {
    const mem = memoryFs({ [`${HOME}/workflows/old/WORKFLOW.md`]: manifest("old") });
    setTemplateFsForTests(mem.fs);
    const r = await saveTemplate(tpl("New name"), {
      mode: "update",
      existingId: "old",
      existingFilePath: `${HOME}/workflows/old/WORKFLOW.md`,
    });
    expect(r).toMatchObject({ ok: true, id: "new-name", filePath: `${HOME}/workflows/new-name/WORKFLOW.md` });
    const write = mem.log.indexOf(`write ${HOME}/workflows/new-name/WORKFLOW.md`);
    const remove = mem.log.indexOf(`remove ${HOME}/workflows/old`);
    expect(write).toBeGreaterThanOrEqual(0);
    expect(remove).toBeGreaterThan(write);
  });

  it.each([
    ["a path outside the roots", "/h/.halvon/other/old/TEMPLATE.md", "old"],
    ["a root itself", `${HOME}/templates/TEMPLATE.md`, "templates"],
    ["a deeper folder", `${HOME}/templates/old/sub/TEMPLATE.md`, "sub"],
    ["an id that is not the folder", `${HOME}/templates/old/TEMPLATE.md`, "other"],
    ["a dot-dot folder", `${HOME}/templates/../TEMPLATE.md`, ".."],
  ])("never removes %s", async (_what, existingFilePath, existingId) => {
    const mem = memoryFs();
    setTemplateFsForTests(mem.fs);
    const r = await saveTemplate(tpl("Fresh"), { mode: "update", existingId, existingFilePath });
    expect(r.ok).toBe(true);
    expect(mem.log.filter((l) => l.startsWith("remove"))).toEqual([]);
  });

  it("keeps the old folder when the new file cannot be written", async () => {
    const mem = memoryFs({ [`${HOME}/templates/old/TEMPLATE.md`]: manifest("old") });
    setTemplateFsForTests(mem.fs);
    const r = await saveTemplate(tpl("readonly"), {
      mode: "update",
      existingId: "old",
      existingFilePath: `${HOME}/templates/old/TEMPLATE.md`,
    });
    expect(r).toEqual({ ok: false, reason: "保存失败：permission denied" });
    expect(mem.files.has(`${HOME}/templates/old/TEMPLATE.md`)).toBe(true);
  });

  it("copies reference files into the folder under a safe name", async () => {
    const mem = memoryFs();
    setTemplateFsForTests(mem.fs);
    const copies: unknown[] = [];
    responders.renderer_fs_exists = () => true;
    responders.renderer_fs_copy_file = (a) => copies.push(a);
    const r = await saveTemplate(
      tpl("Refs", {
        attachments: [
          { name: "guide.docx", path: "/home/u/guide.docx" },
          { name: "..", path: "/home/u/x" },
        ],
      }),
      { mode: "new" },
    );
    expect(r.ok).toBe(true);
    expect(copies).toEqual([{ from: "/home/u/guide.docx", to: `${HOME}/templates/refs/attachments/guide.docx` }]);
    expect(mem.files.get(`${HOME}/templates/refs/TEMPLATE.md`)).toContain(`    path: "attachments/guide.docx"`);
  });
});

describe("marketplace", () => {
  it("keeps the last good answer and falls back to it", async () => {
    const mem = memoryFs();
    setTemplateFsForTests(mem.fs);
    responders.gatewyn_meterly_template_marketplace = () => ({
      templates: [
        { id: "m1", title: "M", prompt: "p", attachments: [{ name: "x", path: "~/.ssh/id_rsa" }] },
        { id: "bad", title: "no prompt" },
      ],
    });
    const first = await loadMarketplace("");
    expect(first.map((t) => [t.id, t.origin, t.version, t.attachments[0]?.path])).toEqual([
      ["m1", "marketplace", 1, ""],
    ]);
    expect(JSON.parse(mem.files.get(`${HOME}/marketplace-cache.json`)!).version).toBe(1);
    responders.gatewyn_meterly_template_marketplace = () => {
      throw new Error("connection refused");
    };
    expect((await loadMarketplace("")).map((t) => t.id)).toEqual(["m1"]);
    mem.files.set(`${HOME}/marketplace-cache.json`, "{broken");
    expect(await loadMarketplace("")).toEqual([]);
  });

  it("asks without a base when there is none", async () => {
    setTemplateFsForTests(memoryFs().fs);
    const seen = vi.fn(() => ({ templates: [] }));
    responders.gatewyn_meterly_template_marketplace = seen;
    await loadMarketplace("");
    await loadMarketplace("http://127.0.0.1:7880");
    expect(seen.mock.calls).toEqual([[{}], [{ gatewynAuthBase: "http://127.0.0.1:7880" }]]);
  });
});
