// The membership as the usage service describes it, and the plan tiers the credits panel offers.
// Field names arrive in snake_case or camelCase; both are read.
import { isObject as isObj, numberLike, textOrNumber as str } from "../../platform/json";
type Obj = Record<string, unknown>;
const num = (v: unknown) => numberLike(v, null);
const pick = (o: Obj, ...names: string[]): unknown => {
  for (const n of names) if (o[n] !== undefined && o[n] !== null && o[n] !== "") return o[n];
  const meta = isObj(o.metadata) ? o.metadata : null;
  if (meta) for (const n of names) if (typeof meta[n] === "string" && meta[n] !== "") return meta[n];
  return undefined;
};

export type MembershipTier = "free" | "plus" | "pro" | "ultra" | "other";

export interface MembershipStatus {
  userId: string;
  planTier: MembershipTier;
  planStatus: string;
  currentPlan: string;
  subscriptionId: string;
  subscriptionExpireAt: string;
  hasAuthoritativePlanTier: boolean;
  membershipDomain: "meterly";
  isNew: false;
}

export function membershipTierOf(text: string): MembershipTier {
  const t = text.trim().toLowerCase();
  if (t === "free") return "free";
  if (t === "plus" || t === "standard") return "plus";
  if (t === "pro") return "pro";
  if (t === "ultra" || t === "flagship") return "ultra";
  return "other";
}

export function parseMembershipStatus(context: unknown): MembershipStatus {
  const c = isObj(context) ? context : {};
  const m = isObj(c.membership) ? c.membership : c;
  const planTier = membershipTierOf(str(pick(m, "plan_tier", "planTier")));
  return {
    userId: str(pick(m, "user_id", "userId") ?? pick(c, "user_id", "userId")),
    planTier,
    planStatus: planTier === "free" ? "free" : str(pick(m, "status")),
    currentPlan: str(pick(m, "current_plan", "currentPlan")) || planTier,
    subscriptionId: str(pick(m, "subscription_id", "subscriptionId")),
    subscriptionExpireAt: str(
      pick(m, "current_period_end", "currentPeriodEnd", "subscription_expire_at", "subscriptionExpireAt"),
    ),
    hasAuthoritativePlanTier: planTier !== "other",
    membershipDomain: "meterly",
    isNew: false,
  };
}

export interface QuotaPackage {
  id: string;
  name: string;
  description: string;
  points: number;
  quota: number;
  unitAmount: number;
  currency: string;
  validity: string;
  category: "plan" | "addon";
  memberOnly: boolean;
  quantityMin: number;
  quantityMax: number;
  quantityStep: number;
  purchaseLimit?: number;
  purchasedCount?: number;
  remainingPurchases?: number;
}

const truthy = (v: unknown) => v === true || v === "true" || v === 1 || v === "1";

export function parsePackage(raw: unknown): QuotaPackage | null {
  if (!isObj(raw)) return null;
  const id = str(pick(raw, "product_id", "productId", "id"));
  if (!id) return null;
  const points = num(pick(raw, "points")) ?? 0;
  const cents = num(pick(raw, "price_cents", "priceCents", "unit_amount", "unitAmount"));
  const cny = num(pick(raw, "price_cny", "priceCny"));
  const memberOnly = truthy(pick(raw, "member_only", "memberOnly"));
  const quantityMaxRaw = num(pick(raw, "quantity_max", "quantityMax"));
  const category = str(pick(raw, "category")).toLowerCase();
  const lowerId = id.toLowerCase();
  const isAddon =
    category.includes("addon") ||
    category.includes("add-on") ||
    lowerId.includes("_addon_") ||
    /\b(addon|topup|boost|extra)\b|(^|_)(addon|topup|boost|extra)(_|$)/.test(lowerId) ||
    memberOnly ||
    (quantityMaxRaw ?? 1) > 1;
  const pkg: QuotaPackage = {
    id,
    name: str(pick(raw, "name")),
    description: str(pick(raw, "description")),
    points,
    quota: num(pick(raw, "quota")) ?? points * 10000,
    unitAmount: cents ?? (cny !== null ? Math.round(cny * 100) : 0),
    currency: (str(pick(raw, "currency")) || "CNY").toUpperCase(),
    validity: str(pick(raw, "validity")) || "1_month",
    category: isAddon ? "addon" : "plan",
    memberOnly,
    quantityMin: Math.max(1, num(pick(raw, "quantity_min", "quantityMin")) ?? 1),
    quantityMax: quantityMaxRaw ?? (isAddon ? 99 : 1),
    quantityStep: Math.max(1, num(pick(raw, "quantity_step", "quantityStep")) ?? 1),
  };
  if (isAddon) {
    const limit = num(
      pick(raw, "monthly_purchase_limit", "monthlyPurchaseLimit", "daily_purchase_limit", "dailyPurchaseLimit"),
    );
    const count = num(
      pick(raw, "monthly_purchased_count", "monthlyPurchasedCount", "daily_purchased_count", "dailyPurchasedCount"),
    );
    const remaining = num(pick(raw, "monthly_remaining", "monthlyRemaining", "daily_remaining", "dailyRemaining"));
    if (limit !== null) pkg.purchaseLimit = limit;
    if (count !== null) pkg.purchasedCount = count;
    if (remaining !== null) pkg.remainingPurchases = remaining;
  }
  return pkg;
}

