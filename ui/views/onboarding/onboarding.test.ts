import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUIStore } from "../../stores/ui";
import { catalogTasks, tourSeeds } from "./catalog";
import { narrationKey } from "./narration";
import { installFakeShell } from "../../test-support/fakeShell";
import { resetRouterForTests, routeEvent } from "../../sync/router";
import { applyPick, candidateReason, candidatesOf, smartPick, type Candidate } from "./workspacePick";

beforeEach(() => useUIStore.setState({ language: "en" }));

const NOW = Date.UTC(2026, 11, 14, 12);
const DAY = 24 * 3600 * 1000;
const candidate = (over: Partial<Candidate> = {}): Candidate => ({
  name: "Reports",
  path: "/home/u/Reports",
  primary_count: 3,
  secondary_count: 2,
  dominant_type: ".xlsx",
  most_recent_mtime_ms: NOW,
  ...over,
});

describe("the reason shown for a scanned folder", () => {
  it.each([
    [{}, "5 spreadsheet files, last changed today"],
    [{ dominant_type: ".DOCX", most_recent_mtime_ms: NOW - DAY }, "5 Word files, last changed yesterday"],
    [{ dominant_type: ".pptx", most_recent_mtime_ms: NOW - 30 * DAY }, "5 slide files, last changed 30 days ago"],
    [
      { dominant_type: ".pdf", most_recent_mtime_ms: NOW - 31 * DAY },
      "5 PDF files, last changed in the last three months",
    ],
    [{ dominant_type: ".md", most_recent_mtime_ms: NOW - 91 * DAY }, "5 work files, last changed a while ago"],
    [{ most_recent_mtime_ms: null }, "5 spreadsheet files, last changed a while ago"],
    [{ most_recent_mtime_ms: NOW + DAY }, "5 spreadsheet files, last changed today"],
    [{ why: "Your budgets live here" }, "Your budgets live here"],
    [{ why: "   " }, "5 spreadsheet files, last changed today"],
  ])("%j reads %j", (over, reason) => expect(candidateReason(candidate(over), NOW)).toBe(reason));

  it("takes only well-formed candidates from the scan, and none from a closed engine channel", () => {
    expect(candidatesOf(null)).toEqual([]);
    const list = candidatesOf([{ path: "/a/b", primary_count: "x" }, { name: "no path" }, 7]);
    expect(list).toEqual([
      { name: "b", path: "/a/b", primary_count: 0, secondary_count: 0, dominant_type: "", most_recent_mtime_ms: null },
    ]);
  });

  it("keeps the scan's names for picked folders and names the others by their last segment", () => {
    const picked = applyPick(
      [candidate()],
      [{ path: "/home/u/Reports" }, { path: "/srv/data/Q4/", why: "Newest" }],
      NOW,
    );
    expect(picked).toEqual([
      { name: "Reports", path: "/home/u/Reports", reason: "5 spreadsheet files, last changed today" },
      { name: "Q4", path: "/srv/data/Q4/", reason: "Newest" },
    ]);
  });
});

describe("the demo tour", () => {
  it.each([
    ["office_worker", ["office.news_deck", "office.meeting_notes"]],
    ["developer", ["dev.architecture_md", "dev.readme", "dev.dep_audit"]],
    ["analyst", ["analyst.competitor_landscape", "analyst.market_size"]],
    ["other", ["office.news_deck", "finance.earnings_deck", "lawyer.case_law_memo"]],
    [null, ["office.news_deck", "finance.earnings_deck", "lawyer.case_law_memo"]],
  ])("seeds %s with %j", (profession, ids) => expect(tourSeeds(profession, "en").map((t) => t.id)).toEqual(ids));

  it("has both languages for every task, and the tasks that need files ask for the path first", () => {
    for (const lang of ["en", "zh"] as const) {
      const tasks = catalogTasks(lang);
      expect(tasks).toHaveLength(24);
      for (const t of tasks) expect([t.title, t.description, t.prompt].every((x) => x.trim().length > 0)).toBe(true);
    }
    const needsFiles = catalogTasks("en").filter((t) => t.needs_files);
    expect(needsFiles.length).toBeGreaterThan(0);
    for (const t of needsFiles) expect(t.prompt).toMatch(/^First ask me for the path/);
  });

  it.each([
    [null, "narration.thinking"],
    ["WebSearch", "narration.websearch"],
    ["mcp__web_search", "narration.websearch"],
    ["ReadImage", "narration.readImage"],
    ["read_pdf", "narration.readFile"],
    ["Read", "narration.readFile"],
    ["create_pptx", "narration.writePptx"],
    ["write_xlsx", "narration.writeXlsx"],
    ["docx_builder", "narration.writeDocx"],
    ["Edit", "narration.writeCode"],
    ["Bash", "narration.runCode"],
    ["python_repl", "narration.runCode"],
    ["ComputerUse", "narration.starting"],
  ])("narrates the tool %s as %s", (name, key) => expect(narrationKey(name)).toBe(key));
});

describe("the smart pick", () => {
  afterEach(() => vi.useRealTimers());

  it("asks the engine and takes the pick the router hands on", async () => {
    const shell = installFakeShell();
    resetRouterForTests();
    const pick = smartPick([candidate()], null);
    await Promise.resolve();
    expect(shell.calls("select_workspace_folders").map((c) => c.args.maxResults)).toEqual([3]);
    routeEvent("workspaceFoldersSelected", { results: [{ path: "/home/u/Reports", why: "busy" }, 7], source: "model" });
    await expect(pick).resolves.toEqual({ results: [{ path: "/home/u/Reports", why: "busy" }], source: "model" });
  });

  it("a pick from a replaced engine is not taken, and the wait runs out", async () => {
    vi.useFakeTimers();
    installFakeShell();
    resetRouterForTests();
    routeEvent("sidecarStarted", { appInstanceId: "B" });
    const pick = smartPick([candidate()], null, 50);
    const outcome = pick.then(
      () => "taken",
      (e: Error) => e.message,
    );
    routeEvent("workspaceFoldersSelected", { results: [{ path: "/x" }], _appInstanceId: "A" });
    await vi.advanceTimersByTimeAsync(50);
    expect(await outcome).toBe("Pick Smarter timed out");
  });

  it("a failed request ends the wait with its error", async () => {
    installFakeShell({
      select_workspace_folders: () => {
        throw new Error("engine gone");
      },
    });
    await expect(smartPick([candidate()], null)).rejects.toThrow();
  });
});
