// The credits panel: current plan, available credits, the plan tiers and the account centre's
// pages (plans, usage, growth, billing, invoices), refreshed on focus.
import { useCallback, useEffect, useRef, useState } from "react";
import { appendAccessToken, buildAccountCenterLinks, resolveEnterpriseAdminBase } from "../../platform/cloudUrls";
import { ACCOUNT_CENTER_URL } from "../../platform/buildSettings";
import { getEnvironment } from "../../platform/environments";
import { readStorage } from "../../platform/storage";
import { useTranslate } from "../../stores/texts";
import { getAuthSidecarSnapshot, useAuthStore } from "../../stores/auth";
import {
  fetchMembershipContext,
  quotaLog as log,
  QUOTA_PER_UNIT,
  QUOTA_UPDATED_EVENT,
  useQuotaStore,
} from "../../stores/quota";
import { useUIStore } from "../../stores/ui";
import {
  calendarDaysUntil,
  effectiveTier,
  formatExpiry,
  parseMembershipStatus,
  parsePackages,
  parseTime,
  planTiers,
  tierDescription,
  tierFeatures,
  tierLabel,
  tierOf,
  tierPrice,
  type MembershipStatus,
  type QuotaPackage,
} from "./plans";
import { mapQuotaError } from "./quotaErrors";
import { ManualLink } from "../links/ManualLink";
import { openLinkOrExplain, type LinkFailure } from "../links/linkFailure";
import { SignedOutCredits } from "./SignedOutCredits";
import { useLinkButton } from "../links/useLinkButton";
import { useLatest } from "../hooks";

export type AccountCenterPage = "subscription" | "usage" | "pointsActivity" | "billing" | "invoice";

/**
 * Set when the user went to the account centre (a plan change, a top-up, the usage pages): what
 * the panel shows may be out of date, so the next return to the window refreshes it even when
 * everything was loaded a moment ago.
 */
let accountCentreVisited = false;

// A company member's pages are the company administration site's, which keeps its own sign-in.
const ENTERPRISE_ADMIN_PATHS: Record<AccountCenterPage, string> = {
  subscription: "/meterly/usage",
  usage: "/meterly/usage",
  pointsActivity: "/gatewyn/account",
  billing: "/meterly/audit",
  invoice: "/meterly/audit",
};

/**
 * Opens an account-centre page in the default browser: signed in through the token query, or,
 * for a member of a company, the company administration site's page without the token. Answers
 * what to show when no browser opened it.
 */
export async function openAccountCenterPage(kind: AccountCenterPage): Promise<LinkFailure | null> {
  accountCentreVisited = true;
  const snap = getAuthSidecarSnapshot();
  if (useAuthStore.getState().user?.companyId) {
    const current = getEnvironment(snap.envKey).cloudWebUrl || snap.authApiBase || snap.cloudWebUrl;
    const base = resolveEnterpriseAdminBase(current, {
      configuredBaseUrl: readStorage("halvon_enterprise_admin_url") ?? "",
      fallbackBaseUrl: ACCOUNT_CENTER_URL,
      localLarkspireAdminUrl: "http://127.0.0.1:5173",
    });
    return openLinkOrExplain(base + (ENTERPRISE_ADMIN_PATHS[kind] ?? "/gatewyn/account"));
  }
  const link = buildAccountCenterLinks(snap.cloudWebUrl || undefined)[kind];
  return openLinkOrExplain(appendAccessToken(link, snap.token));
}

/** The panel's buttons that open an account-centre page; two of them open the same page. */
type CreditsLinkButton = "viewMore" | "usage" | "selectPlan" | "earn" | "billing" | "invoice";

const FOCUS_QUIET_MS = 5000;
const FOCUS_LOADED_MS = 60000;

/** Whether a window focus or a page becoming visible starts a (forced) refresh. */
export function refreshOnFocus(
  sinceLastRunMs: number,
  everythingLoaded: boolean,
  visitedAccountCentre = false,
): boolean {
  if (visitedAccountCentre) return true;
  if (sinceLastRunMs < FOCUS_QUIET_MS) return false;
  return !(everythingLoaded && sinceLastRunMs < FOCUS_LOADED_MS);
}

