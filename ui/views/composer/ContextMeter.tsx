// The context-usage ring: used / total tokens of the session's context window.
import { X } from "lucide-react";
import { compact } from "../../sync/commands";
import { useTranslate } from "../../stores/texts";
import type { Mode } from "../../stores/types";
import { useFeatureFlag } from "../../stores/flags";
import { useToolsStore } from "../../stores/tools";

export function formatThousands(n: number): string {
  if (!(n > 0)) return "0k";
  const k = n / 1000;
  return (n < 100_000 ? String(Math.round(k * 10) / 10) : String(Math.round(k))).replace(/\.0$/, "") + "k";
}

export function ContextMeter({ sessionId, compacting }: { sessionId: string | null; compacting: boolean }) {
  const t = useTranslate();
  const enabled = useFeatureFlag("composer.contextMeter");
  const usage = useToolsStore((s) => (sessionId ? s.contextUsage[sessionId] : undefined));
  if (!enabled || !sessionId) return null;
  const used = usage?.estimatedTokens ?? 0;
  const total = usage?.contextWindow || 196000;
  const percent = Math.round((used / total) * 100);
  const c = 2 * Math.PI * 5;
  const label = t("context.tokens", { used: formatThousands(used), total: formatThousands(total), percent });
  return (
    <span className={percent >= 50 ? "context-meter warn" : "context-meter"} title={label} aria-label={label}>
      <svg width="16" height="16" viewBox="0 0 16 16" className={compacting ? "spin" : undefined}>
        <circle cx="8" cy="8" r="5" fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
        <circle
          className="fill"
          cx="8"
          cy="8"
          r="5"
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          strokeDasharray={`${(Math.min(100, percent) / 100) * c} ${c}`}
          transform="rotate(-90 8 8)"
        />
      </svg>
    </span>
  );
}

/** The context is half full (50 %) or more (55 %): the user may compact now or put the note away. */
export function ContextWarning({ sessionId, mode }: { sessionId: string | null; mode: Mode }) {
  const t = useTranslate();
  const bucket = useToolsStore((s) => (sessionId ? s.contextWarnBucket[sessionId] : undefined));
  if (!sessionId || !bucket || mode === "cua") return null;
  return (
    <div className="context-warning" role="note" data-testid="context-warning" data-bucket={bucket}>
      <strong>{t("context.warn.title", { percent: bucket })}</strong>
      <span>{t("context.warn.body", { percent: bucket })}</span>
      <button
        type="button"
        className="secondary-button small"
        data-testid="context-warning-compact"
        onClick={() => {
          useToolsStore.getState().dismissContextWarn(sessionId, bucket);
          void compact(mode, sessionId).catch(() => undefined);
        }}
      >
        {t("context.warn.compact")}
      </button>
      <button
        type="button"
        className="icon-button"
        data-testid="context-warning-dismiss"
        aria-label={t("context.warn.dismiss")}
        title={t("context.warn.dismiss")}
        onClick={() => useToolsStore.getState().dismissContextWarn(sessionId, bucket)}
      >
        <X size={12} />
      </button>
    </div>
  );
}
