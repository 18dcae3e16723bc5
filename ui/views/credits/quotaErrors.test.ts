import { describe, expect, it } from "vitest";
import { HalvonQuotaRequestError, ledgerTotals, summaryFrom, unwrapMeterlyAnswer } from "../../stores/quota";
import { mapQuotaError, mapQuotaErrorMessage } from "./quotaErrors";
import { effectiveTier, parseMembershipStatus, planTiers, tierOf, tierPrice, type QuotaPackage } from "./plans";

const t = (key: string, vars?: Record<string, string | number>) => key + (vars ? JSON.stringify(vars) : "");
const OUT_ZH = "积分不足，请购买套餐或加量包后重试，或等待下个周期积分刷新。";
const OUT_EN = "Not enough Halvon credits. Please purchase a plan or add-on package, or wait for credits to refresh.";
const DOWN_EN = "Service is temporarily unavailable. Please try again later.";

describe("quota phrase mapping", () => {
  it.each([
    ["Membership required for this add-on", "en", "quota.error.addonMemberOnly"],
    ["cannot purchase add-on package now", "zh", "quota.error.addonMemberOnly"],
    ["Please upgrade to Standard or Pro", "en", "quota.error.addonMemberOnly"],
    ["quantity must be between 1 and 10", "en", "quota.error.quantityRange"],
    ["quantity must follow step 5", "en", "quota.error.quantityStep"],
    ["monthly addon purchase limit reached", "en", "quota.error.addonDailyPurchaseLimit"],
    ["Today purchase limit", "en", "quota.error.addonDailyPurchaseLimit"],
    ["failed to call api-platform: dial tcp 10.0.0.1:80: connect: connection refused", "en", DOWN_EN],
    ["api-platform ECONNREFUSED", "zh", "api-platform ECONNREFUSED"],
    ["failed to call api-platform: connection refused", "zh", "服务暂时不可用，请稍后重试。"],
    ["PRE_CONSUME_TOKEN_QUOTA_FAILED: x", "zh", OUT_ZH],
    ["Insufficient Quota/Balance", "en", OUT_EN],
    ["用户剩余额度不足", "en", OUT_EN],
    ["billing_limit hit", "en", OUT_EN],
    ["quota exhausted for user", "en", OUT_EN],
    ["something else entirely", "en", "something else entirely"],
  ])("%s (%s)", (message, language, expected) => {
    expect(mapQuotaErrorMessage(message, language, t, false)).toBe(expected);
  });

  it("production builds hide unknown service messages; known ones still map", () => {
    expect(mapQuotaErrorMessage("boom at db", "en", t, true)).toBe("quota.error.remoteService");
    expect(mapQuotaErrorMessage("insufficient credits", "en", t, true)).toBe(OUT_EN);
  });

  it("request errors without a message read as their HTTP status; others fall back to the generic text", () => {
    expect(mapQuotaError(new HalvonQuotaRequestError("", 502), "en", t, false)).toBe("HTTP 502");
    expect(mapQuotaError({}, "en", t, false)).toBe("quota.error.serviceRequestFailed");
  });
});

describe("usage-service answers", () => {
  it.each([
    [500, { message: "down" }, "down"],
    [404, null, "HTTP 404"],
    [200, { success: false }, "Request failed"],
    [200, { code: 7, message: "nope" }, "nope"],
  ])("status %s %j fails with %s", (status, body, message) => {
    expect(() => unwrapMeterlyAnswer(status, body)).toThrow(message);
  });

  it("answers the data object, else the body", () => {
    expect(unwrapMeterlyAnswer(200, { code: 0, data: { a: 1 } })).toEqual({ a: 1 });
    expect(unwrapMeterlyAnswer(200, { a: 2 })).toEqual({ a: 2 });
  });

  it("falls back to the ledger when the ensure answer has 0 points, and prefixes the key", () => {
    const snap = { username: "ann", userId: "u1" } as never;
    const ledger = { items: [{ quota_delta: 20000000 }, { quotaDelta: -5000000 }] };
    const s = summaryFrom({ available_points: 0, api_key: "abc" }, ledger, snap);
    expect([s.quota, s.usedQuota, s.apiKey, s.apiKeyReady]).toEqual([15000000, 5000000, "sk-abc", true]);
    expect(Math.floor(s.quota / s.quotaPerUnit)).toBe(1500);
    expect(summaryFrom({ available_points: 12, api_key: "sk-x" }, ledger, snap).quota).toBe(120000);
    expect(ledgerTotals({ records: [{ quota_delta: -3 }] })).toEqual({ quota: 0, usedQuota: 3 });
  });
});

