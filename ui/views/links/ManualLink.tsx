// A link the app could not open in a browser: why, the address in a read-only field to copy, and
// a button that tries again.
import { useEffect, useRef, useState } from "react";
import { useTranslate } from "../../stores/texts";
import { copyText } from "../copy";

const COPIED_FEEDBACK_MS = 2000;

export function ManualLink(props: {
  url: string;
  /** Shown above the link when set: why the browser did not open it. */
  error?: string | null;
  onOpenAgain?: () => void;
  testId: string;
  /**
   * Brings the card into view and puts the focus on the link when it appears or changes, for a
   * screen where the card may stand outside the visible part of a scrolled page.
   */
  reveal?: boolean;
}) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const link = useRef<HTMLInputElement>(null);
  const { reveal, url, error } = props;
  useEffect(() => {
    if (!reveal) return;
    const shown = card.current;
    if (typeof shown?.scrollIntoView !== "function") {
      // Without scrollIntoView (jsdom), focusing the link scrolls to it all the same.
      link.current?.focus();
      return;
    }
    shown.scrollIntoView({ block: "nearest", behavior: "smooth" });
    link.current?.focus({ preventScroll: true });
  }, [reveal, url, error]);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  return (
    <div className="manual-link" data-testid={props.testId} ref={card}>
      {props.error ? (
        <p className="gate-error-text" role="alert" data-testid={props.testId + "-error"}>
          {props.error}
        </p>
      ) : null}
      <div className="manual-link-row">
        <input
          ref={link}
          type="text"
          readOnly
          aria-label={t("link.manual.label")}
          value={props.url}
          data-testid={props.testId + "-url"}
          onFocus={(e) => e.currentTarget.select()}
        />
        <button
          type="button"
          className="btn"
          data-testid={props.testId + "-copy"}
          onClick={() => void copyText(props.url).then(() => setCopied(true))}
        >
          {copied ? t("link.manual.copied") : t("link.manual.copy")}
        </button>
        {props.onOpenAgain ? (
          <button type="button" className="btn" data-testid={props.testId + "-open"} onClick={props.onOpenAgain}>
            {t("link.manual.openAgain")}
          </button>
        ) : null}
      </div>
    </div>
  );
}
