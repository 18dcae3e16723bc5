import { afterEach, describe, expect, it, vi } from "vitest";
import { maskKey, parseHost, rankResult, stepTimings, turnInputProperty, type TurnResult } from "./analytics";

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
    await mod.initAnalytics(load);
    mod.trackEvent("app_launched", {});
    mod.startTurn("s1", "chat", "hello");
    expect(load).not.toHaveBeenCalled();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(mod.isTracking()).toBe(false);
    fetchSpy.mockRestore();
  });
});

describe("analytics with a key", () => {
  async function started(debug = "") {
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
    await mod.initAnalytics(async () => client, { key: "phc_testkey123", host: "http://127.0.0.1:9/", debug });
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

  it("a computer-use turn without debug carries its last step's duration and nothing more", async () => {
    const { mod, captured } = await started("");
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    mod.startTurn("c", "cua", "book a flight", 1);
    mod.recordStep("c", { step: 1, max_steps: 10, mode: "local", analysis: "a", next_goal: "g" });
    now.mockReturnValue(1_002_500);
    mod.recordStep("c", { step: 2, max_steps: 10, mode: "local" });
    now.mockReturnValue(1_004_000);
    mod.recordCompaction("c", { startedAtMs: 1_003_000, endedAtMs: 1_003_400 });
    mod.endTurn("c");
    const ended = captured.find(([n]) => n === "task_ended")![1];
    expect(ended).toMatchObject({ mode: "cua", result: "success", cua_last_step_duration_seconds: 1.5 });
    expect(Object.keys(ended).filter((k) => k.includes("compaction"))).toEqual([]);
    expect(captured.map(([n]) => n)).not.toContain("cua_step_ended");
  });

  it("with debug on, steps end on the next step and with the turn, and compactions are summed", async () => {
    const { mod, captured } = await started(" Yes ");
    const now = vi.spyOn(Date, "now").mockReturnValue(5_000);
    mod.startTurn("c", "cua", "x", 0);
    mod.recordStep("c", { step: 0, max_steps: 3 });
    mod.recordStep("c", { step: 1, max_steps: 3, mode: "saas", analysis: "  look \n around ", next_goal: "" });
    mod.recordStep("c", {
      step: 1,
      max_steps: 4,
      mode: "saas",
      goal: "open   mail",
      timings: { cua_step_llm_duration_seconds: 0.12345, cua_step_rpa_started_at_ms: -1 },
    });
    now.mockReturnValue(6_000);
    mod.recordStep("c", { step: 2, max_steps: 4, mode: "local" });
    mod.recordCompaction("c", { startedAtMs: 5_100.4, endedAtMs: 5_300 });
    mod.recordCompaction("c", { startedAtMs: 5_050, endedAtMs: 5_900, durationSeconds: 0.5 });
    mod.markTurn("c", "user_aborted");
    now.mockReturnValue(6_250);
    mod.endTurn("c");
    const stepsEnded = captured.filter(([n]) => n === "cua_step_ended").map(([, p]) => p);
    expect(stepsEnded).toEqual([
      {
        session_id: "c",
        mode: "cua",
        step: 1,
        max_steps: 4,
        provider: "saas",
        step_duration_seconds: 1,
        step_end_reason: "next_step",
        session_turn: 1,
        turn_input: "",
        analysis: "look around",
        goal: "open mail",
        cua_step_llm_duration_seconds: 0.123,
      },
      expect.objectContaining({
        step: 2,
        provider: "local",
        step_end_reason: "task_user_aborted",
        step_duration_seconds: 0.25,
      }),
    ]);
    expect(captured.find(([n]) => n === "task_ended")![1]).toMatchObject({
      result: "user_aborted",
      cua_last_step_duration_seconds: 0.25,
      cua_context_compaction_count: 2,
      cua_context_compaction_duration_seconds: 0.7,
      cua_context_compaction_started_at_ms: 5_050,
      cua_context_compaction_ended_at_ms: 5_900,
    });
  });

  it("a key carried over from an older version reports its first streamed text once", async () => {
    localStorage.setItem("halvon_api_key", "sk-old");
    const { mod, captured } = await started();
    mod.noteStreamedText("");
    mod.noteStreamedText("hello");
    mod.noteStreamedText("again");
    expect(captured.filter(([n]) => n === "api_key_activated")).toHaveLength(1);
    expect(localStorage.getItem("halvon_api_key_activated_once_v1")).toBe("1");
  });

  it("without an old key nothing is reported", async () => {
    const { mod, captured } = await started();
    mod.noteStreamedText("hello");
    expect(captured.map(([n]) => n)).not.toContain("api_key_activated");
  });

  it.each([
    [
      { id: "s", mode: "code", createdAt: 0, messageCount: 3 },
      { mode: "code", age_hours: 0, message_count: 3 },
    ],
    [
      { id: "s", createdAt: 10_000_000 - 5_400_000 },
      { mode: "chat", age_hours: 1.5, message_count: 0 },
    ],
    [
      { id: "s", mode: "cua", createdAt: 10_000_000 - 1234 },
      { mode: "cua", age_hours: 0, message_count: 0 },
    ],
  ])("session_opened for %j", async (record, expected) => {
    const { mod, captured } = await started();
    mod.trackSessionOpened(record, "chat", 10_000_000);
    expect(captured.find(([n]) => n === "session_opened")![1]).toEqual({ session_id: "s", ...expected });
  });
});

describe("step timing properties", () => {
  it.each([
    [
      { cua_step_screenshot_started_at_ms: 12.6, cua_step_rpa_ended_at_ms: -3 },
      { cua_step_screenshot_started_at_ms: 13 },
    ],
    [
      { cua_step_upload_duration_seconds: 1.23456, cua_step_memory_duration_seconds: "2" },
      { cua_step_upload_duration_seconds: 1.235 },
    ],
    [{ cua_step_llm_retry_count: 2.9 }, { cua_step_llm_retry_count: 2 }],
    [{ cua_step_llm_retry_count: 0.5 }, {}],
    [
      { cua_step_llm_retry_started_at_ms_list_json: " [1,2] " },
      { cua_step_llm_retry_started_at_ms_list_json: "[1,2]" },
    ],
    [{ cua_step_llm_retry_started_at_ms_list: [3, 4] }, { cua_step_llm_retry_started_at_ms_list_json: "[3,4]" }],
    [{ unrelated: 1 }, {}],
  ])("%j gives %j", (raw, expected) => {
    expect(stepTimings(raw)).toEqual(expected);
  });
});
