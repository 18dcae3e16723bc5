import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetShellForTests } from "../../transport/shell";
import { useSessionStore } from "../../stores/session";
import { resetAppHomeForTests, setTemplateFsForTests } from "./library";
import { hiddenCallTiming, runHiddenModelCall } from "./start";
import { reloadTemplates, useTemplateStore, type TemplateSummary } from "./store";
import { mineList, pickerList, teamList } from "./use";

let invoked: { cmd: string; args: Record<string, unknown> }[] = [];
beforeEach(() => {
  resetShellForTests();
  resetAppHomeForTests();
  invoked = [];
  window.halvonShell = {
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      invoked.push({ cmd, args: args ?? {} });
      if (cmd === "get_log_paths") return Promise.resolve({ appHome: "/h/.halvon" });
      if (cmd === "gatewyn_meterly_template_marketplace")
        return Promise.resolve({
          templates: [
            { id: "weekly-report", title: "dup", prompt: "p" },
            { id: "m", title: "M", prompt: "p" },
          ],
        });
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => undefined),
  } as never;
});
afterEach(() => setTemplateFsForTests(null));

const s = (id: string, extra: Partial<TemplateSummary> = {}): TemplateSummary => ({
  id,
  title: id,
  description: "",
  source: "local",
  origin: "local",
  inputCount: 0,
  attachmentCount: 0,
  ...extra,
});

describe("lists", () => {
  it("shows one entry per team template in Mine, the highest version, newest first", () => {
    const list = mineList([
      s("a", { modifiedAt: 1 }),
      s("copy1", { enterpriseTemplateId: "T", version: 1, modifiedAt: 9 }),
      s("copy2", { enterpriseTemplateId: "T", version: 2, modifiedAt: 2 }),
      s("m", { origin: "marketplace", modifiedAt: 99 }),
    ]);
    expect(list.map((x) => x.id)).toEqual(["copy2", "a"]);
  });

  it("offers local, marketplace when on, and only published team templates visible to the team", () => {
    const all = [
      s("a", { modifiedAt: 3 }),
      s("m", { origin: "marketplace", modifiedAt: 2 }),
      s("t1", {
        origin: "team",
        enterpriseStatus: "published",
        enterpriseVisibleToTeam: true,
        enterpriseTeamId: "x",
        modifiedAt: 1,
      }),
      s("t2", { origin: "team", enterpriseStatus: "published", enterpriseVisibleToTeam: true, enterpriseTeamId: "x" }),
      s("t3", { origin: "team", enterpriseStatus: "pending_publish", enterpriseVisibleToTeam: true }),
      s("t4", { origin: "team", enterpriseStatus: "published", enterpriseVisibleToTeam: false }),
    ];
    expect(pickerList(all, true).map((x) => x.id)).toEqual(["a", "m", "t1", "t2"]);
    expect(pickerList(all, false).map((x) => x.id)).toEqual(["a", "t1", "t2"]);
  });
});

describe("reload", () => {
  it("is shared while it runs and drops marketplace templates whose id is local", async () => {
    const files = new Map<string, string>();
    setTemplateFsForTests({
      readTextFile: async (p) => {
        const f = files.get(p);
        if (f === undefined) throw Object.assign(new Error("No such file or directory"), { code: "not_found" });
        return f;
      },
      readDir: async (p) =>
        [
          ...new Set(
            [...files.keys()].filter((k) => k.startsWith(p + "/")).map((k) => k.slice(p.length + 1).split("/")[0]),
          ),
        ].map((name) => ({ name, isDirectory: true })),
      exists: async (p) => [...files.keys()].some((k) => k === p || k.startsWith(p + "/")),
      stat: async () => ({ mtime: 5 }),
      mkdir: async () => undefined,
      writeTextFile: async (p, d) => void files.set(p, d),
      remove: async () => undefined,
    });
    const a = reloadTemplates();
    expect(reloadTemplates()).toBe(a);
    await a;
    const ids = useTemplateStore.getState().summaries.map((x) => [x.id, x.origin]);
    expect(ids).toEqual([
      ["weekly-report", "local"],
      ["meeting-notes", "local"],
      ["m", "marketplace"],
    ]);
    expect(useTemplateStore.getState().details["weekly-report"].title).toBe("采购周报");
  });
});

