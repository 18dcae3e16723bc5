import { afterEach, describe, expect, it, vi } from "vitest";

const snap = {
  phase: "authenticated",
  token: "tok",
  userId: "u1",
  envKey: "local",
  username: "ann",
  authApiBase: "http://127.0.0.1:7880",
  cloudWebUrl: "http://127.0.0.1:18080",
};
vi.mock("./auth", () => ({ getAuthSidecarSnapshot: () => snap }));

import { meterlyRequest, setQuotaSummaryBuilderForTests, useQuotaStore, type QuotaSummary } from "./quota";

const summary = (quota: number) => ({ quota, usedQuota: 0, quotaPerUnit: 10000 }) as QuotaSummary;
afterEach(() => {
  setQuotaSummaryBuilderForTests(null);
  useQuotaStore.getState().reset();
  vi.unstubAllGlobals();
});

describe("requests", () => {
  it("go to the account-centre base with the user id and the member headers", async () => {
    const seen: { url: string; headers: Record<string, string> }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push({ url, headers: init.headers as Record<string, string> });
      return new Response(JSON.stringify({ data: { ok: true } }));
    });
    expect(await meterlyRequest("/api/meterly/membership/usage/ledger?range=30")).toEqual({ ok: true });
    expect(seen[0].url).toBe("http://127.0.0.1:18081/api/meterly/membership/usage/ledger?range=30&user_id=u1");
    expect(seen[0].headers).toEqual({
      Accept: "application/json",
      Authorization: "Bearer tok",
      "X-Gatewyn-User-Id": "u1",
    });
  });

  it("fail without a network call when nobody is signed in", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    await expect(meterlyRequest("/x", {}, { ...snap, phase: "unauthenticated" } as never)).rejects.toThrow(
      "Sign in required",
    );
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe("refresh", () => {
  it("applies the fast and then the full summary, and shares a running refresh", async () => {
    let n = 0;
    setQuotaSummaryBuilderForTests(async () => summary(++n * 10000));
    const first = useQuotaStore.getState().refreshSummary({ preferFast: true });
    expect(useQuotaStore.getState().refreshSummary()).toBe(first);
    expect((await first)!.quota).toBe(20000);
    expect(useQuotaStore.getState()).toMatchObject({ loading: false, isFastSummary: false, error: null });
  });

  it("a reset while a refresh runs makes it apply nothing", async () => {
    let release!: () => void;
    setQuotaSummaryBuilderForTests(() => new Promise((r) => (release = () => r(summary(5)))));
    const run = useQuotaStore.getState().refreshSummary({ force: true });
    useQuotaStore.getState().reset();
    release();
    expect(await run).toBeNull();
    expect(useQuotaStore.getState().summary).toBeNull();
  });

  it("a failed full build keeps the previous summary and sets the error", async () => {
    useQuotaStore.getState().applySummary(summary(7));
    setQuotaSummaryBuilderForTests(async () => {
      throw new Error("");
    });
    expect(await useQuotaStore.getState().refreshSummary({ force: true })).toBeNull();
    expect(useQuotaStore.getState()).toMatchObject({ error: "Failed to refresh quota summary", loading: false });
    expect(useQuotaStore.getState().summary!.quota).toBe(7);
  });

  it("the quota-updated page event is applied as a full summary", () => {
    window.dispatchEvent(new CustomEvent("halvon:quota-updated", { detail: summary(30000) }));
    expect(useQuotaStore.getState().summary!.quota).toBe(30000);
    window.dispatchEvent(new CustomEvent("halvon:quota-updated", { detail: { quota: "lots" } }));
    expect(useQuotaStore.getState().summary!.quota).toBe(30000);
  });
});
