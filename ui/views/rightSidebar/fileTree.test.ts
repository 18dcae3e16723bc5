import { describe, expect, it } from "vitest";
import { MAX_ENTRIES, searchTree, shapeListing, type ReadDir } from "./fileTree";

/** A read function over a nested object: a string is a file, an object a folder. */
function fakeFs(tree: Record<string, unknown>): ReadDir {
  return async (path) => {
    let node: unknown = tree;
    for (const part of path.split("/").filter(Boolean)) node = (node as Record<string, unknown>)?.[part];
    if (!node || typeof node !== "object") throw new Error(`not a folder: ${path}`);
    return Object.entries(node).map(([name, v]) => ({
      name,
      path: `${path}/${name}`,
      isDirectory: typeof v === "object",
    }));
  };
}

describe("file tree listing", () => {
  it("puts folders first, sorts names naturally and leaves out hidden and bulky names", () => {
    const raw = ["b.txt", "a10.md", "a2.md", ".env", "node_modules", "src", "halvon_working", "Docs"].map((name) => ({
      name,
      isDirectory: ["node_modules", "src", "Docs", "halvon_working"].includes(name),
    }));
    expect(shapeListing("/w/", raw).map((e) => `${e.isDir ? "d" : "f"}:${e.name}`)).toEqual([
      "d:Docs",
      "d:src",
      "f:a2.md",
      "f:a10.md",
      "f:b.txt",
    ]);
    expect(shapeListing("/w", raw)[0].path).toBe("/w/Docs");
    expect(
      shapeListing(
        "/w",
        Array.from({ length: 500 }, (_, i) => ({ name: `f${i}` })),
      ),
    ).toHaveLength(MAX_ENTRIES);
    expect(shapeListing("/w", "not a list")).toEqual([]);
  });

  it("searches by name three levels below the folder, not deeper, and skips unreadable folders", async () => {
    const read = fakeFs({
      w: {
        "Report-final.md": "",
        a: { b: { "report.md": "", c: { d: { "report-deep.md": "" } } } },
        node_modules: { "report.js": "" },
      },
    });
    const hits = await searchTree("/w", "REP", read);
    expect(hits.map((h) => h.path).sort()).toEqual(["/w/Report-final.md", "/w/a/b/report.md"]);
    expect(await searchTree("/w", "  ", read)).toEqual([]);
    expect(await searchTree("/missing", "x", read)).toEqual([]);
  });
});