export function parsePackages(context: unknown): { plans: QuotaPackage[]; addons: QuotaPackage[] } {
  const c = isObj(context) ? context : {};
  const all = [...(Array.isArray(c.plans) ? c.plans : []), ...(Array.isArray(c.addons) ? c.addons : [])]
    .map(parsePackage)
    .filter((p): p is QuotaPackage => !!p);
  return { plans: all.filter((p) => p.category === "plan"), addons: all.filter((p) => p.category === "addon") };
}

export type Tier = "free" | "standard" | "pro" | "flagship" | "other";
export const TIER_ORDER: Tier[] = ["free", "standard", "pro", "flagship", "other"];
export const FREE_PACKAGE_ID = "halvon_app_pack_free_200";
const FLAGSHIP_DESC = "适合追求高精度与规模化执行的团队";

export function tierOf(pkg: QuotaPackage): Tier {
  if (pkg.id === "halvon_app_pack_2000") return "standard";
  if (pkg.id === "halvon_app_pack_4000") return "pro";
  if (pkg.id === "halvon_app_pack_20000" || pkg.id === "halvon_app_pack_flagship") return "flagship";
  if (pkg.unitAmount === 0) return "free";
  return "other";
}

const defaultPlan = (id: string, name: string, points: number, cents: number, description = ""): QuotaPackage => ({
  id,
  name,
  description,
  points,
  quota: points * 10000,
  unitAmount: cents,
  currency: "CNY",
  validity: "1_month",
  category: "plan",
  memberOnly: false,
  quantityMin: 1,
  quantityMax: 1,
  quantityStep: 1,
});

export const DEFAULT_PLANS: QuotaPackage[] = [
  defaultPlan(FREE_PACKAGE_ID, "", 200, 0),
  defaultPlan("halvon_app_pack_2000", "标准版", 2000, 7900),
  defaultPlan("halvon_app_pack_4000", "专业版", 4000, 12900),
  defaultPlan("halvon_app_pack_20000", "旗舰版", 20000, 64800, FLAGSHIP_DESC),
];

/** The plans in tier order, with the defaults when none came and a flagship when none is listed. */
export function planTiers(plans: QuotaPackage[]): { plans: QuotaPackage[]; syntheticFlagship: boolean } {
  let list = plans.length ? [...plans] : [...DEFAULT_PLANS];
  let synthetic = false;
  if (!list.some((p) => tierOf(p) === "flagship")) {
    list.push(DEFAULT_PLANS[3]);
    synthetic = true;
  }
  list = list
    .map((p, i) => ({ p, i }))
    .sort((a, b) => TIER_ORDER.indexOf(tierOf(a.p)) - TIER_ORDER.indexOf(tierOf(b.p)) || a.i - b.i)
    .map((x) => x.p);
  return { plans: list, syntheticFlagship: synthetic };
}

type Translate = (key: string, vars?: Record<string, string | number>) => string;
const hasHan = (t: string) => /\p{Script=Han}/u.test(t);

export function tierLabel(pkg: QuotaPackage, language: string, t: Translate): string {
  const tier = tierOf(pkg);
  if (tier === "free") return t("quota.plan.tier.free");
  if (tier === "standard") return t("quota.plan.tier.plus");
  if (tier === "pro") return t("quota.plan.tier.pro");
  if (tier === "flagship") return t("quota.plan.tier.ultra");
  if (pkg.name && (language !== "en" || !hasHan(pkg.name))) return pkg.name;
  if (pkg.points > 0) return t("quota.plan.monthlyPackWithPoints", { points: pkg.points });
  return t("quota.plan.monthlyPack");
}

