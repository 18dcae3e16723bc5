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
