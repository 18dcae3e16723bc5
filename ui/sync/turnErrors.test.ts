import { beforeEach, describe, expect, it } from "vitest";
import { useUIStore } from "../stores/ui";
import { failureCode, failureText, isRetryableFailure, mergeFailureBanner, upstreamFailureTitle } from "./turnErrors";

describe("turn failure wording", () => {
  beforeEach(() => useUIStore.setState({ language: "en" }));

  it.each([
    // errorCode, statusCode, message, code, retryable
    ["not_configured", "", 'No model endpoint is configured (set "baseUrl")', "not_configured", false],
    ["unauthorized", "401", "The model API rejected the API key (401): bad key", "unauthorized", false],
    ["invalid_api_key", "401", "The model API rejected the API key (401)", "unauthorized", false],
    ["", "403", "", "unauthorized", false],
    ["insufficient_quota", "429", "Model quota exceeded (429)", "insufficient_quota", false],
    ["rate_limited", "429", "", "rate_limited", true],
    ["", "503", "", "server_error", true],
    ["stream_error", "", "", "stream_broken", true],
    ["connection_error", "", "Cannot reach the model API", "connection_error", true],
    ["model_not_found", "404", "", "not_found", false],
    ["", "", "boom", "other", true],
  ])("%s/%s sorts as %s", (errorCode, status, message, code, retryable) => {
    expect(failureCode(errorCode, status, message)).toBe(code);
    expect(isRetryableFailure(code)).toBe(retryable);
  });

  it.each([
    ["en", "502", "Upstream request failed after retries (502)"],
    ["en", "", "Upstream request failed after retries"],
    ["zh", "429", "上游服务失败（重试已耗尽，429）"],
    ["zh", "", "上游服务失败（重试已耗尽）"],
  ])("the retries-exhausted title in %s with status %j", (language, status, title) => {
    useUIStore.setState({ language: language as "en" | "zh" });
    expect(upstreamFailureTitle(status)).toBe(title);
    expect(upstreamFailureTitle(status, "server_error")).toBe(title);
  });

  it.each([
    ["en", "401", "The model service refused the API key (401)"],
    ["en", "", "The model service refused the API key"],
    ["zh", "403", "模型服务拒绝了 API Key（403）"],
  ])("a refused key, never retried, is titled as such in %s with status %j", (language, status, title) => {
    useUIStore.setState({ language: language as "en" | "zh" });
    expect(upstreamFailureTitle(status, "unauthorized")).toBe(title);
  });

  it("words known failures in the interface language and keeps the engine's words otherwise", () => {
    useUIStore.setState({ language: "zh" });
    expect(failureText("unauthorized", "The model API rejected the API key")).toContain("HALVON_API_KEY");
    expect(failureText("unauthorized", "The model API rejected the API key")).toMatch(/密钥/);
    expect(failureText("other", "boom")).toBe("boom");
    expect(failureText("other", "")).toBe("请求失败。");
    expect(failureText("rate_limited", "remain quota is 0")).toMatch(/额度/);
  });
});

describe("merge failure banner", () => {
  it.each([
    [
      "Merge failed: \x1b[31mCONFLICT (content): Merge conflict in src/a.ts\x1b[0m\r\nAutomatic merge failed; fix conflicts and then commit the result. Please resolve it and retry.",
      "CONFLICT (content): Merge conflict in src/a.ts | Automatic merge failed; fix conflicts and then commit the result.",
      "Merge conflict detected: src/a.ts (content). Git summary: CONFLICT (content): Merge conflict in src/a.ts | Automatic merge failed; fix conflicts and then commit the result. Please resolve the conflict and retry.",
    ],
    [
      "Error: fatal: refusing to merge unrelated histories",
      "fatal: refusing to merge unrelated histories",
      "Git merge failed. Git summary: fatal: refusing to merge unrelated histories Please resolve the conflict and retry.",
    ],
    [
      "Automatic merge failed",
      "Automatic merge failed",
      "Git automatic merge failed. Git summary: Automatic merge failed Please resolve the conflict and retry.",
    ],
  ])("%j", (raw, summary, message) => {
    useUIStore.setState({ language: "en" });
    expect(mergeFailureBanner(raw)).toEqual({
      kind: "merge_worktree",
      retryable: false,
      title: "Merge failed",
      message,
      summary,
      raw,
    });
  });

  it("leaves other errors alone", () => expect(mergeFailureBanner("The model API failed (502)")).toBeNull());
});