const TIER_DESC: Record<Tier, [string, string]> = {
  free: ["适合体验和轻度使用", "Suitable for trial and light usage"],
  standard: ["适合低中频办公使用", "Suitable for low-to-mid frequency office usage"],
  pro: ["适合中高频办公与复杂任务执行", "Suitable for heavy templates and complex tasks"],
  flagship: [FLAGSHIP_DESC, "Suitable for teams requiring high precision and scalable execution"],
  other: ["", ""],
};

export function tierDescription(pkg: QuotaPackage, language: string): string {
  const own = pkg.description;
  if (own && (language === "zh" ? hasHan(own) : !hasHan(own))) return own;
  return TIER_DESC[tierOf(pkg)][language === "zh" ? 0 : 1];
}

const LIST_PRICE: Partial<Record<Tier, number>> = { standard: 79, pro: 129, flagship: 648 };
const amountText = (n: number) => String(Math.round(n * 100) / 100);

export function tierPrice(pkg: QuotaPackage, language: string, t: Translate): string {
  if (pkg.unitAmount === 0) return t("quota.price.free");
  const tier = tierOf(pkg);
  let amount = pkg.unitAmount / 100;
  if (amount >= 1000 && LIST_PRICE[tier] !== undefined) amount = LIST_PRICE[tier]!;
  const cny = pkg.currency === "CNY" || pkg.currency === "RMB";
  if (language === "zh") return amountText(amount) + "元/每月";
  if (cny) return "¥" + amountText(amount) + "/mo";
  try {
    return (
      new Intl.NumberFormat("en-US", { style: "currency", currency: pkg.currency, maximumFractionDigits: 2 }).format(
        amount,
      ) + "/mo"
    );
  } catch {
    return amountText(amount) + " " + pkg.currency + "/mo";
  }
}

export function tierFeatures(pkg: QuotaPackage, language: string): string[] {
  const zh = language === "zh";
  const first = zh ? `${pkg.points} 积分每月刷新` : `${pkg.points} credits refresh monthly`;
  const tier = tierOf(pkg);
  const rest: Record<string, [string[], string[]]> = {
    free: [
      ["基础功能体验", "聊天、办公、编码开发使用"],
      ["Core feature experience", "Chat, office, and coding templates"],
    ],
    pro: [
      ["CUA（快速模式）", "更强执行力、更长任务链"],
      ["Unique computer control capability", "Stronger execution, longer task chains"],
    ],
    flagship: [
      ["企业级规模执行能力", "最新模型抢先体验"],
      ["Enterprise-scale execution capability", "Early access to newest models"],
    ],
    other: [
      ["完整流程执行更高效", "聊天、办公、编码开发使用"],
      ["Experience complete templates quickly", "Chat, office, and coding templates"],
    ],
  };
  const lines = rest[tier] ?? rest.other;
  return [first, ...lines[zh ? 0 : 1]];
}

/** The end date: English MM/DD/YYYY, Chinese YYYY-MM-DD; null when none or unparsable. */
export function formatExpiry(text: string, language: string): string | null {
  if (!text) return null;
  const n = Number(text);
  const d = new Date(Number.isFinite(n) && /^\d+$/.test(text) ? (n < 1e12 ? n * 1000 : n) : text);
  if (Number.isNaN(d.getTime())) return null;
  const p = (x: number) => String(x).padStart(2, "0");
  return language === "zh"
    ? `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`
    : `${p(d.getMonth() + 1)}/${p(d.getDate())}/${d.getFullYear()}`;
}

export function parseTime(text: string): number | null {
  if (!text) return null;
  const n = Number(text);
  const ms = Number.isFinite(n) && /^\d+$/.test(text) ? (n < 1e12 ? n * 1000 : n) : Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

/** Whole calendar days from today to the end date (local time). */
export function calendarDaysUntil(endMs: number, now: number = Date.now()): number {
  const a = new Date(now);
  const b = new Date(endMs);
  const da = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const db = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((db - da) / 86400000);
}

/** The membership tier that counts now: a subscription that has ended counts as none. */
export function effectiveTier(status: MembershipStatus | null, now: number = Date.now()): MembershipTier | null {
  if (!status) return null;
  const end = parseTime(status.subscriptionExpireAt);
  if (end !== null && end < now) return null;
  return status.planTier;
}
