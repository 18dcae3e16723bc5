// The card shown while Halvon gets to know the user's work (and while the wizard scans folders),
// and the overlay around it for the understand-user run.
import { useEffect, useState } from "react";
import { useTranslate } from "../../stores/texts";
import { useUIStore } from "../../stores/ui";

const PHRASES = ["brewing", "peeking", "spotting", "reading", "matching", "piecing", "tidying", "almost"];
export const PHRASE_MS = 5000;

export function ScanningCard({ startedAt, onCancel }: { startedAt: number; onCancel(): void }) {
  const t = useTranslate();
  // The seconds are recomputed when the phrase changes, not every second.
  const [{ turn, now }, setTick] = useState(() => ({ turn: 0, now: Date.now() }));
  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => ({ turn: tick.turn + 1, now: Date.now() })), PHRASE_MS);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return (
    <div className="understand-card" data-testid="understand-card">
      <div className="onboarding-icon big">✨</div>
      <strong>{t("understandUser.title")}</strong>
      <div className="muted">{t(`understandUser.phrase.${PHRASES[turn % PHRASES.length]}`)}</div>
      <div className="muted">{`${seconds}s`}</div>
      <button type="button" className="secondary-button" data-testid="understand-cancel" onClick={onCancel}>
        {t("understandUser.cancel")}
      </button>
    </div>
  );
}

export function UnderstandUserOverlay() {
  const run = useUIStore((s) => s.understandUser);
  if (!run?.running) return null;
  return (
    <div className="understand-veil" data-testid="understand-overlay">
      {/* Stop only hides the overlay: the engine finishes and still reports its result. */}
      <ScanningCard startedAt={run.startedAt} onCancel={() => useUIStore.getState().stopUnderstandUser()} />
    </div>
  );
}
