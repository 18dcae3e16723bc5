// A link the app could not open in a browser: why, the address in a read-only field to copy, and
// a button that tries again.
import { useEffect, useState } from "react";
import { useTranslate } from "../../stores/texts";
import { copyText } from "../copy";

const COPIED_FEEDBACK_MS = 2000;

export function ManualLink(props: {
  url: string;
  /** Shown above the link when set: why the browser did not open it. */
  error?: string | null;
  onOpenAgain?: () => void;
  testId: string;
}) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  return (
    <div className="manual-link" data-testid={props.testId}>
      {props.error ? (
        <p className="gate-error-text" role="alert" data-testid={props.testId + "-error"}>
          {props.error}
        </p>
      ) : null}
      <div className="manual-link-row">
        <input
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
