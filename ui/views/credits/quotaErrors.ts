// Turning a usage-service failure into the one sentence the credits panel shows.
import { IS_PROD_BUILD } from "../../platform/buildSettings";
import { HalvonQuotaRequestError } from "../../stores/quota";

type Translate = (key: string) => string;

const OUT_OF_CREDITS = [
  "pre_consume_token_quota_failed",
  "insufficient_quota",
  "insufficient quota",
  "insufficient quota/balance",
  "quota/balance",
  "quota exceeded",
  "quota_exceeded",
  "quota exhausted",
  "quota is not enough",
  "insufficient credits",
  "insufficient_credits",
  "out of credits",
  "credit balance",
  "balance insufficient",
  "remain quota",
  "token quota",
  "billing limit",
  "billing_limit",
  "预扣费额度失败",
  "预扣费",
  "用户剩余额度",
  "需要预扣费额度",
  "余额不足",
  "额度",
  "积分不足",
];

export function rawQuotaErrorMessage(error: unknown, t: Translate): string {
  if (error instanceof HalvonQuotaRequestError) return error.message || "HTTP " + error.status;
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  return t("quota.error.serviceRequestFailed");
}

function refusedApiPlatform(lower: string): boolean {
  if (!lower.includes("api-platform")) return false;
  const refused =
    lower.includes("connection refused") ||
    lower.includes("econnrefused") ||
    (lower.includes("dial tcp") && lower.includes("connect: connection refused"));
  return refused && (lower.includes("failed to call api-platform") || lower.includes("connect: connection refused"));
}

/** The panel's text for a message: the known service answers get their own sentence. */
export function mapQuotaErrorMessage(
  message: string,
  language: string,
  t: Translate,
  production: boolean = IS_PROD_BUILD,
): string {
  const lower = message.toLowerCase();
  const zh = language === "zh";
  if (
    ["membership required", "cannot purchase add-on package", "upgrade to standard or pro"].some((p) =>
      lower.includes(p),
    )
  )
    return t("quota.error.addonMemberOnly");
  if (lower.includes("quantity must be between")) return t("quota.error.quantityRange");
  if (lower.includes("quantity must follow step")) return t("quota.error.quantityStep");
  if (
    ["monthly addon purchase limit", "daily addon purchase limit", "daily purchase limit", "today purchase limit"].some(
      (p) => lower.includes(p),
    )
  )
    return t("quota.error.addonDailyPurchaseLimit");
  if (refusedApiPlatform(lower))
    return zh ? "服务暂时不可用，请稍后重试。" : "Service is temporarily unavailable. Please try again later.";
  if (OUT_OF_CREDITS.some((p) => lower.includes(p)))
    return zh
      ? "积分不足，请购买套餐或加量包后重试，或等待下个周期积分刷新。"
      : "Not enough Halvon credits. Please purchase a plan or add-on package, or wait for credits to refresh.";
  return production ? t("quota.error.remoteService") : message;
}

export const mapQuotaError = (error: unknown, language: string, t: Translate, production?: boolean) =>
  mapQuotaErrorMessage(rawQuotaErrorMessage(error, t), language, t, production);