describe("plans", () => {
  const plan = (id: string, cents: number): QuotaPackage =>
    ({ id, name: "", description: "", points: 2000, unitAmount: cents, currency: "CNY" }) as QuotaPackage;

  it("adds the flagship when the service lists none, in tier order", () => {
    const { plans, syntheticFlagship } = planTiers([
      plan("halvon_app_pack_4000", 12900),
      plan("halvon_app_pack_2000", 7900),
    ]);
    expect(plans.map(tierOf)).toEqual(["standard", "pro", "flagship"]);
    expect(syntheticFlagship).toBe(true);
    expect(tierPrice(plans[2], "en", t)).toBe("¥648/mo");
  });

  it.each([
    [790000, "en", "¥79/mo"],
    [99900, "en", "¥999/mo"],
    [7950, "zh", "79.5元/每月"],
    [0, "en", "quota.price.free"],
  ])("standard at %s cents shows %s", (cents, language, text) => {
    expect(tierPrice(plan("halvon_app_pack_2000", cents), language, t)).toBe(text);
  });

  it("reads nested snake or camel membership and drops an ended subscription", () => {
    const now = Date.parse("2026-12-14T12:00:00Z");
    const ended = parseMembershipStatus({
      membership: { planTier: "flagship", currentPeriodEnd: "2026-12-13T12:00:00Z" },
    });
    expect(ended.planTier).toBe("ultra");
    expect(effectiveTier(ended, now)).toBeNull();
    const active = parseMembershipStatus({ plan_tier: "standard", current_period_end: "2027-01-13T00:00:00Z" });
    expect(effectiveTier(active, now)).toBe("plus");
    expect(parseMembershipStatus({ plan_tier: "gold" }).hasAuthoritativePlanTier).toBe(false);
  });
});

describe("refresh on focus", () => {
  it.each([
    [4_999, false, false],
    [4_999, true, false],
    [5_000, false, true],
    [59_999, true, false],
    [60_000, true, true],
  ])("%s ms after the last run, everything loaded %s: refresh %s", async (since, loaded, expected) => {
    const { refreshOnFocus } = await import("./CreditsPanel");
    expect(refreshOnFocus(since, loaded)).toBe(expected);
  });

  it.each([1_000, 30_000])("back from the account centre %s ms after the last run: refresh", async (since) => {
    const { refreshOnFocus } = await import("./CreditsPanel");
    expect(refreshOnFocus(since, true, true)).toBe(true);
  });
});

describe("packages", () => {
  it.each([
    [{ id: "halvon_app_pack_2000", price_cents: 7900 }, "plan", 1],
    [{ product_id: "halvon_app_addon_500" }, "addon", 99],
    [{ id: "credits_topup_small" }, "addon", 99],
    [{ id: "p1", member_only: true }, "addon", 99],
    [{ id: "p2", quantity_max: 5 }, "addon", 5],
    [{ id: "p3", category: "Add-on" }, "addon", 99],
    [{ id: "p4", metadata: { points: "300" } }, "plan", 1],
  ])("%j is a %s allowing %s", async (raw, category, max) => {
    const { parsePackage } = await import("./plans");
    const p = parsePackage(raw)!;
    expect([p.category, p.quantityMax, p.currency, p.validity]).toEqual([category, max, "CNY", "1_month"]);
  });

  it("reads prices in cents or yuan and points from metadata", async () => {
    const { parsePackage } = await import("./plans");
    expect(parsePackage({ id: "a", price_cny: 12.9, metadata: { points: "300" } })).toMatchObject({
      unitAmount: 1290,
      points: 300,
      quota: 3000000,
    });
    expect(parsePackage({ id: "b", unit_amount: 500, currency: "usd" })).toMatchObject({
      unitAmount: 500,
      currency: "USD",
    });
    expect(parsePackage({ name: "no id" })).toBeNull();
  });
});
