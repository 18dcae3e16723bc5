// Three suggested actions for the current workspace, above the composer. Picking one puts its
// prompt into the composer; nothing is sent until the user sends it.
import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../stores/texts";
import { suggestModeOf } from "../../stores/suggestionWorkspace";
import { useSuggestionStore, type SuggestedAction } from "../../stores/suggestions";
import { useUIStore } from "../../stores/ui";
import { startDeepSuggest } from "./deepSuggest";
import { useSuggestActions } from "./useSuggestActions";

const STALE_MS = 720 * 3600_000;
const TOOLTIP_DELAY_MS = 2000;

export function isDossierStale(dossierMtime: number | null, deep: boolean, now = Date.now()): boolean {
  return dossierMtime !== null && !deep && now - dossierMtime > STALE_MS;
}

function SuggestionCard({ s, onPick }: { s: SuggestedAction; onPick: () => void }) {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setTip(false);
  };
  useEffect(() => clear, []);
  return (
    <button
      type="button"
      className="suggestion-card"
      data-testid="suggestion-card"
      style={{ maxWidth: 320 }}
      onClick={onPick}
      onMouseEnter={() => (timer.current = setTimeout(() => setTip(true), TOOLTIP_DELAY_MS))}
      onMouseLeave={clear}
    >
      <span className="suggestion-icon">{s.icon}</span>
      <span className="suggestion-title clamp-2">{s.title}</span>
      <span className="suggestion-desc clamp-2">{s.description}</span>
      {tip && s.description && (
        <span role="tooltip" className="suggestion-tooltip">
          {s.description}
        </span>
      )}
    </button>
  );
}

export function SuggestionsStrip() {
  const t = useTranslate();
  const activeMode = useUIStore((s) => s.activeMode);
  const onboarded = useUIStore((s) => s.onboarded);
  const tourPhase = useUIStore((s) => s.tourPhase);
  const switches = useUIStore((s) => s.autoSuggestionsByWorkspace);
  const visible = useSuggestionStore((s) => s.visible);
  const visibleKey = useSuggestionStore((s) => s.visibleKey);
  const dismissed = useSuggestionStore((s) => s.dismissedKeys);
  const mode = suggestModeOf(activeMode);
  const modeOk = activeMode === "cowork" || activeMode === "code";
  const shown = onboarded && (tourPhase === "completed" || tourPhase === "skipped") && modeOk;
  const { suggestions, loading, error, refresh, entry, key } = useSuggestActions({
    auto: shown && visible,
    count: 6,
    mode,
  });
  const picked = useRef<Record<string, true>>({});

  useEffect(() => {
    if (!modeOk) return;
    const store = useSuggestionStore.getState();
    if (switches[key] !== true) {
      if (store.visible) store.hide();
      return;
    }
    if (store.visible && store.visibleKey !== key) {
      store.show(key);
      return;
    }
    if (!store.visible && !dismissed[key] && !picked.current[key]) store.show(key);
  }, [switches, key, dismissed, visible, visibleKey, modeOk]);

  if (!shown || !visible || visibleKey !== key || dismissed[key]) return null;

  const pick = (s: SuggestedAction) => {
    useUIStore.getState().setPrefillPrompt({ text: s.prompt, autoSend: false, origin: "launcher" });
    picked.current[key] = true;
    useSuggestionStore.getState().hide();
  };
  const title =
    loading && suggestions.length === 0
      ? t("suggestActions.loading")
      : entry.deep
        ? t("suggestActions.stripTitleDeep")
        : t("suggestActions.stripTitle");
  return (
    <section className="suggestions-strip" data-testid="suggestions-strip" aria-label={title}>
      <header>
        <span className="suggestions-title">{title}</span>
        {isDossierStale(entry.dossierMtime, entry.deep) && (
          <button type="button" title={t("suggestActions.staleHintTitle")} onClick={() => startDeepSuggest(mode)}>
            {"⚠ " + t("suggestActions.staleHint")}
          </button>
        )}
        <button type="button" title={t("deepSuggest.buttonTitle")} onClick={() => startDeepSuggest(mode)}>
          {t("deepSuggest.buttonLabel")}
        </button>
        <button type="button" disabled={loading} onClick={refresh} data-testid="suggestions-refresh">
          {t("suggestActions.refresh") + (loading ? "..." : "")}
        </button>
        <button
          type="button"
          title="Close"
          data-testid="suggestions-close"
          onClick={() => useSuggestionStore.getState().dismiss(key)}
        >
          ×
        </button>
      </header>
      <div className="suggestion-cards">
        {loading && suggestions.length === 0 ? (
          [0, 1, 2].map((i) => <div key={i} className="suggestion-card placeholder" aria-hidden="true" />)
        ) : error && suggestions.length === 0 ? (
          <div className="suggestions-error">{t("suggestActions.failed")}</div>
        ) : (
          suggestions.slice(0, 3).map((s) => <SuggestionCard key={s.id} s={s} onPick={() => pick(s)} />)
        )}
      </div>
    </section>
  );
}