interface PanelState {
  membership: MembershipStatus | null;
  plans: QuotaPackage[];
  packagesLoaded: boolean;
  membershipLoading: boolean;
  error: string | null;
}
const EMPTY: PanelState = { membership: null, plans: [], packagesLoaded: false, membershipLoading: true, error: null };

export function CreditsPanel() {
  const t = useTranslate();
  const language = useUIStore((s) => s.language);
  const phase = useAuthStore((s) => s.phase);
  const userId = useAuthStore((s) => s.user?.id ?? "");
  const envKey = useAuthStore((s) => s.selectedEnvKey);
  const summary = useQuotaStore((s) => s.summary);
  const quotaError = useQuotaStore((s) => s.error);
  const [state, setState] = useState<PanelState>(EMPTY);
  const [selected, setSelected] = useState(0);
  // The last account-centre page no browser opened, shown beside the button that was pressed
  // (the panel scrolls, and a card at its top goes unseen) until a later one opens.
  const { open: openLink, failure: linkFailure } = useLinkButton();
  const openPage = (kind: AccountCenterPage, button: CreditsLinkButton) =>
    openLink(() => openAccountCenterPage(kind), button);
  const failureAt = (button: CreditsLinkButton) =>
    linkFailure?.place === button ? (
      <ManualLink
        url={linkFailure.url}
        error={t("quota.link.openFailed", { cause: linkFailure.error })}
        onOpenAgain={linkFailure.openAgain}
        testId="credits-link-failure"
        reveal
      />
    ) : null;
  const generation = useRef(0);
  const lastRunAt = useRef(0);
  const running = useRef<{ key: string; run: Promise<void> } | null>(null);
  const stateRef = useLatest(state);
  const userKey = envKey + "|" + userId;

  const refresh = useCallback(
    (force: boolean): Promise<void> => {
      if (running.current && running.current.key === userKey && !force) return running.current.run;
      const gen = ++generation.current;
      lastRunAt.current = Date.now();
      const current = () => generation.current === gen;
      const run = (async () => {
        log.info("quota.refresh.start", "Refreshing quota panel data", { data: { userId, phase, force } });
        try {
          const membershipRun = fetchMembershipContext().then(
            (context) => {
              const membership = parseMembershipStatus(context);
              const { plans, addons } = parsePackages(context);
              for (const addon of addons)
                log.info("quota.addon.daily.state_loaded", "Loaded addon daily purchase state", {
                  data: {
                    userId,
                    addonId: addon.id,
                    purchaseLimit: addon.purchaseLimit ?? null,
                    purchasedCount: addon.purchasedCount ?? null,
                    remainingPurchases: addon.remainingPurchases ?? null,
                  },
                });
              log.info("quota.refresh.payment_status_loaded", "Loaded payment user status", {
                data: {
                  userId,
                  currentPlan: membership.currentPlan,
                  subscriptionId: membership.subscriptionId,
                  subscriptionExpireAt: membership.subscriptionExpireAt,
                  isNew: membership.isNew,
                },
              });
              const tiers = planTiers(plans);
              log.info("quota.plan.flagship.status", "Resolved flagship package source and visibility", {
                data: {
                  userId,
                  quotaPackagesLoaded: true,
                  flagshipInBackend: !tiers.syntheticFlagship,
                  syntheticFlagship: tiers.syntheticFlagship,
                  flagshipCount: tiers.plans.filter((p) => tierOf(p) === "flagship").length,
                  planPackageIds: tiers.plans.map((p) => p.id),
                },
              });
              const tier = effectiveTier(membership);
              log.info("quota.plan.resolve", "Resolved current plan and member eligibility", {
                data: {
                  userId,
                  currentPlanTier: tier,
                  currentPlanTierFromStatus: membership.planTier,
                  isMemberPlanUser: tier === "plus" || tier === "pro" || tier === "ultra",
                  isProfessionalUser: tier === "pro" || tier === "ultra",
                  subscriptionExpireAt: membership.subscriptionExpireAt,
                },
              });
              if (current())
                setState((s) => ({
                  ...s,
                  membership,
                  plans: tiers.plans,
                  packagesLoaded: true,
                  membershipLoading: false,
                }));
            },
            (error) => {
              const reason = error instanceof Error ? error.message : String(error);
              log.warn("quota.refresh.payment_status_failed", "Failed to load payment user status", {
                data: { reason },
              });
              log.warn("quota.refresh.packages_failed", "Failed to load membership packages", { data: { reason } });
              if (current())
                setState((s) => ({ ...s, membershipLoading: false, error: mapQuotaError(error, language, t) }));
            },
          );
          const summaryRun = useQuotaStore
            .getState()
            .refreshSummary({ force, preferFast: true })
            .then((s) => {
              if (s)
                log.info("quota.refresh.summary_loaded", "Loaded quota summary", {
                  data: {
                    quota: s.quota,
                    usedQuota: s.usedQuota,
                    availablePoints: s.quota / QUOTA_PER_UNIT,
                    usedPoints: s.usedQuota / QUOTA_PER_UNIT,
                  },
                });
              else
                log.warn("quota.refresh.summary_failed", "Failed to load quota summary", {
                  data: { reason: useQuotaStore.getState().error ?? "empty summary" },
                });
            });
          await Promise.all([membershipRun, summaryRun]);
        } catch (error) {
          log.error("quota.refresh.failed", "Failed to refresh quota panel data", { data: { error: String(error) } });
          if (current()) setState((s) => ({ ...s, error: mapQuotaError(error, language, t) }));
        } finally {
          if (running.current?.key === userKey && generation.current === gen) running.current = null;
        }
      })();
      running.current = { key: userKey, run };
      return run;
    },
    [userKey, userId, phase, language, t],
  );

  // A change of sign-in, user or environment starts over.
  useEffect(() => {
    generation.current++;
    running.current = null;
    setState(EMPTY);
    if (phase !== "authenticated") {
      useQuotaStore.getState().reset();
      return;
    }
    void refresh(false);
    // Only a change of sign-in or user starts over; a new language or text table keeps the
    // figures already shown, so refresh (which also follows those) is left out on purpose.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase, userKey]);

  useEffect(() => {
    const onUpdated = () => void refresh(true);
    const onFocus = () => {
      if (document.visibilityState === "hidden" || phase !== "authenticated") return;
      const s = stateRef.current;
      const q = useQuotaStore.getState();
      const allLoaded = !!q.summary && !q.error && !!s.membership && s.packagesLoaded && !s.error;
      if (refreshOnFocus(Date.now() - lastRunAt.current, allLoaded, accountCentreVisited)) {
        accountCentreVisited = false;
        void refresh(true);
      }
    };
    window.addEventListener(QUOTA_UPDATED_EVENT, onUpdated);
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    return () => {
      window.removeEventListener(QUOTA_UPDATED_EVENT, onUpdated);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
    };
  }, [refresh, phase, stateRef]);

  // Without an account nothing below can load; while the stored sign-in is checked it still may.
  if (phase !== "authenticated" && phase !== "checking") return <SignedOutCredits />;

  const zh = language === "zh";
  const tier = effectiveTier(state.membership);
  const tierText = state.membership
    ? tier
      ? tier === "other"
        ? state.membership.currentPlan
        : t("quota.plan.tier." + tier)
      : zh
        ? "暂不可用"
        : "Unavailable"
    : "";
  const expiry = state.membership ? formatExpiry(state.membership.subscriptionExpireAt, language) : null;
  const endMs = state.membership ? parseTime(state.membership.subscriptionExpireAt) : null;
  const credits = summary
    ? Math.floor(summary.quota / QUOTA_PER_UNIT).toLocaleString(zh ? "zh-CN" : "en-US")
    : quotaError
      ? zh
        ? "暂不可用"
        : "Unavailable"
      : "—";
  const offered = state.plans.filter((p) => ["standard", "pro", "flagship"].includes(tierOf(p))).slice(0, 3);
  const chosen = offered[Math.min(selected, Math.max(0, offered.length - 1))];
  const panelError =
    !summary && (state.error || (quotaError ? mapQuotaError(new Error(quotaError), language, t) : null));
  const skeleton = <span className="skeleton-bar" aria-hidden="true" />;

  return (
    <section className="cloud-panel credits-panel" data-testid="credits-panel">
      <div className="credits-card">
        <h3>{t("quota.currentPlan.title")}</h3>
        <div className="credits-plan" data-testid="credits-plan">
          {state.membershipLoading ? skeleton : tierText}
        </div>
        <div className="muted">
          {t("quota.currentPlan.expireDate")}
          {"："}
          {expiry ?? t("quota.currentPlan.noExpiry")}
        </div>
        {endMs !== null && calendarDaysUntil(endMs) === 7 && (
          <div className="notice">{t("quota.currentPlan.expiringInDays", { days: 7 })}</div>
        )}
        <button type="button" className="link-button" onClick={() => openPage("subscription", "viewMore")}>
          {zh ? "查看更多" : "View more"}
        </button>
        {failureAt("viewMore")}
      </div>
      <div className="credits-card">
        <h3>{zh ? "可用积分" : t("quota.panel.title")}</h3>
        <div className="credits-amount" data-testid="credits-available">
          {credits}
        </div>
        <div className="muted">{t("quota.available")}</div>
        <button
          type="button"
          className="link-button"
          data-testid="credits-usage"
          onClick={() => openPage("usage", "usage")}
        >
          {zh ? "查看用量" : "View usage"}
        </button>
        {failureAt("usage")}
        {panelError && (
          <div className="error-text" data-testid="credits-error">
            {panelError}
          </div>
        )}
      </div>
      <div className="credits-card">
        <h3>{t("quota.personal.subscription.title")}</h3>
        <div className="tier-buttons" role="tablist">
          {state.membershipLoading
            ? skeleton
            : offered.map((p, i) => (
                <button
                  key={p.id}
                  type="button"
                  role="tab"
                  aria-selected={p === chosen}
                  className={p === chosen ? "tier-button active" : "tier-button"}
                  data-testid={"credits-tier-" + tierOf(p)}
                  onClick={() => setSelected(i)}
                >
                  <strong>{tierLabel(p, language, t)}</strong>
                  <span className="muted">{tierDescription(p, language)}</span>
                </button>
              ))}
        </div>
        {chosen && (
          <div className="tier-detail" data-testid="credits-tier-detail">
            <div>
              <strong>{tierLabel(chosen, language, t)}</strong> · {tierDescription(chosen, language)}
            </div>
            <div className="tier-price" data-testid="credits-tier-price">
              {tierPrice(chosen, language, t)}
            </div>
            <ul>
              {tierFeatures(chosen, language).map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </div>
        )}
        <button
          type="button"
          className="primary-button"
          data-testid="credits-select-plan"
          onClick={() => openPage("subscription", "selectPlan")}
        >
          {zh ? "选择计划" : "Select plan"}
        </button>
        {failureAt("selectPlan")}
      </div>
      <div className="credits-card">
        <h3>{zh ? "邀请激励" : t("quota.personal.pointsActivity.title")}</h3>
        <p className="muted">{t("quota.personal.pointsActivity.desc")}</p>
        <button type="button" className="link-button" onClick={() => openPage("pointsActivity", "earn")}>
          {zh ? "赚取积分" : "Earn credits"}
        </button>
        {failureAt("earn")}
      </div>
      <div className="credits-card">
        <h3>{zh ? "订单明细" : t("quota.personal.billing.title")}</h3>
        <p className="muted">{t("quota.personal.billing.desc")}</p>
        <button type="button" className="link-button" onClick={() => openPage("billing", "billing")}>
          {zh ? "查看详情" : t("quota.personal.billing.action")}
        </button>
        {failureAt("billing")}
        <h3>{t("quota.personal.invoice.title")}</h3>
        <p className="muted">{t("quota.personal.invoice.desc")}</p>
        <button type="button" className="link-button" onClick={() => openPage("invoice", "invoice")}>
          {zh ? "申请开票" : t("quota.personal.invoice.action")}
        </button>
        {failureAt("invoice")}
      </div>
    </section>
  );
}