describe("hidden model calls", () => {
  afterEach(() => Object.assign(hiddenCallTiming, { settleMs: 10_000, giveUpMs: 180_000 }));

  const idOf = () => String(invoked.find((i) => i.cmd === "send_message")?.args.sessionId ?? "");
  const until = async (fn: () => boolean) => {
    for (let i = 0; i < 200 && !fn(); i++) await new Promise((r) => setTimeout(r, 5));
  };

  it("answers with the finished reply and leaves no messages behind", async () => {
    const call = runHiddenModelCall("prompt");
    await until(() => !!idOf());
    const id = idOf();
    expect(id).toMatch(/^__extract_[0-9a-z]+_[0-9a-z]{6}$/);
    useSessionStore.getState().appendStreamToken(" the reply ", id);
    useSessionStore.getState().finalizeStream(undefined, id);
    expect(await call).toBe("the reply");
    expect(useSessionStore.getState().messages[id] ?? []).toEqual([]);
    expect(useSessionStore.getState().sessions.cowork.some((x) => x.id === id)).toBe(false);
  });

  it("takes a stream that stopped changing, and gives up on silence", async () => {
    Object.assign(hiddenCallTiming, { settleMs: 30, giveUpMs: 60 });
    const settled = runHiddenModelCall("prompt");
    await until(() => !!idOf());
    useSessionStore.getState().appendStreamToken("partial", idOf());
    expect(await settled).toBe("partial");
    invoked = [];
    await expect(runHiddenModelCall("prompt")).rejects.toThrow("extract timeout (no response within 3 min)");
  });

  it("stops the session when aborted", async () => {
    const ctl = new AbortController();
    const call = runHiddenModelCall("prompt", { signal: ctl.signal });
    await until(() => !!idOf());
    ctl.abort();
    await expect(call).rejects.toThrow("aborted");
    expect(invoked.some((i) => i.cmd === "abort" && i.args.sessionId === idOf())).toBe(true);
  });
});

describe("the team tab", () => {
  const s = (id: string, extra: Partial<TemplateSummary>): TemplateSummary => ({
    id,
    title: id,
    description: "",
    source: "public",
    origin: "team",
    inputCount: 0,
    attachmentCount: 0,
    ...extra,
  });
  it.each([
    [
      "published for the member's teams",
      [s("a", { enterpriseTemplateId: "A", enterpriseStatus: "published", enterpriseVisibleToTeam: true })],
      ["a"],
    ],
    [
      "published but not for the member's teams",
      [s("a", { enterpriseTemplateId: "A", enterpriseStatus: "published" })],
      [],
    ],
    [
      "the member's own draft",
      [s("a", { enterpriseTemplateId: "A", enterpriseStatus: "pending_publish", enterpriseOwnedByViewer: true })],
      ["a"],
    ],
    [
      "somebody else's takedown",
      [s("a", { enterpriseTemplateId: "A", enterpriseStatus: "unpublished", enterpriseVisibleToTeam: true })],
      [],
    ],
    ["a local template never shared", [s("a", { origin: "local", source: "local" })], []],
    [
      "a marketplace template",
      [
        s("a", {
          origin: "marketplace",
          enterpriseTemplateId: "A",
          enterpriseStatus: "published",
          enterpriseVisibleToTeam: true,
        }),
      ],
      [],
    ],
    [
      "a local copy and the team record: the higher version",
      [
        s("local", {
          origin: "local",
          enterpriseTemplateId: "A",
          enterpriseStatus: "published",
          enterpriseVisibleToTeam: true,
          version: 2,
        }),
        s("team", {
          enterpriseTemplateId: "A",
          enterpriseStatus: "published",
          enterpriseVisibleToTeam: true,
          version: 3,
        }),
      ],
      ["team"],
    ],
    [
      "newest first",
      [
        s("old", { enterpriseTemplateId: "A", enterpriseOwnedByViewer: true, modifiedAt: 1 }),
        s("new", { enterpriseTemplateId: "B", enterpriseOwnedByViewer: true, modifiedAt: 2 }),
      ],
      ["new", "old"],
    ],
  ])("%s", (_name, list, want) => {
    expect(teamList(list).map((x) => x.id)).toEqual(want);
  });
});
