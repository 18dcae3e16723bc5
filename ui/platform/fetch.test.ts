import { afterEach, describe, expect, it, vi } from "vitest";
import { requestJson } from "./fetch";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the fetch wrapper", () => {
  it.each([
    ['{"ok":1}', 200, { ok: 1 }],
    ["<html>bad gateway</html>", 502, null],
    ["", 204, null],
  ])("answers %j with status %i as %j", async (body, status, parsed) => {
    vi.stubGlobal("fetch", async () => new Response(body || null, { status }));
    expect(await requestJson("http://127.0.0.1/x")).toEqual({ status, ok: status < 300, body: parsed });
  });

  it("aborts a request that outlives its time limit, as fetch does", async () => {
    vi.useFakeTimers();
    vi.stubGlobal(
      "fetch",
      (_url: string, init: RequestInit) =>
        new Promise((_resolve, reject) =>
          init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
        ),
    );
    const pending = requestJson("http://127.0.0.1/slow", {}, { timeoutMs: 500 });
    const failed = expect(pending).rejects.toMatchObject({ name: "AbortError" });
    await vi.advanceTimersByTimeAsync(500);
    await failed;
  });
});
