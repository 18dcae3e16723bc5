import { afterEach, describe, expect, it, vi } from "vitest";
import { maskKey, parseHost, rankResult, turnInputProperty, type TurnResult } from "./analytics";

afterEach(() => localStorage.clear());

describe("analytics", () => {
  // Rows: pending result, new result, result kept.
  it.each<[TurnResult, TurnResult, TurnResult]>([
    ["success", "error", "error"],
    ["error", "success", "error"],
    ["error", "max_steps", "max_steps"],
    ["max_steps", "error", "max_steps"],
    ["user_aborted", "error", "user_aborted"],
    ["error", "user_aborted", "user_aborted"],
    ["max_steps", "user_aborted", "user_aborted"],
    ["success", "success", "success"],
  ])("%s then %s keeps %s", (pending, next, kept) => {
    expect(rankResult(pending, next)).toBe(kept);
  });

  it.each([
    ["https://eu.example.com/", { host: "https://eu.example.com" }],
    ["http://127.0.0.1:8000", { host: "http://127.0.0.1:8000" }],
    ["ftp://example.com", { reason: "unsupported protocol: ftp" }],
    ["not a url", { reason: "invalid URL format" }],
  ])("host %s", (raw, expected) => {
    expect(parseHost(raw)).toEqual(expected);
  });

  it.each([
    ["phc_abcd", "***"],
    ["phc_abcdefghijklmnop", "phc_ab...mnop"],
  ])("masks %s as %s", (key, masked) => {
    expect(maskKey(key)).toBe(masked);
  });

  it("turn_input carries the message text only with the user's consent", () => {
    expect(turnInputProperty("my secret plan")).toBe("");
    localStorage.setItem("halvon_analytics_share_turn_input", "true");
    expect(turnInputProperty("my secret plan")).toBe("my secret plan");
    expect(turnInputProperty("my secret plan", false)).toBe("");
  });

  it("without a key nothing is loaded and no request is made", async () => {
    vi.resetModules();
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    const mod = await import("./analytics");
    const load = vi.fn();
    mod.initAnalytics(load);
    mod.trackEvent("app_launched", {});
    mod.startTurn("s1", "chat", "hello");
    expect(load).not.toHaveBeenCalled();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(mod.isTracking()).toBe(false);
    fetchSpy.mockRestore();
  });
});

describe("analytics with a key", () => {
  async function started() {
    vi.resetModules();
    vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("{}", { status: 200 }));
    const mod = await import("./analytics");
    const captured: [string, Record<string, unknown>][] = [];
    const options: Record<string, unknown>[] = [];
    const client = {
      init: (_k: string, o: Record<string, unknown>) => void options.push(o),
      identify: () => undefined,
      reset: () => undefined,
      capture: (n: string, p: Record<string, unknown>) => void captured.push([n, p]),
    };
    await mod.initAnalytics(async () => client, { key: "phc_testkey123", host: "http://127.0.0.1:9/" });
    return { mod, captured, options };
  }
  afterEach(() => vi.restoreAllMocks());

  it("starts without page views, capture, recording or remote scripts", async () => {
    const { options } = await started();
    expect(options[0]).toMatchObject({
      api_host: "http://127.0.0.1:9",
      autocapture: false,
      capture_pageview: false,
      disable_session_recording: true,
      disable_external_dependency_loading: true,
    });
  });

  it("a new message over an open turn ends it as an error first; an abort outranks a later error", async () => {
    const { mod, captured } = await started();
    mod.startTurn("s1", "chat", "first words", 1);
    mod.startTurn("s1", "chat", "second words", 2);
    mod.markTurn("s1", "user_aborted");
    mod.markTurn("s1", "error");
    mod.endTurn("s1");
    const turns = captured
      .filter(([n]) => n.startsWith("task_"))
      .map(([n, p]) => [n, p.session_turn, p.result ?? null, p.turn_input]);
    expect(turns).toEqual([
      ["task_started", 1, null, ""],
      ["task_ended", 1, "error", ""],
      ["task_started", 2, null, ""],
      ["task_ended", 2, "user_aborted", ""],
    ]);
    expect(JSON.stringify(captured)).not.toContain("words");
  });

  it("the message text goes out only after the user allowed it, and a lost engine ends every turn", async () => {
    const { mod, captured } = await started();
    localStorage.setItem("halvon_analytics_share_turn_input", "true");
    mod.startTurn("a", "code", "fix the build", 0);
    mod.startTurn("b", "cowork", "tidy the folder", 0);
    mod.endAllTurns();
    const ended = captured.filter(([n]) => n === "task_ended").map(([, p]) => [p.session_id, p.result, p.turn_input]);
    expect(ended).toEqual([
      ["a", "error", "fix the build"],
      ["b", "error", "tidy the folder"],
    ]);
  });
});
